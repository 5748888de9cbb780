#pragma once

// A fake engine for the stream flow: a session whose snapshots the test
// writes and whose reports it sends, a backend that hands it out and records
// what the flow asked, and a clock the test drives.

#include "playback/flow_clock.h"
#include "playback/playback_coordinator.h"
#include "playback/stream_session.h"
#include "storage/library_store.h"
#include "storage/settings_store.h"
#include "support/test_http_server.h"
#include "support/wait_until.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QTemporaryDir>

#include <QCoro/QCoroSignal>

#include <cmath>
#include <deque>
#include <functional>
#include <memory>

namespace varmel::test {

class FakeSession : public StreamSession
{
public:
    explicit FakeSession(QString hex, QString directory) : m_hex(std::move(hex)), m_directory(std::move(directory)) {}

    SessionSnapshot snap;
    QList<QList<PeerAddr>> addedPeers;
    std::optional<std::pair<int, QList<int>>> selected;
    int snapshots = 0;
    // The payload: each file's bytes, concatenated in list order; `present`
    // says which files are downloaded.
    QList<QByteArray> fileData;
    QSet<int> present;

    QString hex() const override { return m_hex; }
    QString directory() const override { return m_directory; }
    SessionSnapshot snapshot() override
    {
        ++snapshots;
        return snap;
    }
    void watch(QObject *context, std::function<void()> onReport) override
    {
        m_watchers.append({QPointer<QObject>(context), std::move(onReport)});
    }
    // The session reports news, queued as a real session's reports are.
    void report()
    {
        for (const auto &[context, onReport] : std::as_const(m_watchers)) {
            if (context)
                QMetaObject::invokeMethod(context, onReport, Qt::QueuedConnection);
        }
        m_watchers.removeIf([](const auto &watcher) { return !watcher.first; });
    }
    void addPeers(const QList<PeerAddr> &peers) override { addedPeers.append(peers); }
    void select(int file, const QList<int> &subtitles) override { selected = {file, subtitles}; }
    std::optional<FileSpan> fileRange(int file) override
    {
        if (file < 0 || file >= snap.files.size())
            return std::nullopt;
        qint64 offset = 0;
        for (int i = 0; i < file; ++i)
            offset += snap.files.at(i).size;
        return FileSpan{offset, snap.files.at(file).size};
    }
    bool hasRange(qint64 abs, qint64 length) override
    {
        const auto file = fileAt(abs);
        return file && present.contains(*file) && length >= 0;
    }
    std::optional<QByteArray> read(qint64 abs, qint64 length) override
    {
        const auto file = fileAt(abs);
        if (!file || !present.contains(*file) || *file >= fileData.size())
            return std::nullopt;
        const qint64 start = abs - fileRange(*file)->offset;
        return fileData.at(*file).mid(start, length);
    }

private:
    std::optional<int> fileAt(qint64 abs)
    {
        for (int i = 0; i < snap.files.size(); ++i) {
            const auto range = fileRange(i);
            if (abs >= range->offset && abs < range->offset + std::max<qint64>(range->length, 1))
                return i;
        }
        return std::nullopt;
    }

    QString m_hex;
    QString m_directory;
    QList<std::pair<QPointer<QObject>, std::function<void()>>> m_watchers;
};

class FakeBackend : public StreamBackend
{
public:
    explicit FakeBackend(QString cacheRoot) : m_root(std::move(cacheRoot)) {}

    qint64 free = qint64(10) * 1024 * 1024 * 1024;
    // Set by the test before the flow gets there; made on demand otherwise.
    std::shared_ptr<FakeSession> session;
    int acquired = 0;
    int released = 0;
    QByteArray lastHash;
    QStringList lastTrackers;
    std::optional<TorrentMeta> lastMeta;
    QList<QUrl> fetched;
    QList<qint64> freeAsked;

    // Waits the test answers: a torrent download and the loopback address.
    std::optional<TorrentDownload> torrentAnswer; // none: the download waits for answerTorrent()
    std::optional<std::optional<QUrl>> urlAnswer = std::optional<QUrl>(QUrl("http://127.0.0.1:9/stream")); // none: waits
    std::shared_ptr<Wakeup> torrentWait;
    std::shared_ptr<Wakeup> urlWait;

    int activeSessions() const { return acquired - released; }

    std::shared_ptr<StreamSession> acquire(const QByteArray &hash, const QStringList &trackers, const QString &,
                                           const std::optional<TorrentMeta> &meta) override
    {
        ++acquired;
        lastHash = hash;
        lastTrackers = trackers;
        lastMeta = meta;
        if (!session) {
            const QString hex = QString::fromLatin1(hash.toHex());
            session = std::make_shared<FakeSession>(hex, QDir(m_root).filePath(hex));
        }
        return session;
    }
    void release(const std::shared_ptr<StreamSession> &) override { ++released; }
    QCoro::Task<std::optional<QUrl>> streamUrl(std::shared_ptr<StreamSession>, int, QString) override
    {
        if (!urlAnswer) {
            urlWait = std::make_shared<Wakeup>();
            const auto wait = urlWait;
            co_await qCoro(wait.get(), &Wakeup::woken);
        }
        co_return urlAnswer.value_or(std::nullopt);
    }
    qint64 freeSpace(const QString &) override
    {
        freeAsked.append(free);
        return free;
    }
    QCoro::Task<TorrentDownload> fetchTorrent(QUrl url) override
    {
        fetched.append(url);
        if (!torrentAnswer) {
            torrentWait = std::make_shared<Wakeup>();
            const auto wait = torrentWait;
            co_await qCoro(wait.get(), &Wakeup::woken);
        }
        co_return torrentAnswer.value_or(TorrentDownload{QString("never answered")});
    }

private:
    QString m_root;
};

// Time moves only when the test says so.
class DrivenClock : public FlowClock
{
public:
    double now() const override { return m_now; }
    QCoro::Task<> sleep(std::chrono::milliseconds delay, CancelToken token) override
    {
        if (token->isCancelled())
            co_return;
        auto wakeup = std::make_shared<Wakeup>();
        m_sleepers.push_back({micro(m_now + double(delay.count()) / 1000.0), wakeup});
        QObject::connect(token.get(), &CancelSource::cancelled, wakeup.get(), &Wakeup::wake, Qt::QueuedConnection);
        co_await qCoro(wakeup.get(), &Wakeup::woken);
    }

    int sleeping() const { return int(m_sleepers.size()); }

    // Moves time on and wakes every sleeper whose time has come, one wait at
    // a time, letting the woken flow run before time moves further.
    void advance(double seconds, double step = 0.1)
    {
        const double end = micro(m_now + seconds);
        while (m_now < end - 1e-9) {
            m_now = micro(std::min(end, m_now + step));
            settle();
        }
        settle();
    }

    void settle()
    {
        for (int round = 0; round < 50; ++round) {
            bool woke = false;
            for (auto it = m_sleepers.begin(); it != m_sleepers.end();) {
                if (it->due <= m_now + 1e-9) {
                    const auto wakeup = it->wakeup;
                    it = m_sleepers.erase(it);
                    wakeup->wake();
                    woke = true;
                    break;
                }
                ++it;
            }
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            if (!woke)
                break;
        }
    }

private:
    // Whole microseconds, so that 60 s after a start is exactly 60 s.
    static double micro(double seconds) { return std::round(seconds * 1e6) / 1e6; }

    struct Sleeper
    {
        double due;
        std::shared_ptr<Wakeup> wakeup;
    };
    double m_now = 1000.0;
    std::deque<Sleeper> m_sleepers;
};

inline void flushEvents()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

inline QString hash40(char c = 'a')
{
    return QString(40, QChar(c));
}

inline QUrl magnetFor(const QString &hex, const QString &extra = {})
{
    return QUrl(QStringLiteral("magnet:?xt=urn:btih:") + hex + extra);
}

// A coordinator wired to a fake engine and a driven clock.
struct FlowRig
{
    QTemporaryDir dir;
    LibraryStore library{dir.filePath("history.json")};
    SettingsStore settings;
    std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>(dir.filePath("cache"));
    std::shared_ptr<DrivenClock> clock = std::make_shared<DrivenClock>();
    // The stream address the player opens: a loopback server that holds the
    // request, as the engine's does until the opening is verified.
    TestHttpServer streamServer{TestHttpServer::OwnThread};
    const QUrl streamAddress = heldAddress("/stream");
    PlaybackCoordinator coordinator{&library, VideoPlayerManager::Output::Headless};
    int presented = 0;
    QList<TorrentResult> results;

    FlowRig()
    {
        backend->urlAnswer = std::optional<QUrl>(streamAddress);
        settings.setCachePath(dir.filePath("cache"));
        coordinator.setSettings(&settings);
        coordinator.setStreamBackend(backend);
        coordinator.setFlowClock(clock);
        coordinator.setPresentPlayer([this] { ++presented; });
        coordinator.setAllResults([this] { return results; });
    }

    QUrl heldAddress(const QString &path)
    {
        TestHttpServer::Reply held;
        held.neverAnswer = true;
        streamServer.setRoute(path, held);
        return streamServer.url(path);
    }

    StreamStage stage() const { return coordinator.stream()->stage; }
    // The player shows the stream's first frame (the fake address never
    // plays, so the test says when).
    void playerShowsPicture()
    {
        coordinator.flow()->playerStarted();
        flushEvents();
    }
    std::optional<StreamFailure> failure() const
    {
        return coordinator.stream() ? coordinator.stream()->failure : std::nullopt;
    }
    // Sets the session the flow will get, with metadata of these files.
    std::shared_ptr<FakeSession> sessionWith(const QList<TorrentFileEntry> &files, const QString &hex = hash40())
    {
        backend->session = std::make_shared<FakeSession>(hex, dir.filePath("cache/" + hex));
        backend->session->snap.hasMetadata = !files.isEmpty();
        backend->session->snap.files = files;
        return backend->session;
    }
};

inline TorrentResult magnetResult(const QString &hex = hash40(), const QString &title = QStringLiteral("Film"))
{
    TorrentResult r;
    r.id = QStringLiteral("id-") + hex.left(6);
    r.title = title;
    r.infoHash = hex;
    r.magnet = magnetFor(hex);
    return r;
}

inline QList<TorrentFileEntry> filmFiles()
{
    return {{QStringLiteral("Film/movie.mkv"), 1'500'000'000}, {QStringLiteral("Film/movie.en.srt"), 60'000}};
}

} // namespace varmel::test
