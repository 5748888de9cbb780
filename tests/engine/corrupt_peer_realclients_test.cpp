// A peer that answers every request with corrupt blocks, next to a real
// libtorrent seeder on 127.0.0.1: the stream still completes, and the corrupt
// peer is disconnected and never tried again.

#include "engine/session_clock.h"
#include "engine/torrent_session.h"
#include "support/required_tools.h"

#include "interop_fixtures.h"

#include <gtest/gtest.h>

using namespace varmel;
using namespace varmel::test;

namespace {

TEST(CorruptPeer, StreamCompletesFromTheGoodSeederAndTheCorruptPeerIsBanned)
{
    VARMEL_NEED(haveLibtorrentPython(), "python3-libtorrent");
    InteropTorrent fx;
    const quint16 seedPort = freeLoopbackPort();
    ChildProcess seeder(kDebianPython, {scriptPath("lt_peer.py"), QStringLiteral("seed"), fx.torrentFile, fx.dataDir,
                                        QString::number(seedPort)});
    ASSERT_TRUE(seeder.waitForLine("SEEDING")) << seeder.output().toStdString();

    FakePeer corrupt(fx.torrent);
    int corrupted = 0;
    corrupt.tamperBlock = [&corrupted](std::uint32_t, std::uint32_t, QByteArray block) {
        ++corrupted;
        block[block.size() / 2] = char(block[block.size() / 2] ^ 0x20);
        return block;
    };

    // The clock moves only when the test says, so that the back-off before
    // a closed peer is tried again can be passed at once.
    const auto clock = std::make_shared<ManualSessionClock>();
    QTemporaryDir home;
    TorrentSession session(fx.torrent.infoHash, {}, QString(), home.filePath(QStringLiteral("session")),
                           fx.torrent.meta(), {clock, true});
    session.select(0, {});
    // The corrupt peer first: it is asked for the first pieces.
    session.addPeers({{QStringLiteral("127.0.0.1"), corrupt.port()}});
    ASSERT_TRUE(waitUntil([&] { return corrupt.connections() == 1 && !corrupt.link().requests().empty(); }));
    session.addPeers({{QStringLiteral("127.0.0.1"), seedPort}});

    ASSERT_TRUE(waitUntil([&] { return session.snapshot().complete; }, 60000)) << seeder.output().toStdString();
    const FileSpan movie = *session.fileRange(0);
    const auto bytes = session.read(movie.offset, movie.length);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(sha256(*bytes), sha256(fx.movie));

    EXPECT_GT(corrupted, 0);
    ASSERT_TRUE(waitUntil([&] { return corrupt.link().disconnected; }));
    EXPECT_EQ(session.snapshot().bannedPeers, 1);
    // Past every reconnect delay: a closed peer would be connected again
    // here, a banned one is not.
    for (int round = 0; round < 5; ++round) {
        clock->advance(10.0);
        session.tickNow();
        settle(100);
    }
    EXPECT_EQ(corrupt.connections(), 1);
    EXPECT_EQ(session.snapshot().bannedPeers, 1);
}

} // namespace
