// The disk fills up while a film streams: the first verified piece that
// cannot be written ends the fetching, what was stored stays readable, and a
// reader waiting for the rest is let go. A program of its own, since the
// full disk is made with a limit on the size of this process's files.

#include "engine/peer_wire.h"
#include "engine/torrent_session.h"
#include "support/file_size_limit.h"

#include "peer_fixtures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

using namespace varmel;
using namespace varmel::test;

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kPieceLength = 256 * 1024;

TEST(FullDisk, WriteFailureStopsTheFetchAndKeepsWhatIsVerified)
{
    const TestTorrent t = TestTorrent::make(QStringLiteral("Film"),
                                            {{QStringLiteral("Film/movie.mkv"), noise(8 * kMiB + 777, 21)}},
                                            kPieceLength);
    const qint64 pieces = t.pieceCount();
    const qint64 blocks = (t.payload.size() + 16383) / 16384;
    // The disk holds the first 2 MiB; the seeder has those pieces and the
    // last four at first, so that all of them are stored before the disk
    // fills up.
    const qint64 room = 2 * kMiB;
    const qint64 firstPieces = room / kPieceLength;
    std::vector<bool> held(std::size_t(pieces), false);
    for (qint64 p = 0; p < pieces; ++p)
        held[std::size_t(p)] = p < firstPieces || p >= pieces - 4;
    FakePeer seeder(t);
    seeder.haveAll = false;
    seeder.afterGreeting = [&held](PeerLink &l) { l.sendMsg(wire::Bitfield, wire::bitfieldBytes(held)); };

    QTemporaryDir dir;
    TorrentSession s(t.infoHash, {}, QString(), dir.filePath(QStringLiteral("session")), t.meta(), {nullptr, true});
    s.select(0, {});
    s.addPeers({{QStringLiteral("127.0.0.1"), seeder.port()}});
    const auto storedFirst = [&] {
        return s.hasRange(0, room) && s.hasRange((pieces - 4) * kPieceLength, t.payload.size() - (pieces - 4) * kPieceLength);
    };
    ASSERT_TRUE(waitUntil(storedFirst, 30000));
    ASSERT_EQ(s.snapshot().writeError, 0);

    FileSizeLimit full{rlim_t(room)};
    for (qint64 p = firstPieces; p < pieces - 4; ++p)
        seeder.link().sendMsg(wire::Have, wire::be(std::uint32_t(p)));
    ASSERT_TRUE(waitUntil([&] { return s.snapshot().writeError != 0; }, 30000));
    EXPECT_EQ(s.snapshot().writeError, EFBIG);
    EXPECT_FALSE(s.snapshot().complete);

    // Nothing more is asked for: each block was asked once at most, where a
    // write failure taken for a bad piece would ask for the same pieces
    // again and again.
    for (int round = 0; round < 3; ++round) {
        s.tickNow();
        settle(100);
    }
    EXPECT_LE(qint64(seeder.link().requests().size()), blocks);

    // What was stored before stays and reads back whole.
    ASSERT_TRUE(storedFirst());
    EXPECT_EQ(*s.read(0, room), t.payload.left(room));
    const qint64 tail = (pieces - 4) * kPieceLength;
    EXPECT_EQ(*s.read(tail, t.payload.size() - tail), t.payload.mid(tail));
    const TorrentSession::VerifiedRead start = s.readVerified(0, 16384);
    EXPECT_FALSE(start.failed);
    EXPECT_EQ(start.bytes, t.payload.left(16384));
    // A reader waiting past the stored part is told the bytes will not come.
    const TorrentSession::VerifiedRead beyond = s.readVerified(room, 16384);
    EXPECT_TRUE(beyond.failed);
    EXPECT_FALSE(beyond.stopped);
    EXPECT_TRUE(beyond.bytes.isEmpty());
}

} // namespace
