#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQmlIntegration>

namespace varmel {

// The user's folders a file dialog falls back to.
struct UserPlaces {
    QString downloads;
    QString home;
};

// Where a file dialog opens: the folder last used in it while that folder is
// still there, else the Downloads folder if the user has one, else home.
// Never the folder the program happened to be started from.
QString chooseStartFolder(const QString &lastUsed, const UserPlaces &places);

// One kind of file dialog's start folder, kept for the run.
class FileDialogFolder : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("FileDialogFolders makes one per kind of dialog.")
    // Read again after each choice and each time a dialog shows (refresh):
    // a folder made or removed since counts.
    Q_PROPERTY(QUrl startFolder READ startFolder NOTIFY startFolderChanged)

public:
    FileDialogFolder(UserPlaces places, QObject *parent);

    QUrl startFolder() const;
    // A file chosen in the dialog: its folder is where the dialog opens next.
    // Anything but a local file changes nothing.
    Q_INVOKABLE void keep(const QUrl &chosenFile);
    // A dialog shows: it opens at the start folder as it is now.
    Q_INVOKABLE void refresh() { emit startFolderChanged(); }

signals:
    void startFolderChanged();

private:
    UserPlaces m_places;
    QString m_lastUsed;
};

// The start folders of the program's file dialogs for the whole run. The
// screens that show the dialogs are made afresh on every visit, so what was
// last used lives here, handed to them like the other long-lived services.
class FileDialogFolders : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the one set of dialog folders.")
    Q_PROPERTY(varmel::FileDialogFolder *torrents READ torrents CONSTANT)
    Q_PROPERTY(varmel::FileDialogFolder *subtitles READ subtitles CONSTANT)

public:
    // With the user's own Downloads and home folders.
    explicit FileDialogFolders(QObject *parent);
    FileDialogFolders(const UserPlaces &places, QObject *parent);

    // "Open .torrent…" on Torrent Search.
    FileDialogFolder *torrents() const { return m_torrents; }
    // "Choose File…" of the player's subtitle menu.
    FileDialogFolder *subtitles() const { return m_subtitles; }

private:
    FileDialogFolder *m_torrents;
    FileDialogFolder *m_subtitles;
};

} // namespace varmel
