#include "engine/torrent_engine.h"

#include "engine/local_stream_server.h"
#include "storage/cache_manager.h"
#include "storage/settings_store.h"
#include "storage/user_defaults.h"

#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <limits>

namespace varmel {

namespace {

// KiB per second as stored, to bytes per second. A value whose byte count
// does not fit in 64 bits means "as fast as possible", i.e. no limit.
qint64 bytesPerSecond(qint64 kibPerSecond)
{
    if (kibPerSecond <= 0)
        return 0;
    if (kibPerSecond > std::numeric_limits<qint64>::max() / TorrentEngine::kBytesPerKiB)
        return 0;
    return kibPerSecond * TorrentEngine::kBytesPerKiB;
}

// Generous bound for the stream server to end its requests on the sessions
// being shut down, and how often to look.
constexpr qint64 kShutdownRequestWaitMs = 5000;
constexpr unsigned long kShutdownPollMs = 5;

// Characters of a title that is only the info hash in hexadecimal.
constexpr qsizetype kHashTitleLength = 40;

// A session given no name (nothing, or only the hash) takes the metadata's
// name as its title once it knows it; entries show the session's title.
bool namesNothing(const QString &title)
{
    return title.isEmpty() || title.size() == kHashTitleLength;
}

} // namespace

TorrentEngine::TorrentEngine(SettingsStore *settings, CacheManager *cache, LocalStreamServer *server, QObject *parent)
    : QObject(parent), m_settings(settings), m_cache(cache), m_server(server)
{
    readUploadLimit();
    // The store writes the user defaults before it announces a change, so
    // the value read there is already the new one.
    if (m_settings)
        connect(m_settings, &SettingsStore::uploadLimitKBpsChanged, this, &TorrentEngine::readUploadLimit);
}

TorrentEngine::~TorrentEngine()
{
    shutdown();
}

LocalStreamServer &TorrentEngine::server() const
{
    return m_server ? *m_server : LocalStreamServer::shared();
}

QString TorrentEngine::key(const QByteArray &hash)
{
    return QString::fromLatin1(hash.toHex());
}

QString TorrentEngine::sessionFolder(const QString &key) const
{
    const QString torrents = m_cache ? m_cache->torrentDir() : QString();
    return QDir(torrents).filePath(kStreamsFolderName + u'/' + key);
}

std::shared_ptr<TorrentSession> TorrentEngine::acquire(const QByteArray &hash, const QStringList &trackers,
                                                       const QString &title, const std::optional<TorrentMeta> &meta)
{
    const QString k = key(hash);
    if (const auto running = m_sessions.value(k); running && !running->isStopped()) {
        m_streaming.insert(k);
        running->addPeers({});
        republish();
        return running;
    }

    auto session = std::make_shared<TorrentSession>(hash, trackers, title, sessionFolder(k), meta);
    session->setUploadLimit([limit = m_uploadLimit] { return limit->load(); });
    const std::weak_ptr<TorrentSession> weak = session;
    session->setOnTick([engine = QPointer<TorrentEngine>(this), k, weak](const SessionSnapshot &snap) {
        if (!engine)
            return;
        // Applied in an event of its own so a report never lands in the
        // middle of an operation of the registry.
        QMetaObject::invokeMethod(
            engine, [engine, k, weak, snap] {
                if (engine)
                    engine->applySnapshot(k, weak, snap);
            },
            Qt::QueuedConnection);
    });

    // A stopped session left under this key goes, and so does its last report:
    // the new session starts from the empty snapshot.
    m_sessions.insert(k, session);
    m_titles.insert(k, meta && namesNothing(title) ? meta->name : title);
    m_snaps.remove(k);
    m_streaming.insert(k);
    session->start();
    reportActiveFolders();
    republish();
    return session;
}

void TorrentEngine::release(const std::shared_ptr<TorrentSession> &session)
{
    if (!session)
        return;
    const QString k = session->hex();
    // A session that was stopped and replaced meanwhile is no longer ours to
    // stop: releasing it must not end the stream that now uses the key.
    if (m_sessions.value(k) != session)
        return;
    m_streaming.remove(k);
    if (m_settings && m_settings->stopSeedingOnClose())
        stop(k);
    else
        republish();
}

void TorrentEngine::stop(const QString &key)
{
    if (!stopSession(key))
        return;
    reportActiveFolders();
    republish();
    if (m_cache)
        m_cache->refresh();
}

bool TorrentEngine::stopSession(const QString &key)
{
    const auto session = m_sessions.value(key);
    if (!session)
        return false;
    const bool keep = m_settings && m_settings->keepAfterPlayback();
    session->stop(!keep);
    server().unregister(*session);
    m_sessions.remove(key);
    m_titles.remove(key);
    m_snaps.remove(key);
    m_streaming.remove(key);
    std::erase_if(m_retired, [](const std::weak_ptr<TorrentSession> &s) { return s.expired(); });
    m_retired.push_back(session);
    return true;
}

void TorrentEngine::shutdown()
{
    const QStringList keys = m_sessions.keys();
    for (const QString &key : keys)
        stopSession(key);

    QStringList ending;
    for (const std::weak_ptr<TorrentSession> &weak : std::exchange(m_retired, {})) {
        if (const auto session = weak.lock()) {
            // Unregistered already; its requests end as soon as they notice.
            session->shutdown();
            ending.append(session->hex());
        }
    }
    // The requests hold the sessions and read from them on the server's
    // threads: they must be gone before the caller tears the process down.
    QElapsedTimer waited;
    waited.start();
    const auto requestsLeft = [&] {
        return std::any_of(ending.cbegin(), ending.cend(),
                           [this](const QString &key) { return server().activeRequests(key) > 0; });
    };
    while (requestsLeft() && waited.elapsed() < kShutdownRequestWaitMs)
        QThread::msleep(kShutdownPollMs);

    if (!keys.isEmpty()) {
        reportActiveFolders();
        republish();
        if (m_cache)
            m_cache->refresh();
    }
}

void TorrentEngine::applySnapshot(const QString &key, const std::weak_ptr<TorrentSession> &from,
                                  const SessionSnapshot &snap)
{
    // The uploads limit may have been changed behind the settings store's back.
    readUploadLimit();
    // A report from a session that is no longer the one under its key (it
    // was stopped, and maybe replaced) would show stale figures.
    const auto session = from.lock();
    if (!session || m_sessions.value(key) != session)
        return;
    m_snaps.insert(key, snap);
    if (snap.hasMetadata && namesNothing(m_titles.value(key)))
        m_titles.insert(key, snap.name);
    republish();
}

void TorrentEngine::republish()
{
    QList<Entry> entries;
    entries.reserve(m_sessions.size());
    for (auto it = m_sessions.cbegin(); it != m_sessions.cend(); ++it) {
        const QString &k = it.key();
        entries.append(Entry{k, m_titles.value(k), m_snaps.value(k), m_streaming.contains(k)});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        return QString::compare(a.title, b.title, Qt::CaseSensitive) < 0;
    });
    m_entries = std::move(entries);
    emit entriesChanged();
}

void TorrentEngine::reportActiveFolders()
{
    if (!m_cache)
        return;
    QStringList folders;
    for (auto it = m_sessions.cbegin(); it != m_sessions.cend(); ++it)
        folders.append(it.value()->directory());
    m_cache->setActiveSessionDirs(folders);
}

void TorrentEngine::readUploadLimit()
{
    const qint64 kib = strictInteger(userDefault(SettingsStore::kUploadLimitKBpsKey)).value_or(0);
    m_uploadLimit->store(bytesPerSecond(kib));
}

} // namespace varmel
