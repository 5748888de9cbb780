#pragma once

// The registry of running torrent sessions: at most one per info hash, kept
// for the streams that use them and for seeding after a stream has ended.
// Lives on the GUI thread; its entries change only there.

#include "engine/torrent_session.h"

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace varmel {

class CacheManager;
class LocalStreamServer;
class SettingsStore;

class TorrentEngine : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<varmel::TorrentEngine::Entry> entries READ entries NOTIFY entriesChanged)

public:
    // One row of what the user interface shows.
    struct Entry
    {
        QString id;            // the session key
        QString title;         // the session's title: as created, or the metadata's name when it had none
        SessionSnapshot snap;  // latest report, or the empty snapshot
        bool streaming = false;
    };

    static constexpr qint64 kBytesPerKiB = 1024;
    static inline const QString kStreamsFolderName = QStringLiteral("streams");

    // The server defaults to LocalStreamServer::shared(); tests pass their own.
    TorrentEngine(SettingsStore *settings, CacheManager *cache, LocalStreamServer *server = nullptr,
                  QObject *parent = nullptr);
    ~TorrentEngine() override;

    // The running session for the info hash, created and started when none
    // runs (or only a stopped one). Never fails.
    std::shared_ptr<TorrentSession> acquire(const QByteArray &hash, const QStringList &trackers, const QString &title,
                                            const std::optional<TorrentMeta> &meta);
    // The stream that used the session has ended: it stops, or keeps seeding,
    // as the settings say.
    void release(const std::shared_ptr<TorrentSession> &session);
    // Stops and forgets the session under key; an unknown key does nothing.
    void stop(const QString &key);
    // For quitting: stops every session as stop() does, ends the stream
    // server's requests on them and ends their threads, also of sessions
    // stopped earlier that someone still holds. Sessions acquired afterwards
    // run as usual until the next call. Safe to call twice; the destructor
    // calls it.
    void shutdown();

    const QList<Entry> &entries() const { return m_entries; }

    // The stream server this engine's sessions are registered with and
    // unregistered from: the one given at construction, else the shared one.
    // Streams register there, so that stopping a session also ends them.
    LocalStreamServer &server() const;

    // The info hash as 40 lowercase hexadecimal digits.
    static QString key(const QByteArray &hash);
    // The folder a session of that key keeps its data in.
    QString sessionFolder(const QString &key) const;
    std::shared_ptr<TorrentSession> session(const QString &key) const { return m_sessions.value(key); }

    // Upload limit in bytes per second as stored in the user defaults under
    // "uploadLimitKBps" (0: none). Any thread.
    qint64 uploadLimit() const { return m_uploadLimit->load(); }

signals:
    void entriesChanged();

private:
    // stop() without the republishing and the cache measurement.
    bool stopSession(const QString &key);
    void applySnapshot(const QString &key, const std::weak_ptr<TorrentSession> &from, const SessionSnapshot &snap);
    void republish();
    void reportActiveFolders();
    void readUploadLimit();

    // Guarded: the destructor shuts down, and the owner may have destroyed
    // these first.
    QPointer<SettingsStore> m_settings;
    QPointer<CacheManager> m_cache;
    LocalStreamServer *m_server;
    QHash<QString, std::shared_ptr<TorrentSession>> m_sessions;
    QHash<QString, QString> m_titles;
    QHash<QString, SessionSnapshot> m_snaps;
    QSet<QString> m_streaming;
    QList<Entry> m_entries;
    // Sessions stopped and forgotten whose holders (a stream, the server)
    // may keep them, and their threads, alive a while longer.
    std::vector<std::weak_ptr<TorrentSession>> m_retired;
    // Read on the sessions' threads for every upload, so it is shared with
    // them (a session may outlive the engine in the stream server); kept
    // current from the user defaults on the GUI thread.
    std::shared_ptr<std::atomic<qint64>> m_uploadLimit = std::make_shared<std::atomic<qint64>>(0);
};

} // namespace varmel

Q_DECLARE_METATYPE(varmel::TorrentEngine::Entry)
