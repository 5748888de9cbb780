#include "engine/magnet.h"
#include "engine/session_core.h"
#include "engine/torrent_session.h"

#include "peer_fixtures.h"
#include "support/file_size_limit.h"
#include "support/processes.h"
#include "support/test_http_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace varmel;
using namespace varmel::test;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

const QByteArray kSubtitle("1\n00:00:01,000 --> 00:00:02,000\nHello\n");

// movie, Sample/sample, subtitle: the subtitle shares the last piece with the
// sample file.
TestTorrent filmTorrent(qint64 movieSize = 2 * kMiB + 12345, qint64 pieceLength = 256 * 1024)
{
    return TestTorrent::make(QStringLiteral("TestFilm"),
                             {{QStringLiteral("TestFilm/movie.mp4"), noise(movieSize, 1)},
                              {QStringLiteral("TestFilm/Sample/sample.mp4"), noise(600000, 2)},
                              {QStringLiteral("TestFilm/movie.en.srt"), kSubtitle}},
                             pieceLength);
}

struct SessionFixture : ::testing::Test
{
    QTemporaryDir dir;
    QString folder() const { return dir.filePath(QStringLiteral("streams/session")); }
};

TEST(SessionIdentity, PeerIdShape)
{
    for (int i = 0; i < 20; ++i) {
        const QByteArray id = makePeerId();
        ASSERT_EQ(id.size(), 20);
        EXPECT_TRUE(id.startsWith("-VM0100-"));
        for (int k = 8; k < 20; ++k) {
            EXPECT_GE(id[k], '0');
            EXPECT_LE(id[k], 'z');
        }
    }
}

TEST(SessionIdentity, TrackersAreGivenThenPublicWithoutDuplicates)
{
    const QByteArray saved = qgetenv("VARMEL_NO_PUBLIC_TRACKERS");
    qputenv("VARMEL_NO_PUBLIC_TRACKERS", "0");
    const QStringList pub = publicTrackers();
    ASSERT_EQ(pub.size(), 4);
    const QStringList got = sessionTrackers({QStringLiteral("http://127.0.0.1:1/announce"), pub[2]});
    qputenv("VARMEL_NO_PUBLIC_TRACKERS", saved);
    EXPECT_EQ(got, (QStringList{QStringLiteral("http://127.0.0.1:1/announce"), pub[2], pub[0], pub[1], pub[3]}));
    // With public trackers off (as in every test), the given list stays as is.
    EXPECT_EQ(sessionTrackers({QStringLiteral("udp://127.0.0.1:9/announce")}),
              QStringList{QStringLiteral("udp://127.0.0.1:9/announce")});
}

TEST(SessionRates, MoveHalfwayEachSecond)
{
    double rate = 0;
    const double expected[] = {500000, 750000, 875000};
    for (double e : expected) {
        rate = smoothedRate(rate, 1000000);
        EXPECT_DOUBLE_EQ(rate, e);
    }
    EXPECT_DOUBLE_EQ(smoothedRate(875000, 0), 437500);
}

TEST_F(SessionFixture, MetadataGivenAtCreation)
{
    const TestTorrent t = filmTorrent();
    const QString hexTitle(40, QChar('a'));
    TorrentSession s(t.infoHash, {}, hexTitle, folder(), t.meta(), {nullptr, true});
    const SessionSnapshot snap = s.snapshot();
    EXPECT_TRUE(snap.hasMetadata);
    EXPECT_EQ(snap.name, QStringLiteral("TestFilm"));
    ASSERT_EQ(snap.files.size(), 3);
    EXPECT_EQ(snap.files[0].path, QStringLiteral("TestFilm/movie.mp4"));
    EXPECT_EQ(snap.streamProgress, 0.0);
    EXPECT_FALSE(snap.streamReady);
    // Nothing is wanted before a selection.
    EXPECT_TRUE(snap.complete);
    EXPECT_EQ(s.hex(), QString::fromLatin1(t.infoHash.toHex()));
    EXPECT_EQ(QFileInfo(folder() + "/payload.dat").size(), t.payload.size());

    EXPECT_FALSE(s.fileRange(-1));
    EXPECT_FALSE(s.fileRange(3));
    EXPECT_EQ(s.fileRange(1), (FileSpan{2 * kMiB + 12345, 600000}));
    EXPECT_FALSE(s.hasRange(0, 0));
    EXPECT_FALSE(s.hasRange(0, 1)); // nothing verified yet
    EXPECT_FALSE(s.extract(2, dir.filePath("out.srt")));

    s.select(0, {2});
    EXPECT_FALSE(s.snapshot().complete);
}

TEST_F(SessionFixture, TitleIsKeptWhenItIsAName)
{
    const TestTorrent t = filmTorrent();
    TorrentSession s(t.infoHash, {}, QStringLiteral("My film"), folder(), t.meta(), {nullptr, true});
    EXPECT_EQ(s.snapshot().name, QStringLiteral("TestFilm")); // the snapshot names the metadata
    TorrentSession bare(t.infoHash, {}, QStringLiteral("My film"), dir.filePath("bare"), std::nullopt, {nullptr, true});
    EXPECT_EQ(bare.snapshot().name, QStringLiteral("My film"));
    EXPECT_FALSE(bare.snapshot().hasMetadata);
    EXPECT_TRUE(bare.files().isEmpty());
}

TEST_F(SessionFixture, FetchesMetadataAndFileFromASeeder)
{
    const TestTorrent t = filmTorrent();
    FakePeer seeder(t);
    TorrentSession s(t.infoHash, {}, QString(), folder(), std::nullopt);
    int metadataReports = 0;
    QObject::connect(&s, &TorrentSession::metadataReceived, &s, [&] { ++metadataReports; }, Qt::QueuedConnection);
    s.start();
    s.addPeers({{QStringLiteral("127.0.0.1"), seeder.port()}});
    ASSERT_TRUE(waitUntil([&] { return s.snapshot().hasMetadata; }));
    // The session says so itself, once.
    ASSERT_TRUE(waitUntil([&] { return metadataReports > 0; }));
    EXPECT_EQ(s.files().size(), 3);
    EXPECT_EQ(s.snapshot().peers, 1);
    EXPECT_EQ(s.snapshot().knownPeers, 1);

    s.select(0, {2});
    ASSERT_TRUE(waitUntil([&] { return s.snapshot().complete; }));
    EXPECT_EQ(metadataReports, 1);
    const SessionSnapshot snap = s.snapshot();
    EXPECT_TRUE(snap.streamReady);
    EXPECT_EQ(snap.streamProgress, 1.0);
    // Done: nothing more comes down, whatever the last second's bytes were.
    s.tickNow();
    EXPECT_EQ(s.snapshot().downRate, 0.0);

    const FileSpan movie = *s.fileRange(0);
    ASSERT_TRUE(s.hasRange(movie.offset, movie.length));
    EXPECT_EQ(*s.read(movie.offset, movie.length), t.payload.mid(movie.offset, movie.length));
    // The sample is not wanted; only its share of the last piece (with the
    // subtitle) comes along.
    const FileSpan sample = *s.fileRange(1);
    EXPECT_FALSE(s.hasRange(sample.offset, sample.length));
    EXPECT_LT(snap.downloaded, t.payload.size());

    const QString out = dir.filePath(QStringLiteral("subs/movie.en.srt"));
    ASSERT_TRUE(s.extract(2, out));
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), kSubtitle);

    s.stop(true);
    EXPECT_TRUE(s.isStopped());
    EXPECT_FALSE(QFileInfo::exists(folder()));
    // A stopped session still answers from what it knew.
    EXPECT_TRUE(s.snapshot().hasMetadata);
}

TEST_F(SessionFixture, StoppedSessionConnectsNobody)
{
    const TestTorrent t = filmTorrent();
    FakePeer peer(t);
    TorrentSession s(t.infoHash, {}, QString(), folder(), t.meta(), {nullptr, true});
    s.stop(true);
    s.start();
    s.addPeers({{QStringLiteral("127.0.0.1"), peer.port()}});
    s.tickNow();
    settle();
    EXPECT_EQ(peer.connections(), 0);
    EXPECT_TRUE(s.isStopped());
    EXPECT_FALSE(QFileInfo::exists(folder()));
}

TEST_F(SessionFixture, FirstPumpAsksSixteenBlocksOfTheFirstPiece)
{
    // 24 MiB file at offset 0 with 256 KiB pieces, then another file.
    const TestTorrent t = TestTorrent::make(QStringLiteral("T"),
                                            {{QStringLiteral("T/a.mkv"), QByteArray(24 * kMiB, 'a')},
                                             {QStringLiteral("T/b.bin"), QByteArray(300000, 'b')}},
                                            256 * 1024);
    FakePeer peer(t);
    peer.serveBlocks = false;
    TorrentSession s(t.infoHash, {}, QString(), folder(), t.meta(), {nullptr, true});
    s.select(0, {});
    s.addPeers({{QStringLiteral("127.0.0.1"), peer.port()}});
    ASSERT_TRUE(waitUntil([&] { return peer.connections() == 1 && peer.link().requests().size() >= 16; }));
    settle();
    const auto reqs = peer.link().requests();
    ASSERT_EQ(reqs.size(), 16u);
    for (std::size_t i = 0; i < reqs.size(); ++i) {
        EXPECT_EQ(reqs[i].index, 0u);
        EXPECT_EQ(reqs[i].begin, i * 16384);
        EXPECT_EQ(reqs[i].length, 16384u);
    }
    // Handshake, then "interested" after the handshake (no pieces verified: no bitfield).
    EXPECT_EQ(peer.link().theirHandshake.mid(28, 20), t.infoHash);
    EXPECT_EQ(peer.link().count(wire::Bitfield), 0);
    EXPECT_EQ(peer.link().count(wire::Interested), 1);
}

TEST_F(SessionFixture, HaveGrowsTheBitfieldAndLargeIndicesAreIgnored)
{
    // 20 pieces of 16 KiB in one file.
    const TestTorrent t = TestTorrent::make(QStringLiteral("T"), {{QStringLiteral("T/a.mkv"), noise(20 * 16384, 5)}}, 16384);
    FakePeer peer(t);
    peer.haveAll = false;
    peer.serveBlocks = false;
    peer.afterGreeting = [](PeerLink &l) {
        l.sendMsg(wire::Have, wire::be(1048576));
        l.sendMsg(wire::Have, wire::be(17));
    };
    TorrentSession s(t.infoHash, {}, QString(), folder(), t.meta(), {nullptr, true});
    s.select(0, {});
    s.addPeers({{QStringLiteral("127.0.0.1"), peer.port()}});
    ASSERT_TRUE(waitUntil([&] { return peer.connections() == 1 && !peer.link().requests().empty(); }));
    settle();
    const auto reqs = peer.link().requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].index, 17u);
}

TEST_F(SessionFixture, HandshakeSplitAcrossReads)
{
    const TestTorrent t = filmTorrent();
    FakePeer peer(t);
    peer.answerHandshake = false;
    TorrentSession s(t.infoHash, {}, QString(), folder(), t.meta(), {nullptr, true});
    s.select(0, {});
    s.addPeers({{QStringLiteral("127.0.0.1"), peer.port()}});
    ASSERT_TRUE(waitUntil([&] { return peer.connections() == 1 && peer.link().greeted; }));
    QByteArray hs = wire::handshake(t.infoHash, QByteArray(20, '\x02'));
    hs[wire::kExtensionByte] = 0; // no extension protocol
    PeerLink &l = peer.link();
    l.send(hs.left(30));
    l.socket->flush();
    settle();
    EXPECT_EQ(s.snapshot().peers, 0);
    // The rest, with the bitfield and unchoke in the same arrival.
    l.send(hs.mid(30) + wire::msg(wire::Bitfield, wire::bitfieldBytes(std::vector<bool>(t.pieceCount(), true)))
           + wire::msg(wire::Unchoke));
    ASSERT_TRUE(waitUntil([&] { return l.requests().size() >= 10; }));
    EXPECT_EQ(s.snapshot().peers, 1);
    // No extension bit: no extended handshake, but "interested" all the same.
    EXPECT_EQ(l.count(wire::Extended), 0);
    EXPECT_EQ(l.count(wire::Interested), 1);
}

// A piece handed to the disk threads is hashed and written before the
// process ends, also when its session is already gone: the process's exit
// would otherwise tear OpenSSL down under a thread still hashing (a crash)
// or end the write half-way. The test runs itself as a child that returns
// the moment its one large piece has arrived; hashing it takes far longer
// than the child takes to end.
TEST_F(SessionFixture, PieceOnTheDiskThreadsIsStoredBeforeTheProcessEnds)
{
    static constexpr char kChildFolder[] = "VARMEL_TEST_EXIT_FOLDER";
    const qint64 pieceLength = TorrentMeta::kMaxPieceLength;
    const TestTorrent t = TestTorrent::make(QStringLiteral("T"), {{QStringLiteral("T/a.mkv"), noise(pieceLength, 9)}},
                                            pieceLength);
    if (const QByteArray childFolder = qgetenv(kChildFolder); !childFolder.isEmpty()) {
        FakePeer peer(t);
        TorrentSession s(t.infoHash, {}, QString(), QString::fromLocal8Bit(childFolder), t.meta(), {nullptr, true});
        s.select(0, {});
        s.addPeers({{QStringLiteral("127.0.0.1"), peer.port()}});
        // The last block is in: the piece is on its way to the disk threads.
        ASSERT_TRUE(waitUntil([&] { return s.snapshot().downloaded == t.payload.size(); }, 60000));
        return;
    }
    const ::testing::TestInfo *self = ::testing::UnitTest::GetInstance()->current_test_info();
    qputenv(kChildFolder, folder().toLocal8Bit());
    const ToolRun child = runTool(QCoreApplication::applicationFilePath(),
                                  {QStringLiteral("--gtest_filter=%1.%2").arg(QLatin1String(self->test_suite_name()),
                                                                              QLatin1String(self->name()))},
                                  {}, 90000);
    qunsetenv(kChildFolder);
    ASSERT_EQ(child.exitCode, 0) << child.out.toStdString() << child.err.toStdString();
    QFile payload(folder() + QStringLiteral("/payload.dat"));
    ASSERT_TRUE(payload.open(QIODevice::ReadOnly));
    EXPECT_TRUE(payload.readAll() == t.payload);
}

TEST_F(SessionFixture, SixtyAddressesFortyFiveConnected)
{
    const TestTorrent t = filmTorrent();
    std::vector<std::unique_ptr<FakePeer>> peers;
    QList<PeerAddr> addrs;
    for (int i = 0; i < 60; ++i) {
        peers.push_back(std::make_unique<FakePeer>(t));
        addrs.append({QStringLiteral("127.0.0.1"), peers.back()->port()});
    }
    addrs.append({QStringLiteral("127.0.0.1"), 0}); // dropped without a connection
    TorrentSession s(t.infoHash, {}, QString(), folder(), t.meta(), {nullptr, true});
    s.addPeers(addrs);
    const auto connected = [&] {
        int n = 0;
        for (auto &p : peers)
            n += p->connections();
        return n;
    };
    ASSERT_TRUE(waitUntil([&] { return s.snapshot().peers == 45; }));
    settle();
    EXPECT_EQ(connected(), 45);
    EXPECT_EQ(s.snapshot().knownPeers, 61);

    // Five peers go away; the next tick fills their places from the queue.
    for (int i = 0; i < 5; ++i)
        peers[std::size_t(i)]->link().socket->disconnectFromHost();
    ASSERT_TRUE(waitUntil([&] {
        s.tickNow();
        return connected() == 50;
    }));
    ASSERT_TRUE(waitUntil([&] { return s.snapshot().peers == 45; }));

    // The same addresses again change nothing.
    s.addPeers(addrs);
    s.tickNow();
    settle();
    EXPECT_EQ(connected(), 50);
    EXPECT_EQ(s.snapshot().knownPeers, 61);
}

TEST_F(SessionFixture, PeerThatDropsTheFirstConnectionIsUsedOnTheSecond)
{
    // As libtorrent does in its first moment: the connection is accepted and
    // closed at once.
    const TestTorrent t = filmTorrent();
    auto clock = std::make_shared<ManualSessionClock>();
    FakePeer peer(t);
    peer.dropConnections = 1;
    TorrentSession s(t.infoHash, {}, QString(), folder(), t.meta(), {clock, true});
    s.select(0, {});
    s.addPeers({{QStringLiteral("127.0.0.1"), peer.port()}});
    ASSERT_TRUE(waitUntil([&] { return peer.connections() == 1; }));
    settle();
    s.tickNow();
    EXPECT_EQ(peer.connections(), 1) << "tried again before a second had passed";
    // The address comes back one second after the tick that saw it closed.
    for (int second = 0; second < 3 && peer.connections() < 2; ++second) {
        clock->advance(1.0);
        s.tickNow();
        waitUntil([&] { return peer.connections() == 2; }, 2000);
    }
    ASSERT_EQ(peer.connections(), 2);
    ASSERT_TRUE(waitUntil([&] { return s.snapshot().complete; }));
    const FileSpan movie = *s.fileRange(0);
    EXPECT_EQ(s.read(movie.offset, movie.length), t.payload.mid(movie.offset, movie.length));
}

TEST_F(SessionFixture, UnfinishedHandshakeIsClosedNineSecondsAfterStart)
{
    // A peer that accepts the connection and says nothing, and one that stops
    // one byte short of its handshake.
    const TestTorrent t = filmTorrent();
    for (const qsizetype sentBytes : {qsizetype(0), wire::kHandshakeSize - 1}) {
        SCOPED_TRACE(sentBytes);
        auto clock = std::make_shared<ManualSessionClock>();
        FakePeer peer(t);
        peer.answerHandshake = false;
        TorrentSession s(t.infoHash, {}, QString(), folder() + QString::number(sentBytes), t.meta(), {clock, true});
        s.addPeers({{QStringLiteral("127.0.0.1"), peer.port()}});
        ASSERT_TRUE(waitUntil([&] { return peer.connections() == 1 && peer.link().greeted; }));
        if (sentBytes > 0) {
            peer.link().send(wire::handshake(t.infoHash, QByteArray(20, 'p')).left(sentBytes));
            peer.link().socket->flush();
        }
        clock->advance(8.9);
        s.tickNow();
        settle();
        EXPECT_FALSE(peer.link().disconnected);
        EXPECT_EQ(s.snapshot().peers, 0);
        clock->advance(0.1);
        s.tickNow();
        EXPECT_TRUE(waitUntil([&] { return peer.link().disconnected; }));
    }
}

// A stream gets ready as fast as the peer allows only when its first requests
// leave the moment the peer makes them possible, not at the next tick. The
// session is never started and its clock never moves: no tick runs here.
TEST_F(SessionFixture, FirstRequestsLeaveOnThePeersMessageWithoutATick)
{
    const TestTorrent t = filmTorrent(); // 256 KiB pieces: 16 blocks each
    struct Case
    {
        const char *name;
        bool haveAll;  // the greeting's bitfield
        bool unchoke;  // the greeting's unchoke
        QByteArray trigger;
    };
    const QByteArray allPieces = wire::bitfieldBytes(std::vector<bool>(std::size_t(t.pieceCount()), true));
    const Case cases[] = {
        {"unchoke", true, false, wire::msg(wire::Unchoke)},
        {"bitfield", false, true, wire::msg(wire::Bitfield, allPieces)},
        {"have", false, true, wire::msg(wire::Have, wire::be(0))},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto clock = std::make_shared<ManualSessionClock>();
        FakePeer peer(t);
        peer.haveAll = c.haveAll;
        peer.unchoke = c.unchoke;
        peer.serveBlocks = false;
        TorrentSession s(t.infoHash, {}, QString(), folder() + QString::number(n++), t.meta(), {clock, true});
        s.select(0, {});
        s.addPeers({{QStringLiteral("127.0.0.1"), peer.port()}});
        ASSERT_TRUE(waitUntil([&] { return peer.connections() == 1 && s.snapshot().peers == 1; }));
        PeerLink &l = peer.link();
        ASSERT_TRUE(waitUntil([&] { return l.count(wire::Interested) == 1; }));
        settle();
        EXPECT_TRUE(l.requests().empty());

        l.send(c.trigger);
        ASSERT_TRUE(waitUntil([&] { return l.requests().size() >= 16; }));
        settle();
        const auto reqs = l.requests();
        ASSERT_EQ(reqs.size(), 16u);
        for (std::uint32_t b = 0; b < 16; ++b) {
            EXPECT_EQ(reqs[b].index, 0u);
            EXPECT_EQ(reqs[b].begin, b * 16384);
            EXPECT_EQ(reqs[b].length, 16384u);
        }

        // A block that arrives frees its slot, and the next request follows
        // it (of the next piece: the peer announced one more).
        if (c.trigger.size() > 5 && std::uint8_t(c.trigger[4]) == wire::Have)
            l.send(wire::msg(wire::Have, wire::be(1)));
        l.send(wire::pieceMsg(0, 0, t.payload.mid(0, 16384)));
        ASSERT_TRUE(waitUntil([&] { return l.requests().size() == 17; }));
        EXPECT_EQ(l.requests()[16].index, 1u);
        EXPECT_EQ(l.requests()[16].begin, 0u);
    }
}

TEST_F(SessionFixture, RequestsAreServedOnlyAfterInterestAndUnchoke)
{
    const TestTorrent t = filmTorrent();
    FakePeer seeder(t);
    TorrentSession s(t.infoHash, {}, QString(), folder(), t.meta());
    s.select(0, {2});
    s.addPeers({{QStringLiteral("127.0.0.1"), seeder.port()}});
    ASSERT_TRUE(waitUntil([&] { return s.snapshot().complete; }));

    // A leecher: no pieces, asks before it said it is interested.
    FakePeer leecher(t);
    leecher.haveAll = false;
    leecher.serveBlocks = false;
    leecher.afterGreeting = [](PeerLink &l) { l.sendMsg(wire::Request, wire::be(0) + wire::be(0) + wire::be(16384)); };
    s.addPeers({{QStringLiteral("127.0.0.1"), leecher.port()}});
    ASSERT_TRUE(waitUntil([&] { return leecher.connections() == 1 && leecher.link().count(wire::Interested) == 1; }));
    settle();
    PeerLink &l = leecher.link();
    EXPECT_EQ(l.count(wire::Piece), 0);
    EXPECT_EQ(l.count(wire::Unchoke), 0);
    // Verified pieces go out as a bitfield after the handshake.
    ASSERT_EQ(l.count(wire::Bitfield), 1);

    l.sendMsg(wire::Interested);
    l.sendMsg(wire::Interested);
    l.sendMsg(wire::Request, wire::be(0) + wire::be(16384) + wire::be(16384));
    // Out of range, unverified, too long, beyond the piece: ignored.
    l.sendMsg(wire::Request, wire::be(999) + wire::be(0) + wire::be(16384));
    l.sendMsg(wire::Request, wire::be(1) + wire::be(0) + wire::be(32769));
    l.sendMsg(wire::Request, wire::be(0) + wire::be(0xFFFFFFF0u) + wire::be(32768));
    l.sendMsg(wire::Request, wire::be(0) + wire::be(256 * 1024 - 100) + wire::be(101));
    l.sendMsg(wire::Request, wire::be(0) + wire::be(0) + wire::be(0));
    l.sendMsg(wire::Request, wire::be(1) + wire::be(0) + wire::be(32768));
    ASSERT_TRUE(waitUntil([&] { return l.count(wire::Piece) == 2; }));
    settle();
    EXPECT_EQ(l.count(wire::Piece), 2);
    EXPECT_EQ(l.count(wire::Unchoke), 1);
    QList<QByteArray> pieces;
    for (const QByteArray &m : l.messages)
        if (std::uint8_t(m[0]) == wire::Piece)
            pieces.append(m);
    EXPECT_EQ(pieces[0].mid(9), t.payload.mid(16384, 16384));
    EXPECT_EQ(pieces[1].mid(9), t.payload.mid(256 * 1024, 32768));
    ASSERT_TRUE(waitUntil([&] { return s.snapshot().uploaded == 16384 + 32768; }));
}

TEST_F(SessionFixture, UploadPacingAtTheLimit)
{
    auto clock = std::make_shared<ManualSessionClock>();
    const TestTorrent t = filmTorrent();
    FakePeer seeder(t);
    TorrentSession s(t.infoHash, {}, QString(), folder(), t.meta(), {clock, true});
    s.setUploadLimit([] { return qint64(16384); });
    s.select(0, {});
    s.addPeers({{QStringLiteral("127.0.0.1"), seeder.port()}});
    ASSERT_TRUE(waitUntil([&] { return s.snapshot().complete; }));

    FakePeer leecher(t);
    leecher.haveAll = false;
    leecher.serveBlocks = false;
    leecher.afterGreeting = [](PeerLink &l) {
        l.sendMsg(wire::Interested);
        for (int i = 0; i < 7; ++i)
            l.sendMsg(wire::Request, wire::be(0) + wire::be(std::uint32_t(i) * 16384) + wire::be(16384));
    };
    s.addPeers({{QStringLiteral("127.0.0.1"), leecher.port()}});
    ASSERT_TRUE(waitUntil([&] { return leecher.connections() == 1 && leecher.link().count(wire::Piece) == 1; }));
    settle(300);
    PeerLink &l = leecher.link();
    EXPECT_EQ(l.count(wire::Piece), 1); // the first at once, the rest wait for their time
    for (int second = 1; second <= 7; ++second) {
        clock->advance(1.0);
        s.tickNow();
        const int expected = std::min(second + 1, 7);
        ASSERT_TRUE(waitUntil([&] { return l.count(wire::Piece) == expected; })) << "second " << second;
        settle(50);
        EXPECT_EQ(l.count(wire::Piece), expected) << "second " << second;
    }
    // The seventh waited six seconds: however far ahead of its time a
    // request is, it is answered.
    EXPECT_EQ(s.snapshot().uploaded, 7 * 16384);
}

// A leecher that asks for many blocks in one write, as libtorrent does of a
// peer it downloads from quickly: every block comes back once, in the order
// asked, also when more is asked than a socket holds and beyond seconds of
// an upload limit.
TEST_F(SessionFixture, EveryBlockOfALongQueueComesBackOnceInOrder)
{
    constexpr qint64 kLimit = 4 * kMiB;
    const TestTorrent t = filmTorrent(8 * kMiB);
    FakePeer seeder(t);
    TorrentSession s(t.infoHash, {}, QString(), folder(), t.meta());
    s.select(0, {});
    s.addPeers({{QStringLiteral("127.0.0.1"), seeder.port()}});
    ASSERT_TRUE(waitUntil([&] { return s.snapshot().complete; }, 60000));

    struct Case
    {
        int blocks;
        qint64 limit; // bytes per second, 0: none
    };
    for (const Case c : {Case{100, 0}, Case{400, 0}, Case{100, kLimit}, Case{400, kLimit}}) {
        SCOPED_TRACE(testing::Message() << c.blocks << " blocks, limit " << c.limit);
        s.setUploadLimit([limit = c.limit] { return limit; });
        const qint64 before = s.snapshot().uploaded;
        std::vector<wire::BlockRequest> asked;
        for (int i = 0; i < c.blocks; ++i)
            asked.push_back({std::uint32_t(i / 16), std::uint32_t(i % 16) * 16384, 16384});

        FakePeer leecher(t);
        leecher.haveAll = false;
        leecher.serveBlocks = false;
        leecher.afterGreeting = [&asked](PeerLink &l) {
            QByteArray out = wire::msg(wire::Interested);
            for (const wire::BlockRequest &r : asked)
                out += wire::requestMsg(r.index, r.begin, r.length);
            l.send(out);
        };
        std::vector<wire::BlockRequest> got;
        int wrongBytes = 0;
        QElapsedTimer clock;
        clock.start();
        qint64 firstMs = -1;
        qint64 lastMs = -1;
        leecher.onMessage = [&](PeerLink &, const QByteArray &m) {
            if (std::uint8_t(m[0]) != wire::Piece)
                return;
            const auto block = wire::parsePiece(QByteArrayView(m).sliced(1));
            ASSERT_TRUE(block);
            got.push_back({block->index, block->begin, std::uint32_t(block->data.size())});
            wrongBytes += block->data != t.payload.mid(qint64(block->index) * t.pieceLength + block->begin, 16384);
            lastMs = clock.elapsed();
            if (firstMs < 0)
                firstMs = lastMs;
        };
        s.addPeers({{QStringLiteral("127.0.0.1"), leecher.port()}});
        EXPECT_TRUE(waitUntil([&] { return got.size() >= asked.size(); }, 60000)) << got.size() << " came";
        settle(300);
        EXPECT_EQ(got.size(), asked.size());
        for (std::size_t i = 0; i < std::min(got.size(), asked.size()); ++i) {
            EXPECT_EQ(got[i].index, asked[i].index) << i;
            EXPECT_EQ(got[i].begin, asked[i].begin) << i;
        }
        EXPECT_EQ(wrongBytes, 0);
        if (c.limit > 0) {
            const qint64 boundMs = qint64(c.blocks) * 16384 * 1000 / c.limit + 1000;
            RecordProperty("paced_ms_" + std::to_string(c.blocks), int(lastMs - firstMs));
            EXPECT_LE(lastMs - firstMs, boundMs);
        }
        EXPECT_TRUE(waitUntil([&] { return s.snapshot().uploaded - before == c.blocks * 16384; }));
    }
}

QByteArray compactPeer(quint16 port)
{
    return QByteArray::fromHex("7f000001") + wire::be(port).right(2);
}

QByteArray trackerReply(std::optional<int> seeders, const QByteArray &peers)
{
    QByteArray body = "d";
    if (seeders)
        body += "8:completei" + QByteArray::number(*seeders) + "e";
    body += "5:peers" + QByteArray::number(peers.size()) + ":" + peers + "e";
    return body;
}

TEST_F(SessionFixture, AnnouncesToTheFirstEightTrackers)
{
    const TestTorrent t = filmTorrent();
    FakePeer peer(t);
    TestHttpServer tracker;
    tracker.setRoute("/t0", TestHttpServer::bytesReply(trackerReply(5, compactPeer(peer.port()))));
    tracker.setRoute("/t1", TestHttpServer::bytesReply(trackerReply(12, {})));
    tracker.setFallback([](const TestHttpServer::Request &) {
        return TestHttpServer::bytesReply(trackerReply(std::nullopt, {}));
    });
    QStringList trackers;
    for (int i = 0; i < 10; ++i)
        trackers.append(tracker.url(QStringLiteral("/t%1").arg(i)).toString());
    trackers.insert(3, QStringLiteral("wss://127.0.0.1:1/announce")); // no client for it: yields nothing
    TorrentSession s(t.infoHash, trackers, QString(), folder(), std::nullopt, {nullptr, true});
    s.start();
    ASSERT_TRUE(waitUntil([&] { return tracker.requests().size() == 7 && s.snapshot().trackerSeeders == 12; }));
    ASSERT_TRUE(waitUntil([&] { return s.snapshot().hasMetadata; }));
    settle();
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(tracker.requestCount(QStringLiteral("/t%1").arg(i)), i < 7 ? 1 : 0) << i;
    const auto query = tracker.requestsFor("/t0").first().query;
    EXPECT_TRUE(query.startsWith("info_hash=")) << query.toStdString();
    EXPECT_TRUE(query.contains("&port=6881&")) << query.toStdString();
    const SessionSnapshot snap = s.snapshot();
    EXPECT_TRUE(snap.announced);
    EXPECT_EQ(snap.knownPeers, 1);
    EXPECT_EQ(snap.peers, 1);
}

TEST_F(SessionFixture, ReannounceAfterTwentyFiveSecondsAloneAndTwoMinutesWithPeers)
{
    auto clock = std::make_shared<ManualSessionClock>();
    const TestTorrent t = filmTorrent();
    FakePeer peer(t);
    TestHttpServer tracker;
    QByteArray peers; // none at first
    tracker.setHandler("/a", [&peers](const TestHttpServer::Request &) {
        return TestHttpServer::bytesReply(trackerReply(1, peers));
    });
    TorrentSession s(t.infoHash, {tracker.url("/a").toString()}, QString(), folder(), t.meta(), {clock, true});
    s.start();
    ASSERT_TRUE(waitUntil([&] { return s.snapshot().announced; }));
    settle();
    clock->advance(25.0);
    s.tickNow();
    settle();
    EXPECT_EQ(tracker.requestCount("/a"), 1);
    clock->advance(0.5);
    peers = compactPeer(peer.port());
    s.tickNow();
    ASSERT_TRUE(waitUntil([&] { return tracker.requestCount("/a") == 2 && s.snapshot().peers == 1; }));
    settle();
    // With a peer connected the next one waits for two minutes.
    clock->advance(119.9);
    s.tickNow();
    settle();
    EXPECT_EQ(tracker.requestCount("/a"), 2);
    clock->advance(0.2);
    s.tickNow();
    EXPECT_TRUE(waitUntil([&] { return tracker.requestCount("/a") == 3; }));
}

TEST_F(SessionFixture, EveryTickReportsItsSnapshotOnTheMainThread)
{
    const TestTorrent t = filmTorrent();
    TorrentSession s(t.infoHash, {}, QStringLiteral("Ticking"), folder(), std::nullopt, {nullptr, true});
    std::vector<SessionSnapshot> viaCallback;
    std::vector<QThread *> threads;
    s.setOnTick([&](const SessionSnapshot &snap) {
        viaCallback.push_back(snap);
        threads.push_back(QThread::currentThread());
    });
    std::vector<SessionSnapshot> viaSignal;
    QObject receiver;
    QObject::connect(&s, &TorrentSession::ticked, &receiver,
                     [&](const SessionSnapshot &snap) { viaSignal.push_back(snap); });
    s.tickNow();
    s.tickNow();
    ASSERT_TRUE(waitUntil([&] { return viaCallback.size() == 2 && viaSignal.size() == 2; }));
    EXPECT_EQ(threads[0], QCoreApplication::instance()->thread());
    EXPECT_EQ(viaCallback[1].name, QStringLiteral("Ticking"));
    EXPECT_FALSE(viaSignal[1].hasMetadata);
    // A stopped session does not tick.
    s.stop(false);
    s.tickNow();
    settle();
    EXPECT_EQ(viaCallback.size(), 2u);
}

TEST_F(SessionFixture, NewSessionOnAnOldFolderStartsFromNothing)
{
    const TestTorrent t = filmTorrent();
    FakePeer seeder(t);
    {
        TorrentSession first(t.infoHash, {}, QString(), folder(), t.meta(), {nullptr, true});
        first.select(0, {2});
        first.addPeers({{QStringLiteral("127.0.0.1"), seeder.port()}});
        ASSERT_TRUE(waitUntil([&] { return first.snapshot().complete; }));
        first.stop(false);
    }
    ASSERT_EQ(QFileInfo(folder() + "/payload.dat").size(), t.payload.size());
    TorrentSession second(t.infoHash, {}, QString(), folder(), t.meta(), {nullptr, true});
    EXPECT_FALSE(second.hasRange(0, 1));
    // The old bytes are still in the file but count for nothing.
    EXPECT_FALSE(second.read(0, 1000));
    EXPECT_EQ(QFileInfo(folder() + "/payload.dat").size(), t.payload.size());
    second.select(0, {});
    second.addPeers({{QStringLiteral("127.0.0.1"), seeder.port()}});
    ASSERT_TRUE(waitUntil([&] { return second.snapshot().complete; }));
    EXPECT_GE(second.snapshot().downloaded, t.payload.size() - 600000);
}

TEST_F(SessionFixture, ExtractRefusesFilesOfThirtyTwoMiB)
{
    const TestTorrent t = TestTorrent::make(QStringLiteral("Big"),
                                            {{QStringLiteral("Big/big.srt"), QByteArray(33554432, 's')},
                                             {QStringLiteral("Big/small.srt"), QByteArray(1000, 't')}},
                                            1024 * 1024);
    FakePeer seeder(t);
    TorrentSession s(t.infoHash, {}, QString(), folder(), t.meta(), {nullptr, true});
    s.select(0, {1});
    s.addPeers({{QStringLiteral("127.0.0.1"), seeder.port()}});
    ASSERT_TRUE(waitUntil([&] { return s.snapshot().complete; }));
    const FileSpan big = *s.fileRange(0);
    EXPECT_TRUE(s.hasRange(big.offset, big.length));
    EXPECT_FALSE(s.extract(0, dir.filePath("big.srt")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("big.srt")));
    ASSERT_TRUE(s.extract(1, dir.filePath("deep/er/small.srt")));
    EXPECT_EQ(QFileInfo(dir.filePath("deep/er/small.srt")).size(), 1000);
}

} // namespace

namespace {

unsigned modeOf(const QString &path)
{
    struct stat info{};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}


// A peer that takes eight requests and drops the rest without a word: nothing
// is dropped and the opening window comes at its pace, not after a request's
// expiry; also when its limiter held back a choke and an unchoke until after
// it took the first requests (it still holds them).
TEST_F(SessionFixture, APeerTakingEightRequestsDeliversTheOpeningAtItsPace)
{
    const TestTorrent t = TestTorrent::make(QStringLiteral("Eight"),
                                            {{QStringLiteral("Eight/film.mkv"), noise(16 * kMiB, 8)}}, 256 * 1024);
    for (const bool staleChoke : {false, true}) {
        SCOPED_TRACE(staleChoke);
        FakePeer peer(t);
        peer.announcedRequests = 8;
        peer.requestRoom = 8;
        peer.burstMs = 20;
        TorrentSession s(t.infoHash, {}, QString(), folder() + QString::number(staleChoke), t.meta());
        s.start();
        s.select(0, {});
        s.addPeers({{QStringLiteral("127.0.0.1"), peer.port()}});
        ASSERT_TRUE(waitUntil([&] { return peer.connections() == 1 && !peer.link().requests().empty(); }));
        if (staleChoke) {
            peer.link().sendMsg(wire::Choke);
            peer.link().sendMsg(wire::Unchoke);
        }
        // Eleven MiB at eight blocks each 20 ms take about 2 s; a dropped
        // request would wait 20 s.
        EXPECT_TRUE(waitUntil([&] { return s.snapshot().streamReady; }, 15000));
        EXPECT_EQ(peer.link().droppedRequests, 0);
        EXPECT_LE(peer.link().mostPending, 8u);
        s.stop(true);
    }
}

} // namespace

// The stream data says what the user watches: the session's folders and its
// payload are the user's alone. An extract on a full disk keeps the file
// that was there rather than leaving it cut.
TEST_F(SessionFixture, StreamDataIsPrivateAndAFullDiskKeepsExtractedFiles)
{
    const TestTorrent t = TestTorrent::make(QStringLiteral("Small"),
                                            {{QStringLiteral("Small/movie.mkv"), QByteArray(70000, 'm')},
                                             {QStringLiteral("Small/movie.srt"), QByteArray(9000, 's')}},
                                            16384);
    FakePeer seeder(t);
    TorrentSession s(t.infoHash, {}, QString(), folder(), t.meta(), {nullptr, true});
    s.select(0, {1});
    s.addPeers({{QStringLiteral("127.0.0.1"), seeder.port()}});
    ASSERT_TRUE(waitUntil([&] { return s.snapshot().complete; }));
    EXPECT_EQ(modeOf(dir.filePath(QStringLiteral("streams"))), 0700u);
    EXPECT_EQ(modeOf(folder()), 0700u);
    EXPECT_EQ(modeOf(QDir(folder()).filePath(QStringLiteral("payload.dat"))), 0600u);

    const QString out = dir.filePath(QStringLiteral("subs/movie.srt"));
    ASSERT_TRUE(s.extract(1, out));
    EXPECT_EQ(modeOf(out), 0600u);
    for (const rlim_t room : {rlim_t(0), rlim_t(4096)}) {
        SCOPED_TRACE(room);
        QFile old(out);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an older subtitle");
        old.close();
        {
            FileSizeLimit limit(room);
            EXPECT_FALSE(s.extract(1, out));
        }
        ASSERT_TRUE(old.open(QIODevice::ReadOnly));
        EXPECT_EQ(old.readAll(), "an older subtitle");
    }
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("subs"))).entryList(QDir::Files | QDir::Hidden), QStringList{"movie.srt"});
}

// Peers that drop what goes beyond their queue without a word (no Fast
// extension) and answer in bursts, as Transmission does on its pulse: one
// says how many requests it takes, the other says nothing (250 is assumed).
// A far seek in pieces of 8 and 16 MiB (more blocks than either takes) comes
// in whole, and no request is ever sent past a peer's room.
TEST_F(SessionFixture, SeekInBigPiecesStaysWithinEveryPeersRoom)
{
    for (const qint64 pieceLength : {8 * kMiB, 16 * kMiB}) {
        SCOPED_TRACE(pieceLength);
        const TestTorrent t = TestTorrent::make(
            QStringLiteral("Big"), {{QStringLiteral("Big/film.mkv"), noise(4 * pieceLength - 12345, 7)}}, pieceLength);
        FakePeer says(t);
        says.announcedRequests = 512;
        says.requestRoom = 512;
        says.burstMs = 40;
        FakePeer silentAboutIt(t);
        silentAboutIt.requestRoom = 250;
        silentAboutIt.burstMs = 25;

        const QString where = dir.filePath(QString::number(pieceLength));
        TorrentSession s(t.infoHash, {}, QString(), where, t.meta());
        s.start();
        s.addPeers({{QStringLiteral("127.0.0.1"), says.port()}, {QStringLiteral("127.0.0.1"), silentAboutIt.port()}});
        s.select(0, {});
        ASSERT_TRUE(waitUntil([&] {
            return says.connections() == 1 && silentAboutIt.connections() == 1 && !says.link().requests().empty()
                && !silentAboutIt.link().requests().empty();
        }));
        // The third piece, far beyond the opening window.
        const qint64 seekTo = 2 * pieceLength + kMiB;
        s.setPlayhead(seekTo);
        ASSERT_TRUE(waitUntil([&] { return s.hasRange(2 * pieceLength, pieceLength); }, 60000));
        EXPECT_EQ(*s.read(2 * pieceLength, pieceLength), t.payload.mid(2 * pieceLength, pieceLength));
        ASSERT_TRUE(waitUntil([&] { return s.snapshot().complete; }, 60000));
        EXPECT_EQ(*s.read(0, t.payload.size()), t.payload);
        for (FakePeer *peer : {&says, &silentAboutIt}) {
            EXPECT_EQ(peer->link().droppedRequests, 0);
            EXPECT_LE(peer->link().mostPending, peer->requestRoom);
        }
        s.stop(true);
    }
}
