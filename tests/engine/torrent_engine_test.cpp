// The session registry with real sessions (no peers, no trackers: nothing
// leaves the process) over a real settings store and cache manager.

#include "engine/local_stream_server.h"
#include "peer_fixtures.h"
#include "engine/sha1.h"
#include "engine/torrent_engine.h"
#include "storage/cache_manager.h"
#include "storage/settings_store.h"
#include "storage/user_defaults.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTemporaryDir>

using namespace varmel;

namespace {

// Pairs the info-hash the engine keys sessions by with the parsed metadata, so a test can acquire
// either with or without the metadata.
struct Torrent
{
    QByteArray hash;
    TorrentMeta meta;
};

// A one-file torrent whose metadata the session gets at creation, so it
// creates its data file at once.
Torrent makeTorrent(const QByteArray &name, qint64 length = 100000)
{
    // The piece count is the length divided by this and rounded up: 100000 bytes gives (100000 +
    // 16383) / 16384 = 7 pieces, and 600000 gives 37.
    constexpr qint64 kPieceLength = 16384;
    const qint64 pieces = (length + kPieceLength - 1) / kPieceLength;
    // A bencoded info dictionary with its keys in sorted order; each number before ':' is the
    // length of the string after it, and "pieces" holds 20 hash bytes per piece, all 0x01.
    const QByteArray info = "d6:lengthi" + QByteArray::number(length) + "e4:name" + QByteArray::number(name.size())
        + ':' + name + "12:piece lengthi" + QByteArray::number(kPieceLength) + "e6:pieces"
        + QByteArray::number(pieces * 20) + ':' + QByteArray(pieces * 20, '\x01') + 'e';
    // EXPECT rather than ASSERT because the function returns a value: a parse failure marks the
    // test failed and hands back a default TorrentMeta, so the caller still runs.
    const auto meta = TorrentMeta::parse(info);
    EXPECT_TRUE(meta.has_value());
    // The hash is the SHA-1 of the exact info bytes, which is also what TorrentEngine::key turns
    // into the 40-character session key.
    return Torrent{sha1(info), meta.value_or(TorrentMeta{})};
}

class TorrentEngineTest : public ::testing::Test
{
protected:
    // Puts the cache in a fresh temporary directory and fixes the three settings the tests depend
    // on: release keeps seeding, stop deletes the data, and no upload limit is set.
    void SetUp() override
    {
        ASSERT_TRUE(cacheDir.isValid());
        settings.setCachePath(cacheDir.path());
        settings.setStopSeedingOnClose(false);
        settings.setKeepAfterPlayback(false);
        settings.setUploadLimitKBps(0);
    }

    // No trackers and the metadata given up front, so the session has its file layout at once.
    std::shared_ptr<TorrentSession> acquire(const Torrent &t, const QString &title)
    {
        return engine.acquire(t.hash, {}, title, t.meta);
    }
    // Linear search by id; a null result is what the tests use to show that a session was removed
    // from the registry.
    const TorrentEngine::Entry *entry(const QString &id) const
    {
        for (const auto &e : engine.entries())
            if (e.id == id)
                return &e;
        return nullptr;
    }
    // The path of the data file that a session with metadata creates in its folder.
    QString payload(const QString &key) const { return QDir(engine.sessionFolder(key)).filePath("payload.dat"); }

    // The members are built in declaration order and torn down in reverse, so the engine, built
    // last from pointers to the settings, cache and server, is destroyed before any of them.
    QTemporaryDir cacheDir;
    SettingsStore settings;
    CacheManager cache{&settings};
    LocalStreamServer server;
    TorrentEngine engine{&settings, &cache, &server};
};

TEST_F(TorrentEngineTest, AcquiringTwiceReusesTheRunningSession)
{
    const Torrent t = makeTorrent("film");
    const auto first = acquire(t, QStringLiteral("Film"));
    const QString key = TorrentEngine::key(t.hash);
    EXPECT_EQ(key, first->hex());
    EXPECT_EQ(key.size(), 40);
    // Release clears the streaming flag; the next acquire of the same hash sets it again.
    engine.release(first);
    ASSERT_FALSE(entry(key)->streaming);

    // A reuse is given trackers, another title and no metadata, and the test checks that none of
    // them replace what the running session already has.
    const auto second = engine.acquire(t.hash, {QStringLiteral("http://127.0.0.1:1/announce")}, QStringLiteral("Other"),
                                       std::nullopt);
    EXPECT_EQ(second, first);
    ASSERT_EQ(engine.entries().size(), 1);
    EXPECT_TRUE(entry(key)->streaming);
    EXPECT_EQ(entry(key)->title, QStringLiteral("Film")); // the arguments of a reuse are not used
    EXPECT_EQ(engine.sessionFolder(key), QDir(cache.torrentDir()).filePath("streams/" + key));
    EXPECT_TRUE(QFileInfo::exists(payload(key)));
    EXPECT_TRUE(cache.activeSessionDirs().contains(engine.sessionFolder(key)));
}

// With stopSeedingOnClose off, release keeps the entry and the session running; the second acquire
// gets that same session back, and with the setting on, release stops it and deletes its folder.
TEST_F(TorrentEngineTest, ReleaseKeepsSeedingUnlessTheSettingsSayStop)
{
    const Torrent t = makeTorrent("film");
    const QString key = TorrentEngine::key(t.hash);
    const auto session = acquire(t, QStringLiteral("Film"));

    engine.release(session);
    ASSERT_NE(entry(key), nullptr);
    EXPECT_FALSE(entry(key)->streaming);
    EXPECT_FALSE(session->isStopped());

    acquire(t, QStringLiteral("Film"));
    settings.setStopSeedingOnClose(true);
    engine.release(session);
    EXPECT_EQ(entry(key), nullptr);
    EXPECT_TRUE(session->isStopped());
    EXPECT_FALSE(QFileInfo::exists(engine.sessionFolder(key)));
    EXPECT_FALSE(cache.activeSessionDirs().contains(engine.sessionFolder(key)));
}

// The two-argument constructor falls back to the process-wide LocalStreamServer::shared().
TEST_F(TorrentEngineTest, ServerIsTheOneGivenElseTheSharedOne)
{
    EXPECT_EQ(&engine.server(), &server);
    TorrentEngine plain{&settings, &cache};
    EXPECT_EQ(&plain.server(), &LocalStreamServer::shared());
}

TEST_F(TorrentEngineTest, StopDeletesDataUnlessKeptAndUnregistersFromTheServer)
{
    const Torrent t = makeTorrent("film");
    const QString key = TorrentEngine::key(t.hash);
    auto session = acquire(t, QStringLiteral("Film"));
    // Awaiting url() registers the session's key with the server; stop must undo that
    // registration.
    ASSERT_TRUE(QCoro::waitFor(server.url(session, 0, QStringLiteral("film"))).has_value());
    ASSERT_TRUE(server.isRegistered(key));

    settings.setKeepAfterPlayback(true);
    engine.stop(key);
    EXPECT_TRUE(session->isStopped());
    EXPECT_FALSE(server.isRegistered(key));
    EXPECT_TRUE(engine.entries().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(payload(key)));

    // A later acquire starts a new session in the same folder.
    const auto again = acquire(t, QStringLiteral("Film"));
    // A new session object, yet the same directory, because the folder is derived only from the
    // key.
    EXPECT_NE(again, session);
    EXPECT_FALSE(again->isStopped());
    EXPECT_EQ(again->directory(), session->directory());

    settings.setKeepAfterPlayback(false);
    engine.stop(key);
    EXPECT_FALSE(QFileInfo::exists(engine.sessionFolder(key)));

    // Stopping a key the engine no longer has, or never had, must neither throw nor add an entry.
    engine.stop(key); // unknown now: nothing happens
    engine.stop(QStringLiteral("nothing"));
    EXPECT_TRUE(engine.entries().isEmpty());
}

// With stopSeedingOnClose on, releasing the stopped predecessor must not stop the session now
// running under the same key, so release cannot match by key alone.
TEST_F(TorrentEngineTest, ReleasingAReplacedSessionLeavesItsSuccessorAlone)
{
    const Torrent t = makeTorrent("film");
    const QString key = TorrentEngine::key(t.hash);
    settings.setStopSeedingOnClose(true);
    const auto old = acquire(t, QStringLiteral("Film"));
    engine.stop(key);
    const auto current = acquire(t, QStringLiteral("Film"));
    engine.release(old);
    EXPECT_FALSE(current->isStopped());
    ASSERT_NE(entry(key), nullptr);
    EXPECT_TRUE(entry(key)->streaming);
}

// Plain code-point order: 'B' (0x42) sorts before 'a' (0x61), which sorts before 'b'.
TEST_F(TorrentEngineTest, EntriesAreSortedByTitleCaseSensitively)
{
    acquire(makeTorrent("one"), QStringLiteral("b"));
    acquire(makeTorrent("two"), QStringLiteral("a"));
    acquire(makeTorrent("three"), QStringLiteral("B"));
    QStringList titles;
    for (const auto &e : engine.entries())
        titles.append(e.title);
    EXPECT_EQ(titles, (QStringList{"B", "a", "b"}));
}

TEST_F(TorrentEngineTest, EntryTitleIsTheSessionsTitle)
{
    // A session with no name of its own takes the metadata's name, at once
    // when the metadata is given, else with the first report that has it.
    const Torrent given = makeTorrent("given");
    const Torrent named = makeTorrent("named");
    const Torrent hashOnly = makeTorrent("hashonly");
    acquire(given, QString());
    acquire(named, QStringLiteral("Named Film"));
    // The title passed is the key itself, and no metadata is given, so nothing supplies a name and
    // the entry keeps the key as its title.
    engine.acquire(hashOnly.hash, {}, TorrentEngine::key(hashOnly.hash), std::nullopt);
    const auto titleOf = [&](const Torrent &t) { return entry(TorrentEngine::key(t.hash))->title; };
    EXPECT_EQ(titleOf(given), QStringLiteral("given"));
    EXPECT_EQ(titleOf(named), QStringLiteral("Named Film"));
    EXPECT_EQ(titleOf(hashOnly), TorrentEngine::key(hashOnly.hash));
}

// The fake peer seeds the real torrent, so the hash-only session gets its metadata from the peer;
// the title must change from the key to the torrent's name only after that happens.
TEST_F(TorrentEngineTest, EntryOfAHashOnlySessionTakesTheNameFromItsPeer)
{
    const auto t = test::TestTorrent::make(QStringLiteral("Peer Film"),
                                           {{QStringLiteral("Peer Film/movie.mkv"), test::noise(40000, 7)}}, 16384);
    test::FakePeer seeder(t);
    const QString key = TorrentEngine::key(t.infoHash);
    const auto session = engine.acquire(t.infoHash, {}, key, std::nullopt);
    session->addPeers({PeerAddr{QStringLiteral("127.0.0.1"), seeder.port()}});
    EXPECT_EQ(entry(key)->title, key);
    EXPECT_TRUE(test::waitUntil([&] { return entry(key)->title == QStringLiteral("Peer Film"); }));
}

// The snapshot is filled only by the session's periodic report, so the entry starts empty, and the
// wait below has to allow at least one report interval.
TEST_F(TorrentEngineTest, EntryShowsEmptySnapshotUntilTheFirstReport)
{
    const Torrent t = makeTorrent("film");
    const QString key = TorrentEngine::key(t.hash);
    acquire(t, QStringLiteral("Film"));
    ASSERT_NE(entry(key), nullptr);
    EXPECT_FALSE(entry(key)->snap.hasMetadata);
    EXPECT_TRUE(entry(key)->snap.name.isEmpty());

    // Sessions report once a second.
    ASSERT_TRUE(test::waitUntil([&] { return entry(key) && entry(key)->snap.hasMetadata; }));
    EXPECT_EQ(entry(key)->snap.name, QStringLiteral("film"));

    // After a stop, the same key starts again from the empty snapshot.
    engine.stop(key);
    acquire(t, QStringLiteral("Film"));
    EXPECT_FALSE(entry(key)->snap.hasMetadata);
}

TEST_F(TorrentEngineTest, AReportOfAStoppedSessionNeverShowsUnderItsSuccessor)
{
    const Torrent t = makeTorrent("film");
    const QString key = TorrentEngine::key(t.hash);
    const auto old = acquire(t, QStringLiteral("Film"));
    // tickNow queues a report carrying metadata; it reaches the engine only when the event loop
    // runs, which here is after the successor already exists.
    old->tickNow(); // its report (with metadata) is now on its way to the engine
    engine.stop(key);
    // The successor knows only the hash, so none of its own reports has metadata.
    engine.acquire(t.hash, {}, QStringLiteral("Film"), std::nullopt);
    // Five turns of the event loop deliver the queued report; the entry must still show the
    // successor's snapshot, which has no metadata.
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
    ASSERT_NE(entry(key), nullptr);
    EXPECT_FALSE(entry(key)->snap.hasMetadata);
}

TEST_F(TorrentEngineTest, StoppingEndsARequestWaitingForPieces)
{
    // No peer ever delivers: the request waits until the session goes.
    const Torrent t = makeTorrent("film.mkv", 600000);
    const QString key = TorrentEngine::key(t.hash);
    const auto session = acquire(t, QStringLiteral("Film"));
    session->select(0, {});
    const auto url = QCoro::waitFor(server.url(session, 0, QStringLiteral("film.mkv")));
    ASSERT_TRUE(url.has_value());

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(client.waitForConnected(5000));
    // An open range from byte 1000: the reply's Content-Range ends at length - 1, so it reads
    // 1000-599999/600000.
    client.write("GET " + url->path(QUrl::FullyEncoded).toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1:"
                 + QByteArray::number(server.port()) + "\r\nRange: bytes=1000-\r\n\r\n");
    QByteArray answer;
    // Reads only until the blank line that ends the headers; the body would wait for pieces that
    // never come.
    while (!answer.contains("\r\n\r\n") && client.waitForReadyRead(5000))
        answer += client.readAll();
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 206 Partial Content\r\nContent-Type: video/x-matroska\r\n"));
    EXPECT_TRUE(answer.contains("Content-Range: bytes 1000-599999/600000\r\n"));
    EXPECT_EQ(server.activeRequests(), 1);

    engine.stop(key);
    // After stop, the server closes the connection; anything read past the headers would be body
    // bytes.
    while (client.state() != QAbstractSocket::UnconnectedState && client.waitForReadyRead(5000))
        answer += client.readAll();
    EXPECT_EQ(client.state(), QAbstractSocket::UnconnectedState);
    EXPECT_TRUE(answer.endsWith("\r\n\r\n")) << "no body byte of a missing piece was sent";
    EXPECT_TRUE(test::waitUntil([&] { return server.activeRequests() == 0; }));
}

namespace {

// Threads of this process carrying the name, as the system lists them.
int threadsNamed(const QByteArray &name)
{
    // On Linux, each directory under /proc/self/task is one thread, and its comm file holds the
    // thread name followed by a newline, which trimmed() removes; without /proc the count is 0.
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            ++count;
    }
    return count;
}

} // namespace

TEST_F(TorrentEngineTest, ShutdownStopsEverySessionEndsItsRequestsAndThreads)
{
    const QByteArray sessionThread = "torrent.session";
    const Torrent streamed = makeTorrent("film.mkv", 600000);
    const Torrent seeding = makeTorrent("other.mkv", 300000);
    // The third session is stopped before shutdown, yet the expectation below still counts its
    // thread among those that shutdown ends.
    const Torrent retired = makeTorrent("third.mkv", 200000);
    // Held here as a stream or the server would: shutting down must not wait
    // for the holders to let go.
    const auto session = acquire(streamed, QStringLiteral("Film"));
    const auto seeder = acquire(seeding, QStringLiteral("Other"));
    const auto stopped = acquire(retired, QStringLiteral("Third"));
    engine.stop(TorrentEngine::key(retired.hash));
    const int before = threadsNamed(sessionThread);
    EXPECT_GE(before, 3);

    session->select(0, {});
    const auto url = QCoro::waitFor(server.url(session, 0, QStringLiteral("film.mkv")));
    ASSERT_TRUE(url.has_value());
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(client.waitForConnected(5000));
    // No Range header, so the reply is 200 OK with the whole file as the body.
    client.write("GET " + url->path(QUrl::FullyEncoded).toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1:"
                 + QByteArray::number(server.port()) + "\r\n\r\n");
    QByteArray answer;
    while (!answer.contains("\r\n\r\n") && client.waitForReadyRead(5000))
        answer += client.readAll();
    ASSERT_TRUE(answer.startsWith("HTTP/1.1 200 OK\r\n"));
    ASSERT_EQ(server.activeRequests(TorrentEngine::key(streamed.hash)), 1);

    engine.shutdown();
    EXPECT_TRUE(engine.entries().isEmpty());
    EXPECT_EQ(server.activeRequests(TorrentEngine::key(streamed.hash)), 0);
    EXPECT_FALSE(server.isRegistered(TorrentEngine::key(streamed.hash)));
    // Joined; the system may list a thread for a moment after it has ended.
    EXPECT_TRUE(test::waitUntil([&] { return threadsNamed(sessionThread) == before - 3; }));
    // The holders' pointers outlive the shutdown; each call here must return at once on the test
    // thread.
    for (const auto &s : {session, seeder, stopped}) {
        EXPECT_TRUE(s->isShutDown());
        // Still answering, as a stopped session, on this thread.
        EXPECT_TRUE(s->isStopped());
        EXPECT_FALSE(s->hasRange(0, 1));
        s->setPlayhead(1000);
        EXPECT_TRUE(s->snapshot().hasMetadata);
    }
    while (client.state() != QAbstractSocket::UnconnectedState && client.waitForReadyRead(5000))
        answer += client.readAll();
    EXPECT_EQ(client.state(), QAbstractSocket::UnconnectedState);

    // A second shutdown, of the engine or of a single session, finds nothing to do.
    engine.shutdown(); // again: nothing left to do
    session->shutdown();

    // The engine still works afterwards.
    const auto fresh = acquire(streamed, QStringLiteral("Film"));
    EXPECT_NE(fresh, session);
    EXPECT_FALSE(fresh->isStopped());
}

TEST_F(TorrentEngineTest, UploadLimitFollowsTheSettingsLive)
{
    acquire(makeTorrent("film"), QStringLiteral("Film"));
    // Kilobytes per second times 1024: 100 gives 102400, and 1 gives 1024. Negative input gives 0,
    // and max / 512 gives 0 because times 1024 would overflow qint64.
    const std::pair<qint64, qint64> cases[] = {
        {0, 0}, {100, 102400}, {1, 1024}, {-5, 0}, {std::numeric_limits<qint64>::max() / 512, 0},
    };
    for (const auto &[kib, bytes] : cases) {
        settings.setUploadLimitKBps(kib);
        EXPECT_EQ(engine.uploadLimit(), bytes) << kib;
    }
    // Written straight into the user defaults: taken up with the next report.
    setUserDefault(SettingsStore::kUploadLimitKBpsKey, QVariant::fromValue<qlonglong>(7));
    EXPECT_TRUE(test::waitUntil([&] { return engine.uploadLimit() == 7 * 1024; }));
}

TEST_F(TorrentEngineTest, StopMeasuresTheCacheAgain)
{
    // The data file starts sparse: bytes written into the session folder
    // stand for downloaded pieces.
    constexpr qint64 kLength = 1000000;
    const Torrent t = makeTorrent("film");
    acquire(t, QStringLiteral("Film"));
    QFile data(QDir(engine.sessionFolder(TorrentEngine::key(t.hash))).filePath("pieces.bin"));
    ASSERT_TRUE(data.open(QIODevice::WriteOnly));
    ASSERT_EQ(data.write(QByteArray(kLength, 'x')), kLength);
    data.close();
    // Measuring runs in the background, hence the wait for usedBytes to catch up.
    cache.refresh();
    ASSERT_TRUE(test::waitUntil([&] { return cache.usedBytes() >= kLength; }));

    // With keepAfterPlayback off, stop deletes the folder and must trigger a new measure, after
    // which the used bytes fall below the amount written.
    engine.stop(TorrentEngine::key(t.hash));
    EXPECT_TRUE(test::waitUntil([&] { return cache.usedBytes() < kLength; }));
}

} // namespace
