#pragma once

#include "engine/peer_addr.h"
#include "engine/piece_buf.h"
#include "engine/session_clock.h"
#include "engine/info_dict.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace varmel {

class PeerConn;
class SessionCore;
class SessionThread;

// A copy of a session's state taken on its thread at one moment.
struct SessionSnapshot
{
    bool hasMetadata = false;
    QString name;                  // the metadata's name, else the title
    QList<TorrentFileEntry> files; // empty without metadata
    int peers = 0;                 // connections whose handshake was accepted
    int knownPeers = 0;            // every address ever queued
    std::optional<qint64> trackerSeeders;
    double downRate = 0;           // smoothed, bytes per second
    double upRate = 0;
    qint64 downloaded = 0;
    qint64 uploaded = 0;
    double streamProgress = 0;     // opening window + tail of the selected file
    bool streamReady = false;
    double secondsSinceProgress = 0;
    bool complete = false;         // metadata known and every wanted piece verified
    bool announced = false;        // some tracker answered
    // Without metadata: a whole set received from peers matched neither the
    // info hash nor (hybrid torrents) the first 20 bytes of its SHA-256.
    bool metadataMismatch = false;
    // The error (ENOSPC, EFBIG, ...) of a verified piece the data file would
    // not take: the session fetches nothing more; 0 while writes succeed.
    int writeError = 0;
    // Addresses never connected again: their blocks failed the hash twice.
    int bannedPeers = 0;
};

// A file's place in the session's payload.
struct FileSpan
{
    qint64 offset = 0;
    qint64 length = 0;
    friend bool operator==(const FileSpan &, const FileSpan &) = default;
};

// For tests and tools: a clock to drive the session's deadlines, and whether
// the one-second tick runs by itself (manualTick: only through tickNow()).
struct SessionOptions
{
    std::shared_ptr<SessionClock> clock;
    bool manualTick = false;
};

// One torrent that the engine downloads, streams and seeds. All its state
// lives on its own thread ("torrent.session"); the operations below hop onto
// it: start, addPeers and setPlayhead only post, every other one waits for the
// thread and must not be called from it. A stopped session keeps answering
// until it is destroyed; destroy it from any thread but its own.
class TorrentSession : public QObject
{
    Q_OBJECT

public:
    using PeerConn = varmel::PeerConn;
    using PieceBuf = varmel::PieceBuf;

    // With metadata given, it is installed (data file created and sized)
    // before the constructor returns.
    TorrentSession(const QByteArray &infoHash, const QStringList &trackers, const QString &title,
                   const QString &directory, const std::optional<TorrentMeta> &meta,
                   SessionOptions options = {});
    ~TorrentSession() override;

    // Fixed at creation; read on any thread.
    const QByteArray &infoHash() const { return m_infoHash; }
    const QString &hex() const { return m_hex; } // 40 lowercase hexadecimal digits
    const QByteArray &peerID() const { return m_peerID; }
    const QStringList &trackers() const { return m_trackers; }
    const QString &directory() const { return m_directory; }

    // Set between creation and start().
    // Called on the application's main thread with the snapshot of every tick.
    void setOnTick(std::function<void(const SessionSnapshot &)> onTick);
    // Upload limit in bytes per second (0 or less: none); asked on the
    // session thread for every served request.
    void setUploadLimit(std::function<qint64()> uploadLimit);
    // Called on a pool thread when metadata has been assembled from peers.
    void setOnMetadata(std::function<void()> onMetadata);

    // Posted.
    void start();
    void addPeers(const QList<PeerAddr> &addrs);
    void setPlayhead(qint64 position);

    // Waiting.
    SessionSnapshot snapshot() const;
    QList<TorrentFileEntry> files() const;
    bool isStopped() const;
    void select(int file, const QList<int> &subtitles);
    void stop(bool deleteData);
    std::optional<FileSpan> fileRange(int file) const;
    bool hasRange(qint64 abs, qint64 length) const;
    std::optional<QByteArray> read(qint64 abs, qint64 length) const;
    // For a reader that takes what there is: in one wait, whether the
    // session is stopped and the verified bytes from abs, at most length
    // (empty when the byte at abs is not verified yet; failed when the file
    // could not be read, or when the byte at abs will never come because
    // the data file takes no more).
    struct VerifiedRead
    {
        bool stopped = false;
        bool failed = false;
        QByteArray bytes;
    };
    VerifiedRead readVerified(qint64 abs, qint64 length) const;
    // Bytes per piece; 0 without metadata.
    qint64 pieceLength() const;
    // Writes the file to destination when it is verified whole and at most
    // kMaxExtractBytes long; the write happens on the calling thread.
    bool extract(int file, const QString &destination) const;

    // Runs one tick now (waiting). For tests and tools that drive the clock.
    void tickNow();

    // Stops the session (its data stays) and ends its thread, waiting for
    // hops under way. Whoever still holds the session gets the answers of a
    // stopped session from then on, computed on the caller's thread. Safe to
    // call twice.
    void shutdown();
    // Whether the session's thread has ended.
    bool isShutDown() const;

    static constexpr qint64 kMaxExtractBytes = 33554431;

Q_SIGNALS:
    // Emitted on the session thread after every tick; connect from another
    // thread to receive it there (queued).
    void ticked(const varmel::SessionSnapshot &snapshot);
    // Emitted on the session thread whenever a piece has been verified and
    // stored: a reader waiting for bytes may look again.
    void pieceVerified();
    // Emitted on the session thread once metadata fetched from peers has been
    // verified and installed.
    void metadataReceived();

private:
    friend class SessionCore;
    void emitTicked(const SessionSnapshot &snapshot);
    void emitPieceVerified();
    void emitMetadataReceived();

    const QByteArray m_infoHash;
    const QString m_hex;
    const QByteArray m_peerID;
    const QStringList m_trackers;
    const QString m_directory;
    std::function<void(const SessionSnapshot &)> m_onTick;
    std::unique_ptr<SessionThread> m_thread;
    SessionCore *m_core = nullptr; // lives on m_thread, deleted there
};

// "-VM0100-" followed by 12 characters drawn from "0" to "z".
QByteArray makePeerId();
// The given trackers followed by each public tracker not already among them.
QStringList sessionTrackers(const QStringList &given);

} // namespace varmel

Q_DECLARE_METATYPE(varmel::SessionSnapshot)
