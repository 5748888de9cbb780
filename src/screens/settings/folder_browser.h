#pragma once

#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace varmel {

// The folder chooser drawn in the window's own look, for desktops whose
// platform theme offers no chooser of its own: one folder's subfolders (the
// hidden ones after the others), the way up, a path typed in, and a new folder
// made inside the shown one. Nothing is chosen until the view's "Choose"
// calls `choose`.
class FolderBrowser : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString folder READ folder NOTIFY folderChanged)
    Q_PROPERTY(QUrl folderUrl READ folderUrl NOTIFY folderChanged)
    Q_PROPERTY(QStringList subfolders READ subfolders NOTIFY folderChanged)
    Q_PROPERTY(bool canGoUp READ canGoUp NOTIFY folderChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    explicit FolderBrowser(QObject *parent = nullptr);

    QString folder() const { return m_folder; }
    QUrl folderUrl() const { return QUrl::fromLocalFile(m_folder); }
    QStringList subfolders() const { return m_subfolders; }
    bool canGoUp() const;
    // As shown, cut: it may quote a typed path.
    QString error() const;

    // Shows `path` (the folder now set), or the nearest folder above it that
    // exists, or the home folder.
    Q_INVOKABLE void openAt(const QString &path);
    Q_INVOKABLE void enter(const QString &name);
    Q_INVOKABLE void goUp();
    // Shows the folder at a typed path (absolute, or "~" for the home
    // folder); false with `error` set when there is no folder there.
    Q_INVOKABLE bool goTo(const QString &path);
    // Makes the folder `name` inside the shown one and shows it; false with
    // `error` set when the name is refused or the folder cannot be made.
    Q_INVOKABLE bool makeFolder(const QString &name);
    Q_INVOKABLE void clearError();
    // What "Choose" reports, with what is still typed in the view: a path
    // not yet gone to is gone to, and a new folder's name not yet made is
    // made (or entered, when it is there already) and chosen. An empty URL,
    // with `error` set, when either cannot be done: nothing typed is
    // dropped without a word.
    Q_INVOKABLE QUrl choose(const QString &typedPath, const QString &pendingName);

    // Why `name` cannot be a new folder in `parent`, or empty when it can.
    static QString newFolderProblem(const QString &parent, const QString &name);

signals:
    void folderChanged();
    void errorChanged();

private:
    void show(const QString &folder);
    void setError(const QString &error);

    QString m_folder;
    QStringList m_subfolders;
    QString m_error;
};

// Whether Qt's platform theme gives FolderDialog the desktop's own chooser
// (GTK's, or the XDG desktop portal's) rather than its light fallback, which
// cannot make a folder: the theme the environment names, else the one Qt
// picks for a GTK-based desktop, and only when its plugin is installed.
bool desktopFolderChooser(const QProcessEnvironment &environment, const QStringList &installedThemes);
// The same for this process.
bool desktopFolderChooser();

} // namespace varmel
