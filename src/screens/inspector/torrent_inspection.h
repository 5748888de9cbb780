#pragma once

#include "engine/torrent_info.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace varmel {

class CacheManager;

// The torrent being inspected, and the operations that find one: a magnet
// link, a .torrent fetched from an index (saved in the torrents folder) or
// read from disk. A failure becomes a notice; the torrent shown stays.
// The application holds one, so the inspector sheet, the torrent search and
// links opened on the desktop share it.
class TorrentInspection : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the one inspection.")
    Q_PROPERTY(bool active READ active NOTIFY changed)
    Q_PROPERTY(QString name READ name NOTIFY changed)

public:
    // A saved torrent's name (without ".torrent") is cut to this many bytes
    // of UTF-8, well inside the 255 a file name may have.
    static constexpr qsizetype kMaxTorrentBaseNameBytes = 200;
    static constexpr int kMaxNumberedNames = 1000;

    static inline const QString kBadMagnetNotice = QStringLiteral("That doesn't look like a valid magnet link.");
    static inline const QString kTorrentReadFailedPrefix = QStringLiteral("Couldn't read torrent: ");

    // The cache names the torrents folder; without one nothing is saved.
    explicit TorrentInspection(CacheManager *cache, QObject *parent = nullptr);

    const std::optional<TorrentInfo> &current() const { return m_current; }
    void setCurrent(const std::optional<TorrentInfo> &info);
    bool active() const { return m_current.has_value(); }
    // The name as shown, cut.
    QString name() const;
    Q_INVOKABLE void close() { setCurrent(std::nullopt); }

    // Shows a magnet link, or the notice of a bad link. The text as typed:
    // the scheme test is case-sensitive.
    Q_INVOKABLE void inspectMagnet(const QString &text);
    // Fetches a torrent file, saves it in the torrents folder and shows it.
    QCoro::Task<> inspectTorrentURL(QUrl url);
    // Reads a local torrent file (off the GUI thread) and shows it.
    QCoro::Task<> inspectTorrentFile(QString path);
    // The same two for QML, which cannot wait. A torrent URL comes from an
    // index reply: it is only ever fetched, never read from disk; only a
    // file the user chose is read.
    Q_INVOKABLE void fetchTorrent(const QUrl &url);
    Q_INVOKABLE void openTorrentFile(const QUrl &file);

    // The file name a fetched torrent is saved under in `folder`: the URL's
    // last path component decoded, its extension dropped, "/" made "_", cut
    // to kMaxTorrentBaseNameBytes, then ".torrent"; when that name holds
    // other bytes, the first free "name n.torrent". Never leaves `folder`.
    static QString torrentSaveName(const QUrl &url, const QString &folder, const QByteArray &bytes);

signals:
    void changed();
    void noticeRaised(const QString &text);

private:
    QPointer<CacheManager> m_cache;
    std::optional<TorrentInfo> m_current;
};

} // namespace varmel
