// The data side of a session driven directly on the test thread: connections
// without sockets, a manual clock, no network.

#include "engine/peer_conn.h"
#include "engine/peer_wire.h"
#include "engine/session_core.h"
#include "engine/torrent_session.h"

#include "peer_fixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

using namespace varmel;
using namespace varmel::test;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

std::vector<QByteArray> framesOf(const QByteArray &stream)
{
    std::vector<QByteArray> out;
    QByteArrayView rest(stream);
    for (;;) {
        const wire::Frame f = wire::nextFrame(rest);
        if (f.kind != wire::Frame::Message && f.kind != wire::Frame::KeepAlive)
            break;
        if (f.kind == wire::Frame::Message)
            out.push_back(f.payload.toByteArray());
        rest = rest.sliced(f.consumed);
    }
    return out;
}

// Metadata without a payload behind it, for order and range rules.
TorrentMeta syntheticMeta(const QList<qint64> &sizes, qint64 pieceLength)
{
    TorrentMeta m;
    m.name = QStringLiteral("Synthetic");
    m.pieceLength = pieceLength;
    qint64 total = 0;
    for (int i = 0; i < sizes.size(); ++i) {
        m.files.append({QStringLiteral("Synthetic/f%1").arg(i), sizes[i]});
        m.offsets.append(total);
        total += sizes[i];
    }
    m.total = total;
    for (qint64 p = 0; p < (total + pieceLength - 1) / pieceLength; ++p)
        m.hashes.append(QByteArray(20, '\0'));
    return m;
}

struct Rig
{
    QTemporaryDir dir;
    std::shared_ptr<ManualSessionClock> clock = std::make_shared<ManualSessionClock>();
    std::unique_ptr<SessionCore> core;
    std::map<PeerConn *, QByteArray> sent;

    explicit Rig(const QByteArray &infoHash)
    {
        core = std::make_unique<SessionCore>(
            nullptr, SessionCore::Params{infoHash, makePeerId(), dir.filePath("s"), {}, QString(), clock, true});
    }
    PeerConn *addPeer(qint64 piecesHeld = 0)
    {
        auto *p = new PeerConn(core.get(), QStringLiteral("127.0.0.1"), 1);
        p->onUnconnectedSend = [this, p](const QByteArray &b) { sent[p] += b; };
        p->handshaken = p->gotHandshake = true;
        p->sentInterested = true;
        p->choked = false;
        p->bits = wire::bitfieldBytes(std::vector<bool>(std::size_t(piecesHeld), true));
        core->peers.push_back(p);
        return p;
    }
    // A peer holding only the given pieces of a torrent of pieceCount pieces.
    PeerConn *addPeerWith(std::initializer_list<qint64> held, qint64 pieceCount)
    {
        PeerConn *p = addPeer();
        std::vector<bool> flags(std::size_t(pieceCount), false);
        for (qint64 index : held)
            flags[std::size_t(index)] = true;
        p->bits = wire::bitfieldBytes(flags);
        return p;
    }
    std::vector<QByteArray> messages(PeerConn *p) { return framesOf(sent[p]); }
    std::vector<wire::BlockRequest> requests(PeerConn *p)
    {
        std::vector<wire::BlockRequest> out;
        for (const QByteArray &m : messages(p))
            if (std::uint8_t(m[0]) == wire::Request)
                out.push_back(*wire::parseRequest(QByteArrayView(m).sliced(1)));
        return out;
    }
    std::vector<qint64> metadataRequests(PeerConn *p)
    {
        PeerLink link;
        for (const QByteArray &m : messages(p))
            link.messages.append(m);
        return link.metadataRequests();
    }
};

// Three pieces of 64 KiB, the last one 20,000 bytes (blocks of 16,384 and 3,616).
TestTorrent smallTorrent()
{
    return TestTorrent::make(QStringLiteral("S"), {{QStringLiteral("S/a.mkv"), noise(2 * 65536 + 20000, 9)}}, 65536);
}

TEST(SessionPieces, BlockAcceptanceRules)
{
    const TestTorrent t = smallTorrent();
    struct Case
    {
        const char *name;
        std::uint32_t index;
        std::uint32_t begin;
        qint64 length;
        bool requested;
        bool accepted;
    };
    const Case cases[] = {
        {"whole block", 0, 0, 16384, true, true},
        {"one byte short in the middle", 0, 16384, 16383, true, false},
        {"one byte long", 0, 16384, 16385, true, false},
        {"last block of the last piece at its length", 2, 16384, 3616, true, true},
        {"last block of the last piece at full length", 2, 16384, 16384, true, false},
        {"begin not on a block", 0, 100, 16384, true, false},
        {"block number beyond the piece", 2, 32768, 16384, true, false},
        {"piece index beyond the torrent", 3, 0, 16384, true, false},
        {"largest index", 0xFFFFFFFFu, 0, 16384, true, false},
        {"never requested", 0, 0, 16384, false, false},
    };
    for (const Case &c : cases) {
        Rig rig(t.infoHash);
        rig.core->setMeta(t.meta(), false);
        rig.core->select(0, {});
        PeerConn *peer = rig.addPeer(t.pieceCount());
        if (c.requested)
            rig.core->pump(peer);
        const QByteArray data = t.payload.mid(qint64(c.index) * t.pieceLength + c.begin, c.length).leftJustified(c.length, 'x');
        rig.core->receiveBlock(peer, c.index, c.begin, data);
        EXPECT_EQ(rig.core->downloaded, c.accepted ? c.length : 0) << c.name;
        if (!c.requested) {
            EXPECT_TRUE(rig.core->pieces.empty()) << c.name; // no buffer for unasked blocks
        }
    }
}

TEST(SessionPieces, VerifiedPieceIsWrittenAnnouncedAndReadable)
{
    const TestTorrent t = smallTorrent();
    Rig rig(t.infoHash);
    rig.core->setMeta(t.meta(), false);
    rig.core->select(0, {});
    PeerConn *seeder = rig.addPeer(t.pieceCount());
    PeerConn *other = rig.addPeer(0);
    rig.core->pump(seeder);
    for (int b = 0; b < 4; ++b)
        rig.core->receiveBlock(seeder, 0, b * 16384, t.payload.mid(b * 16384, 16384));
    EXPECT_TRUE(rig.core->have[0]);
    EXPECT_TRUE(rig.core->hasRange(0, 65536));
    EXPECT_EQ(*rig.core->read(0, 65536), t.piece(0));
    EXPECT_EQ(*rig.core->haveBitfieldBytes(), QByteArray::fromHex("80"));
    int haves = 0;
    for (const QByteArray &m : rig.messages(other))
        haves += m == QByteArray(1, char(wire::Have)) + wire::be(0);
    EXPECT_EQ(haves, 1);
    EXPECT_TRUE(rig.core->pieces.empty() || !rig.core->pieces.count(0));
}

TEST(SessionPieces, CorruptPieceIsDroppedAndAskedAgain)
{
    const TestTorrent t = smallTorrent();
    Rig rig(t.infoHash);
    rig.core->setMeta(t.meta(), false);
    rig.core->select(0, {});
    PeerConn *peer = rig.addPeer(t.pieceCount());
    rig.core->pump(peer);
    rig.sent[peer].clear();
    for (int b = 0; b < 4; ++b) {
        QByteArray block = t.payload.mid(b * 16384, 16384);
        if (b == 2)
            block[5] = char(block[5] ^ 0x55);
        rig.core->receiveBlock(peer, 0, b * 16384, block);
    }
    EXPECT_FALSE(rig.core->have[0]);
    EXPECT_FALSE(rig.core->hasRange(0, 1));
    // Nothing of the bad piece went to the file, and unverified bytes are
    // never read back.
    EXPECT_FALSE(rig.core->read(0, 16));
    QFile file(rig.dir.filePath("s/payload.dat"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.read(65536), QByteArray(65536, '\0'));
    int again = 0;
    for (const auto &r : rig.requests(peer))
        again += r.index == 0;
    EXPECT_EQ(again, 4);
}

TEST(SessionPieces, PieceThatCannotBeStoredIsNotVerified)
{
    // A data file whose writes fail (a full disk), and no data file at all
    // (a file stands where the session folder should be).
    const TestTorrent t = smallTorrent();
    for (const bool fileOpens : {true, false}) {
        SCOPED_TRACE(fileOpens ? "writes fail" : "no data file");
        Rig rig(t.infoHash);
        const QString folder = rig.dir.filePath("s");
        if (fileOpens) {
            ASSERT_TRUE(QDir().mkpath(folder));
            ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), folder + "/payload.dat"));
        } else {
            QFile blocker(folder);
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        }
        rig.core->setMeta(t.meta(), false);
        ASSERT_EQ(rig.core->handle.isOpen(), fileOpens);
        rig.core->select(0, {});
        PeerConn *seeder = rig.addPeer(t.pieceCount());
        PeerConn *other = rig.addPeer(0);
        rig.core->pump(seeder);
        if (!fileOpens) {
            // Nothing fetched could be kept: nothing is asked for.
            EXPECT_TRUE(rig.requests(seeder).empty());
            continue;
        }
        ASSERT_EQ(rig.requests(seeder).size(), 10u);
        for (int b = 0; b < 4; ++b)
            rig.core->receiveBlock(seeder, 0, b * 16384, t.payload.mid(b * 16384, 16384));
        EXPECT_FALSE(rig.core->have[0]);
        EXPECT_FALSE(rig.core->hasRange(0, 1));
        EXPECT_FALSE(rig.core->haveBitfieldBytes());
        EXPECT_TRUE(rig.messages(other).empty()); // no "have"
        // The piece is wanted again.
        int again = 0;
        for (const auto &r : rig.requests(seeder))
            again += r.index == 0;
        EXPECT_EQ(again, 8);
    }
}

TEST(SessionPieces, SecondCopyChangesNothingButRunsThePump)
{
    const TestTorrent t = TestTorrent::make(QStringLiteral("S"), {{QStringLiteral("S/a.mkv"), noise(5 * 65536, 4)}}, 65536);
    Rig rig(t.infoHash);
    rig.core->setMeta(t.meta(), false);
    rig.core->select(0, {});
    PeerConn *a = rig.addPeer(t.pieceCount());
    rig.core->pump(a); // ten blocks from a
    rig.clock->advance(15.0);
    PeerConn *b = rig.addPeer(t.pieceCount());
    rig.core->pump(b); // outstanding 15 s: asked again from b
    ASSERT_EQ(rig.requests(b).size(), 10u);
    rig.core->receiveBlock(a, 0, 0, t.payload.left(16384));
    EXPECT_EQ(rig.core->downloaded, 16384);
    rig.sent[b].clear();
    rig.core->receiveBlock(b, 0, 0, t.payload.left(16384));
    EXPECT_EQ(rig.core->downloaded, 16384);
    // b's slot freed by the copy is used for the next block.
    EXPECT_EQ(rig.requests(b).size(), 1u);
}

TEST(SessionPieces, LateCopyOfAVerifiedPieceFreesTheSlot)
{
    const TestTorrent t = TestTorrent::make(QStringLiteral("S"), {{QStringLiteral("S/a.mkv"), noise(5 * 65536, 4)}}, 65536);
    Rig rig(t.infoHash);
    rig.core->setMeta(t.meta(), false);
    rig.core->select(0, {});
    PeerConn *a = rig.addPeer(t.pieceCount());
    rig.core->pump(a);
    rig.clock->advance(15.0);
    PeerConn *b = rig.addPeer(t.pieceCount());
    rig.core->pump(b); // the same ten blocks, asked again
    for (int blk = 0; blk < 4; ++blk)
        rig.core->receiveBlock(a, 0, blk * 16384, t.payload.mid(blk * 16384, 16384));
    ASSERT_TRUE(rig.core->have[0]);
    // b's requests for piece 0 are not needed any more.
    for (const BlockKey &key : b->inflight)
        EXPECT_NE(key.piece, 0u);
    rig.core->receiveBlock(b, 0, 0, t.payload.left(16384)); // the late copy
    EXPECT_EQ(rig.core->downloaded, 4 * 16384);
}

TEST(SessionMetadata, UnansweredPieceIsAskedAgainAfterEightSeconds)
{
    Rig rig(QByteArray(20, 'h'));
    PeerConn *a = rig.addPeer();
    PeerConn *b = rig.addPeer();
    a->utMetadata = 2;
    a->metadataSize = 40000; // three pieces
    b->utMetadata = 5;
    rig.core->requestMetadata(a);
    rig.core->requestMetadata(b);
    rig.core->requestMetadata(b);
    rig.core->requestMetadata(b);
    EXPECT_EQ(rig.metadataRequests(a), std::vector<qint64>{0});
    EXPECT_EQ(rig.metadataRequests(b), (std::vector<qint64>{1, 2}));
    rig.clock->advance(8.0);
    rig.core->tick();
    EXPECT_EQ(rig.metadataRequests(a), std::vector<qint64>{0});
    rig.clock->advance(0.5);
    rig.core->tick(); // a first, in list order
    EXPECT_EQ(rig.metadataRequests(a), (std::vector<qint64>{0, 0}));
    EXPECT_EQ(rig.metadataRequests(b), (std::vector<qint64>{1, 2, 1}));
}

TEST(SessionPieces, RequestsExpireAndChokeGivesThemBack)
{
    const TestTorrent t = smallTorrent();
    Rig rig(t.infoHash);
    rig.core->setMeta(t.meta(), false);
    rig.core->select(0, {});
    PeerConn *a = rig.addPeer(t.pieceCount());
    rig.core->pump(a);
    EXPECT_EQ(rig.core->reqTime.size(), 10u);
    // A choke hands a's blocks to others at once.
    PeerConn *b = rig.addPeer(t.pieceCount());
    a->receiveBytes(wire::msg(wire::Choke));
    EXPECT_TRUE(a->inflight.empty());
    rig.core->pump(b);
    EXPECT_EQ(rig.requests(b).size(), 10u);
    // At twenty seconds b's requests still stand; just after, the tick
    // forgets them.
    const Seconds askedAt = rig.clock->now();
    rig.clock->advance(20.0);
    rig.core->tick();
    EXPECT_EQ(b->inflight.size(), 10u);
    for (const auto &[key, when] : rig.core->reqTime)
        EXPECT_EQ(when, askedAt);
    rig.clock->advance(0.5);
    rig.core->tick();
    // The tick's own pump asked b again at once.
    EXPECT_EQ(b->inflight.size(), 10u);
    for (const auto &[key, when] : rig.core->reqTime)
        EXPECT_EQ(when, rig.clock->now());
}

TEST(SessionPieces, FirstPumpAsksTheFirstTenBlocksOnly)
{
    Rig rig(QByteArray(20, 'h'));
    rig.core->setMeta(syntheticMeta({24 * kMiB, 5 * kMiB}, 256 * 1024), false);
    rig.core->select(0, {});
    EXPECT_EQ(std::count(rig.core->wanted.begin(), rig.core->wanted.end(), true), 96);
    EXPECT_TRUE(rig.core->wanted[95]);
    EXPECT_FALSE(rig.core->wanted[96]);
    PeerConn *peer = rig.addPeer(116);
    rig.core->pump(peer);
    const auto reqs = rig.requests(peer);
    ASSERT_EQ(reqs.size(), 10u);
    for (std::uint32_t i = 0; i < 10; ++i) {
        EXPECT_EQ(reqs[i].index, 0u);
        EXPECT_EQ(reqs[i].begin, i * 16384);
    }
}

TEST(SessionPieces, PlayheadIgnoresTheTailOfLongFiles)
{
    struct Case
    {
        const char *name;
        qint64 fileSize;
        qint64 position;
        qint64 expectedPlayhead;
    };
    const Case cases[] = {
        {"inside the last 3 MiB of 100 MiB", 100 * kMiB, 100 * kMiB - 3 * kMiB + 10, 0},
        {"first byte of the tail of 100 MiB", 100 * kMiB, 97 * kMiB, 0},
        {"just before the tail of 100 MiB", 100 * kMiB, 97 * kMiB - 1, 97 * kMiB - 1},
        {"inside the last 3 MiB of exactly 6 MiB", 6 * kMiB, 5 * kMiB, 5 * kMiB},
        {"inside the last 3 MiB of 6 MiB and one byte", 6 * kMiB + 1, 5 * kMiB, 0},
        {"inside the last 3 MiB of 5 MiB", 5 * kMiB, 4 * kMiB, 4 * kMiB},
        {"beyond the end of 5 MiB: clamped", 5 * kMiB, 50 * kMiB, 5 * kMiB - 1},
        {"negative: clamped to 0", 5 * kMiB, -5, 0},
    };
    for (const Case &c : cases) {
        Rig rig(QByteArray(20, 'h'));
        rig.core->setMeta(syntheticMeta({c.fileSize}, kMiB), false);
        rig.core->select(0, {});
        const auto before = rig.core->order;
        rig.core->setPlayhead(c.position);
        EXPECT_EQ(rig.core->stream->playhead, c.expectedPlayhead) << c.name;
        if (c.expectedPlayhead == 0) {
            EXPECT_EQ(rig.core->order, before) << c.name;
        }
    }
}

TEST(SessionPieces, RangesAndFileSpans)
{
    Rig rig(QByteArray(20, 'h'));
    rig.core->setMeta(syntheticMeta({100000, 50000}, 32768), false);
    rig.core->have[0] = rig.core->have[1] = true;
    struct Case
    {
        qint64 abs;
        qint64 length;
        bool expected;
    };
    const Case cases[] = {
        {0, 65536, true},   // ends exactly at a piece boundary
        {0, 65537, false},  // touches piece 2
        {32768, 32768, true},
        {0, 0, false},
        {-1, 10, false},
        {150000, 1, false}, // beyond the payload
        {100, 0x7FFFFFFFFFFFFFFFLL, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(rig.core->hasRange(c.abs, c.length), c.expected) << c.abs << "+" << c.length;
    EXPECT_EQ(rig.core->fileRange(1), (FileSpan{100000, 50000}));
    EXPECT_FALSE(rig.core->fileRange(2));
    EXPECT_FALSE(rig.core->fileRange(-1));
}

// An info dictionary of exactly `size` bytes.
TestTorrent torrentWithInfoSize(qint64 size)
{
    const QList<std::pair<QString, QByteArray>> files{{QStringLiteral("N/a.mkv"), noise(40000, 3)}};
    const qint64 base = TestTorrent::make(QStringLiteral("N"), files, 16384).infoRaw.size();
    const QString name(int(size - base + 1), QChar('n'));
    // The name's length digits grow with it; settle in two steps.
    TestTorrent t = TestTorrent::make(name, files, 16384);
    return TestTorrent::make(QString(int(name.size() - (t.infoRaw.size() - size)), QChar('n')), files, 16384);
}

QByteArray extHandshake(int utId, qint64 size)
{
    return wire::msg(wire::Extended, QByteArray(1, '\0') + "d1:md11:ut_metadatai" + QByteArray::number(utId)
                                         + "ee13:metadata_sizei" + QByteArray::number(size) + "ee");
}

QByteArray metadataData(qint64 piece, const QByteArray &bytes)
{
    return wire::msg(wire::Extended, QByteArray(1, char(wire::kOurUtMetadataId)) + "d8:msg_typei1e5:piecei"
                                         + QByteArray::number(piece) + "ee" + bytes);
}

TEST(SessionMetadata, AssemblesTwoPiecesOf31235Bytes)
{
    const TestTorrent t = torrentWithInfoSize(31235);
    ASSERT_EQ(t.infoRaw.size(), 31235);
    Rig rig(t.infoHash);
    PeerConn *peer = rig.addPeer();
    peer->sentInterested = false;
    peer->receiveBytes(extHandshake(3, 31235));
    auto msgs = rig.messages(peer);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0], QByteArray(1, char(wire::Extended)) + QByteArray(1, char(3)) + "d8:msg_typei0e5:piecei0ee");
    peer->receiveBytes(metadataData(0, t.infoRaw.left(16384)));
    EXPECT_EQ(rig.metadataRequests(peer), (std::vector<qint64>{0, 1}));
    peer->receiveBytes(metadataData(1, t.infoRaw.mid(16384)));
    ASSERT_TRUE(rig.core->meta);
    EXPECT_EQ(rig.core->meta->files.size(), 1);
    EXPECT_EQ(rig.messages(peer).back(), QByteArray(1, char(wire::Interested)));
    // A request for our metadata is rejected naming the same piece.
    peer->receiveBytes(wire::msg(wire::Extended, QByteArray(1, char(1)) + "d8:msg_typei0e5:piecei7ee"));
    EXPECT_EQ(rig.messages(peer).back(), QByteArray(1, char(wire::Extended)) + QByteArray(1, char(3)) + "d8:msg_typei2e5:piecei7ee");
}

TEST(SessionMetadata, OneByteShortSetIsDiscardedAndAskedAgain)
{
    const TestTorrent t = torrentWithInfoSize(31235);
    Rig rig(t.infoHash);
    PeerConn *peer = rig.addPeer();
    peer->receiveBytes(extHandshake(3, 31235));
    peer->receiveBytes(metadataData(0, t.infoRaw.left(16384)));
    peer->receiveBytes(metadataData(1, t.infoRaw.mid(16384).chopped(1)));
    EXPECT_FALSE(rig.core->meta);
    EXPECT_TRUE(rig.core->metaPieces.empty());
    rig.core->tick();
    EXPECT_EQ(rig.metadataRequests(peer), (std::vector<qint64>{0, 1, 0, 1}));
    peer->receiveBytes(metadataData(0, t.infoRaw.left(16384)));
    peer->receiveBytes(metadataData(1, t.infoRaw.mid(16384)));
    EXPECT_TRUE(rig.core->meta);
}

TEST(SessionMetadata, SizeLimitsAndOutOfRangePieces)
{
    const TestTorrent t = torrentWithInfoSize(31235);
    {
        Rig rig(t.infoHash);
        PeerConn *peer = rig.addPeer();
        peer->receiveBytes(extHandshake(3, 8388608));
        EXPECT_TRUE(rig.messages(peer).empty());
        EXPECT_EQ(rig.core->metaSize, 0);
        peer->receiveBytes(extHandshake(3, -5));
        peer->receiveBytes(extHandshake(300, 31235)); // an id that does not fit a byte
        EXPECT_TRUE(rig.messages(peer).empty());
        peer->receiveBytes(extHandshake(3, 8388607));
        EXPECT_EQ(rig.metadataRequests(peer), std::vector<qint64>{0});
    }
    Rig rig(t.infoHash);
    PeerConn *peer = rig.addPeer();
    peer->receiveBytes(extHandshake(3, 31235));
    peer->receiveBytes(metadataData(5, QByteArray(100, 'x')));
    peer->receiveBytes(metadataData(-1, QByteArray(100, 'x')));
    peer->receiveBytes(metadataData(0, t.infoRaw.left(16384) + "extra"));
    EXPECT_TRUE(rig.core->metaPieces.empty());
    peer->receiveBytes(metadataData(0, t.infoRaw.left(16384)));
    peer->receiveBytes(metadataData(1, t.infoRaw.mid(16384)));
    EXPECT_TRUE(rig.core->meta);
}

TEST(SessionMetadata, LyingSizeDoesNotBlockHonestPeers)
{
    const TestTorrent t = torrentWithInfoSize(31235);
    Rig rig(t.infoHash);
    PeerConn *liar = rig.addPeer();
    PeerConn *honest = rig.addPeer();
    liar->receiveBytes(extHandshake(3, 100));
    honest->receiveBytes(extHandshake(4, 31235));
    EXPECT_EQ(rig.core->metaSize, 100);
    EXPECT_TRUE(rig.metadataRequests(honest).empty()); // piece 0 is already asked of the liar
    liar->receiveBytes(metadataData(0, QByteArray(100, 'L')));
    EXPECT_EQ(rig.core->metaSize, 0);
    rig.core->tick();
    EXPECT_EQ(rig.core->metaSize, 31235);
    EXPECT_EQ(rig.metadataRequests(honest), std::vector<qint64>{0});
    honest->receiveBytes(metadataData(0, t.infoRaw.left(16384)));
    liar->receiveBytes(metadataData(1, QByteArray(14851, 'L'))); // ignored: it failed once
    honest->receiveBytes(metadataData(1, t.infoRaw.mid(16384)));
    EXPECT_TRUE(rig.core->meta);
}

TEST(SessionUpload, NothingIsServedWithoutMetadataOrVerifiedPiece)
{
    const TestTorrent t = smallTorrent();
    Rig rig(t.infoHash);
    PeerConn *peer = rig.addPeer();
    peer->unchokedThem = true;
    rig.core->serve(peer, 0, 0, 16384);
    rig.core->setMeta(t.meta(), false);
    rig.core->serve(peer, 0, 0, 16384);
    EXPECT_TRUE(rig.messages(peer).empty());
    EXPECT_EQ(rig.core->uploaded, 0);
}

TEST(SessionPeers, KnownAddressesAreBounded)
{
    Rig rig(QByteArray(20, 'h'));
    QList<PeerAddr> addrs;
    for (int i = 0; i < session_limits::kMaxKnownAddrs + 50; ++i)
        addrs.append({QStringLiteral("10.%1.%2.%3").arg(i >> 16).arg((i >> 8) & 255).arg(i & 255), 0});
    rig.core->addPeers(addrs);
    rig.core->addPeers(addrs);
    EXPECT_EQ(rig.core->knownAddrs.size(), session_limits::kMaxKnownAddrs);
    EXPECT_TRUE(rig.core->peers.empty()); // port 0: never connected
    EXPECT_TRUE(rig.core->pendingAddrs.empty());
}

} // namespace

namespace {

// Requests of a peer for one piece only.
std::vector<wire::BlockRequest> requestsFor(const std::vector<wire::BlockRequest> &all, std::uint32_t index)
{
    std::vector<wire::BlockRequest> out;
    for (const wire::BlockRequest &r : all)
        if (r.index == index)
            out.push_back(r);
    return out;
}

TEST(SessionAssembly, HalfDonePiecesThatNoPeerHasGiveUpTheBound)
{
    // Each peer delivers part of a piece and leaves; the buffers left fill
    // the assembly bound, and the next peer has other pieces.
    struct Case
    {
        const char *what;
        qint64 pieceLength;
        std::vector<std::uint32_t> abandoned; // one leaving peer each
    };
    const Case cases[] = {
        {"two leaving peers, 16 MiB pieces", 16 * kMiB, {0, 1}},
        {"one leaving peer, 32 MiB pieces", 32 * kMiB, {1}},
    };
    for (const Case &c : cases) {
        Rig rig(QByteArray(20, 'h'));
        rig.core->setMeta(syntheticMeta({10 * c.pieceLength}, c.pieceLength), false);
        rig.core->select(0, {});
        for (std::uint32_t index : c.abandoned) {
            PeerConn *leaving = rig.addPeerWith({index}, 10);
            rig.core->pump(leaving);
            for (std::uint32_t b = 0; b < 5; ++b)
                rig.core->receiveBlock(leaving, index, b * 16384, QByteArray(16384, 'x'));
            leaving->close();
        }
        ASSERT_EQ(rig.core->assemblyBytes, session_limits::kMaxAssemblyBytes) << c.what;

        rig.clock->advance(1.5);
        PeerConn *next = rig.addPeerWith({2, 3, 4}, 10);
        rig.core->pump(next);
        const auto asked = rig.requests(next);
        EXPECT_EQ(asked.size(), 10u) << c.what;
        EXPECT_EQ(requestsFor(asked, 2).size(), 10u) << c.what;
        for (std::uint32_t index : c.abandoned)
            EXPECT_EQ(rig.core->pieces.count(index), 0u) << c.what;
        EXPECT_LE(rig.core->assemblyBytes, session_limits::kMaxAssemblyBytes) << c.what;
    }
}

TEST(SessionAssembly, HalfDonePieceIsKeptWhileAConnectedPeerHasIt)
{
    Rig rig(QByteArray(20, 'h'));
    rig.core->setMeta(syntheticMeta({10 * 32 * kMiB}, 32 * kMiB), false);
    rig.core->select(0, {});
    PeerConn *slow = rig.addPeerWith({1}, 10);
    rig.core->pump(slow);
    for (std::uint32_t b = 0; b < 10; ++b)
        rig.core->receiveBlock(slow, 1, b * 16384, QByteArray(16384, 'x'));
    // It chokes: nothing outstanding, but it may unchoke and finish the piece.
    slow->receiveBytes(wire::msg(wire::Choke));
    ASSERT_TRUE(slow->inflight.empty());
    PeerConn *other = rig.addPeerWith({2}, 10);
    rig.core->pump(other);
    rig.core->tick();
    EXPECT_EQ(rig.core->pieces.count(1), 1u);
    EXPECT_TRUE(rig.requests(other).empty()) << "the bound holds for pieces outside the windows";
    // Once it has left, the buffer goes at the next tick.
    slow->close();
    rig.core->tick();
    EXPECT_EQ(rig.core->pieces.count(1), 0u);
    EXPECT_EQ(requestsFor(rig.requests(other), 2).size(), 10u);
}

TEST(SessionAssembly, WindowAndTailPiecesStartWhileTheBoundIsFull)
{
    // 32 MiB pieces: piece 2, started first by a peer holding nothing
    // better, fills the bound alone. Piece 0 holds the opening window and
    // piece 4 the tail.
    Rig rig(QByteArray(20, 'h'));
    rig.core->setMeta(syntheticMeta({5 * 32 * kMiB}, 32 * kMiB), false);
    rig.core->select(0, {});
    PeerConn *lower = rig.addPeerWith({2}, 5);
    rig.core->pump(lower);
    ASSERT_EQ(rig.requests(lower).size(), 10u);
    ASSERT_EQ(rig.core->assemblyBytes, session_limits::kMaxAssemblyBytes);

    const std::pair<std::uint32_t, std::size_t> cases[] = {{0, 10}, {4, 10}, {3, 0}};
    for (const auto &[index, expected] : cases) {
        PeerConn *peer = rig.addPeerWith({qint64(index)}, 5);
        rig.core->pump(peer);
        EXPECT_EQ(requestsFor(rig.requests(peer), index).size(), expected) << "piece " << index;
    }
    EXPECT_EQ(rig.core->pieces.count(2), 1u) << "the piece being fetched keeps its buffer";
}

TEST(SessionHurry, OverdueWindowBlocksAreAskedOfASecondPeer)
{
    // 256 KiB pieces of 16 blocks; the opening window is pieces 0 to 31.
    Rig rig(QByteArray(20, 'h'));
    rig.core->setMeta(syntheticMeta({24 * kMiB}, 256 * 1024), false);
    rig.core->select(0, {});
    PeerConn *silent = rig.addPeer(96);
    rig.core->pump(silent);
    ASSERT_EQ(requestsFor(rig.requests(silent), 0).size(), 10u);

    rig.clock->advance(1.5);
    PeerConn *good = rig.addPeer(96);
    rig.core->pump(good);
    // Blocks 0 to 9 are outstanding at the silent peer and not overdue yet.
    for (const wire::BlockRequest &r : rig.requests(good))
        EXPECT_FALSE(r.index == 0 && r.begin < 10 * 16384);

    // Two seconds after the first requests (no block time known for the
    // silent peer), the good peer's next free slot goes to block 0.
    rig.clock->advance(0.6);
    rig.sent[good].clear();
    rig.core->receiveBlock(good, 0, 10 * 16384, QByteArray(16384, 'x'));
    const auto again = rig.requests(good);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].index, 0u);
    EXPECT_EQ(again[0].begin, 0u);

    // Whichever copy comes first is taken; the other is a late copy.
    rig.core->receiveBlock(good, 0, 0, QByteArray(16384, 'x'));
    EXPECT_EQ(rig.core->downloaded, 2 * 16384);
    rig.core->receiveBlock(silent, 0, 0, QByteArray(16384, 'y'));
    EXPECT_EQ(rig.core->downloaded, 2 * 16384);
    EXPECT_EQ(silent->inflight.count(BlockKey{0, 0}), 0u);
}

TEST(SessionHurry, ASecondPeerIsAskedSoonerWhenTheFirstWasFast)
{
    Rig rig(QByteArray(20, 'h'));
    rig.core->setMeta(syntheticMeta({24 * kMiB}, 256 * 1024), false);
    rig.core->select(0, {});
    PeerConn *first = rig.addPeer(96);
    rig.core->pump(first);
    // Its blocks came back in 10 ms each: a round trip that short makes a
    // block overdue at the lower bound of half a second.
    rig.clock->advance(0.01);
    for (std::uint32_t b = 0; b < 5; ++b)
        rig.core->receiveBlock(first, 0, b * 16384, QByteArray(16384, 'x'));
    ASSERT_TRUE(first->medianBlockTime().has_value());
    // It asked for blocks 10 to 14 right after; then it goes silent.
    PeerConn *second = rig.addPeer(96);
    rig.clock->advance(0.4);
    rig.core->pump(second);
    for (const wire::BlockRequest &r : requestsFor(rig.requests(second), 0))
        EXPECT_EQ(r.begin, 15u * 16384) << "only the block nobody was asked; none overdue before half a second";
    // Blocks 10 to 14 were asked once its round trip was known; blocks 5 to
    // 9 before, so they wait the full two seconds.
    rig.clock->advance(0.2);
    PeerConn *third = rig.addPeer(96);
    rig.core->pump(third);
    const auto hurried = requestsFor(rig.requests(third), 0);
    ASSERT_EQ(hurried.size(), 5u);
    EXPECT_EQ(hurried.front().begin, 10u * 16384);
}

TEST(SessionHurry, BlocksOutsideTheWindowsWaitFifteenSeconds)
{
    Rig rig(QByteArray(20, 'h'));
    rig.core->setMeta(syntheticMeta({24 * kMiB}, 256 * 1024), false);
    rig.core->select(0, {});
    PeerConn *silent = rig.addPeerWith({40}, 96);
    rig.core->pump(silent);
    ASSERT_EQ(requestsFor(rig.requests(silent), 40).size(), 10u);
    PeerConn *good = rig.addPeerWith({40}, 96);
    rig.clock->advance(5.0);
    rig.core->pump(good);
    for (const wire::BlockRequest &r : rig.requests(good))
        EXPECT_GE(r.begin, 10u * 16384) << "block " << r.begin / 16384 << " asked again early";
    rig.clock->advance(10.0);
    rig.sent[good].clear();
    rig.core->pump(good);
    const auto again = rig.requests(good);
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again.front().begin, 0u);
}

} // namespace
