#pragma once

// The registry of running torrent sessions: at most one per info hash, kept
// for the streams that use them and for seeding after a stream has ended.
// Lives on the GUI thread; its entries change only there.

#include "engine/torrent_session.h"

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>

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

    const QList<Entry> &entries() const { return m_entries; }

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
    void applySnapshot(const QString &key, const std::weak_ptr<TorrentSession> &from, const SessionSnapshot &snap);
    void republish();
    void reportActiveFolders();
    void readUploadLimit();

    SettingsStore *m_settings;
    CacheManager *m_cache;
    LocalStreamServer *m_server;
    QHash<QString, std::shared_ptr<TorrentSession>> m_sessions;
    QHash<QString, QString> m_titles;
    QHash<QString, SessionSnapshot> m_snaps;
    QSet<QString> m_streaming;
    QList<Entry> m_entries;
    // Read on the sessions' threads for every upload, so it is shared with
    // them (a session may outlive the engine in the stream server); kept
    // current from the user defaults on the GUI thread.
    std::shared_ptr<std::atomic<qint64>> m_uploadLimit = std::make_shared<std::atomic<qint64>>(0);
};

} // namespace varmel

Q_DECLARE_METATYPE(varmel::TorrentEngine::Entry)
