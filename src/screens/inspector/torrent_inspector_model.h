#pragma once

#include "engine/torrent_info.h"
#include "screens/inspector/torrent_inspection.h"

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace varmel {


// The files of an inspected torrent, in the torrent's order.
class InspectorFileListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the inspector")
public:
    // The path as shown, cut: the sheet opens no file by it.
    enum Role { PathRole = Qt::UserRole + 1, SizeTextRole, SymbolRole };
    Q_ENUM(Role)

    using QAbstractListModel::QAbstractListModel;

    void setFiles(const QList<TorrentFileEntry> &files);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QList<TorrentFileEntry> m_files;
};

// What the torrent inspector sheet shows of one torrent description, and the
// two hand-offs it makes itself (the clipboard, the file manager); handing
// the link or file to a BitTorrent client is the window's.
class TorrentInspectorModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The description shown is the inspection's torrent, followed as it changes.
    Q_PROPERTY(varmel::TorrentInspection *inspection READ inspection WRITE setInspection NOTIFY inspectionChanged)
    Q_PROPERTY(QString name READ name NOTIFY infoChanged)
    Q_PROPERTY(QString infoHashLine READ infoHashLine NOTIFY infoChanged)
    Q_PROPERTY(bool hasFiles READ hasFiles NOTIFY infoChanged)
    Q_PROPERTY(QString summaryLine READ summaryLine NOTIFY infoChanged)
    Q_PROPERTY(QString trackerLine READ trackerLine NOTIFY infoChanged)
    Q_PROPERTY(bool hasMagnet READ hasMagnet NOTIFY infoChanged)
    Q_PROPERTY(QUrl magnet READ magnet NOTIFY infoChanged)
    Q_PROPERTY(bool hasFile READ hasFile NOTIFY infoChanged)
    Q_PROPERTY(QUrl fileUrl READ fileUrl NOTIFY infoChanged)
    Q_PROPERTY(varmel::InspectorFileListModel *files READ files CONSTANT)
    Q_PROPERTY(QString magnetNote READ magnetNote CONSTANT)
    Q_PROPERTY(QString handOffNote READ handOffNote CONSTANT)

public:
    static inline const QString kOpenInTorrentApp = QStringLiteral("Open in Torrent App");
    static inline const QString kMagnetNote = QStringLiteral(
        "Magnet links carry no file list; it's fetched by your torrent client once it joins the swarm.");

    explicit TorrentInspectorModel(QObject *parent = nullptr);

    TorrentInspection *inspection() const { return m_inspection; }
    void setInspection(TorrentInspection *inspection);

    void setInfo(const TorrentInfo &info);
    const TorrentInfo &info() const { return m_info; }

    // The torrent's name as shown: a .torrent or a peer's metadata may name
    // it at any length.
    QString name() const;
    QString infoHashLine() const;
    bool hasFiles() const { return !m_info.files.isEmpty(); }
    // "3 file(s) · 1.2 GB · 1 video"
    QString summaryLine() const;
    // "5 tracker(s)"; empty without trackers.
    QString trackerLine() const;
    bool hasMagnet() const { return m_info.magnet.has_value(); }
    QUrl magnet() const { return m_info.magnet.value_or(QUrl()); }
    bool hasFile() const { return m_info.fileURL.has_value(); }
    QUrl fileUrl() const { return m_info.fileURL.value_or(QUrl()); }
    InspectorFileListModel *files() const { return m_files; }
    QString magnetNote() const { return kMagnetNote; }
    QString handOffNote() const;

    // The magnet link alone on the clipboard, as plain text.
    Q_INVOKABLE void copyMagnet() const;
    // The torrent file selected in the file manager.
    Q_INVOKABLE void reveal() const;

    // Extension of a path in the torrent, lower-cased; empty without one.
    static QString extension(const QString &path);
    static bool isVideo(const QString &path);
    // "film", "captions.bubble" or "doc".
    static QString symbol(const QString &path);

signals:
    void inspectionChanged();
    void infoChanged();

private:
    void followInspection();

    QPointer<TorrentInspection> m_inspection;
    TorrentInfo m_info;
    InspectorFileListModel *m_files;
};

} // namespace varmel
