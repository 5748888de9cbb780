// The data side of a session driven directly on the test thread: connections
// without sockets, a manual clock, no network.

#include "engine/peer_conn.h"
#include "engine/peer_wire.h"
#include "engine/session_core.h"
#include "engine/sha1.h"
#include "engine/torrent_session.h"

#include "peer_fixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <set>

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
    // Peers share one address unless given their own port.
    PeerConn *addPeer(qint64 piecesHeld = 0, quint16 port = 1)
    {
        auto *p = new PeerConn(core.get(), QStringLiteral("127.0.0.1"), port);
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

// Messages are handled where they lie in the receive buffer; bytes that come
// while one is handled (a peer answering a request at once) wait their turn.
TEST(PeerReceive, APeerAnsweringWhileAMessageIsHandledIsReadInOrder)
{
    const TestTorrent t = smallTorrent();
    Rig rig(t.infoHash);
    rig.core->setMeta(t.meta(), false);
    rig.core->select(0, {});
    PeerConn *peer = rig.addPeer(t.pieceCount());
    int answered = 0;
    peer->onUnconnectedSend = [&](const QByteArray &bytes) {
        for (const QByteArray &m : framesOf(bytes)) {
            if (std::uint8_t(m[0]) != wire::Request)
                continue;
            const wire::BlockRequest r = *wire::parseRequest(QByteArrayView(m).sliced(1));
            const qint64 start = qint64(r.index) * t.pieceLength + r.begin;
            // Split mid-frame, so that each feed ends inside a message.
            const QByteArray answer = wire::pieceMsg(r.index, r.begin, t.payload.mid(start, r.length));
            peer->receiveBytes(answer.left(7));
            peer->receiveBytes(answer.mid(7));
            ++answered;
        }
    };
    // Every request goes out while the unchoke or a block is handled.
    peer->choked = true;
    peer->receiveBytes(wire::msg(wire::Unchoke));
    EXPECT_EQ(answered, 10);
    EXPECT_EQ(rig.core->haveCount, t.pieceCount());
    EXPECT_EQ(rig.core->downloaded, t.payload.size());
    EXPECT_TRUE(peer->inflight.empty());
    EXPECT_TRUE(peer->buf.isEmpty());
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
    // (a file stands where the session folder should be). Either way nothing
    // more is asked for: what is fetched could not be kept.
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
        // A disk error, not a bad piece: nobody is blamed, nothing is asked
        // again, and the blocks still on their way are not taken.
        EXPECT_EQ(rig.core->writeError, ENOSPC);
        EXPECT_EQ(rig.core->takeSnapshot().writeError, ENOSPC);
        EXPECT_EQ(rig.core->smartBan.failures(seeder->source), 0);
        rig.sent[seeder].clear();
        rig.core->receiveBlock(seeder, 1, 0, t.payload.mid(65536, 16384));
        rig.core->pump(seeder);
        rig.core->tick();
        EXPECT_TRUE(rig.requests(seeder).empty());
        EXPECT_TRUE(rig.core->pieces.empty());
        EXPECT_EQ(rig.core->assemblyBytes, 0);
        EXPECT_EQ(rig.core->downloaded, 4 * 16384);
    }
}

TEST(SessionPieces, SecondCopyChangesNothingButRunsThePump)
{
    const TestTorrent t = TestTorrent::make(QStringLiteral("S"), {{QStringLiteral("S/a.mkv"), noise(5 * 65536, 4)}}, 65536);
    Rig rig(t.infoHash);
    rig.core->setMeta(t.meta(), false);
    rig.core->select(0, {});
    PeerConn *a = rig.addPeer(t.pieceCount());
    rig.core->pump(a); // sixteen blocks from a
    rig.clock->advance(15.0);
    PeerConn *b = rig.addPeer(t.pieceCount());
    rig.core->pump(b); // outstanding 15 s: asked again from b
    ASSERT_EQ(rig.requests(b).size(), 16u);
    rig.sent[b].clear();
    rig.core->receiveBlock(a, 0, 0, t.payload.left(16384));
    EXPECT_EQ(rig.core->downloaded, 16384);
    // b's copy is cancelled and its slot used for the next block.
    const auto toB = rig.messages(b);
    ASSERT_EQ(toB.size(), 2u);
    EXPECT_EQ(std::uint8_t(toB[0][0]), wire::Cancel);
    EXPECT_EQ(rig.requests(b).size(), 1u);
    // A copy that comes all the same changes nothing.
    rig.sent[b].clear();
    rig.core->receiveBlock(b, 0, 0, t.payload.left(16384));
    EXPECT_EQ(rig.core->downloaded, 16384);
    EXPECT_TRUE(rig.requests(b).empty());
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
    b->metadataSize = 40000;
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

TEST(SessionPieces, FirstPumpAsksTheFirstSixteenBlocksOnly)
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
    ASSERT_EQ(reqs.size(), 16u);
    for (std::uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(reqs[i].index, 0u);
        EXPECT_EQ(reqs[i].begin, i * 16384);
    }
}

TEST(SessionPieces, PlayheadIgnoresTheTailOfLongFilesAndFetchesTheTailReadFirst)
{
    struct Case
    {
        const char *name;
        qint64 fileSize;
        qint64 position;
        qint64 expectedPlayhead;
        bool tailRead;
    };
    const Case cases[] = {
        {"inside the last 3 MiB of 100 MiB", 100 * kMiB, 100 * kMiB - 3 * kMiB + 10, 0, true},
        {"first byte of the tail of 100 MiB", 100 * kMiB, 97 * kMiB, 0, true},
        {"just before the tail of 100 MiB", 100 * kMiB, 97 * kMiB - 1, 97 * kMiB - 1, false},
        {"inside the last 3 MiB of exactly 6 MiB", 6 * kMiB, 5 * kMiB, 5 * kMiB, false},
        {"inside the last 3 MiB of 6 MiB and one byte", 6 * kMiB + 1, 5 * kMiB, 0, true},
        {"inside the last 3 MiB of 5 MiB", 5 * kMiB, 4 * kMiB, 4 * kMiB, false},
        {"beyond the end of 5 MiB: clamped", 5 * kMiB, 50 * kMiB, 5 * kMiB - 1, false},
        {"negative: clamped to 0", 5 * kMiB, -5, 0, false},
    };
    for (const Case &c : cases) {
        Rig rig(QByteArray(20, 'h'));
        rig.core->setMeta(syntheticMeta({c.fileSize}, kMiB), false);
        rig.core->select(0, {});
        const auto before = rig.core->order;
        rig.core->setPlayhead(c.position);
        EXPECT_EQ(rig.core->stream->playhead, c.expectedPlayhead) << c.name;
        if (c.tailRead) {
            // The pieces from the read to the end first, then the order as
            // it was: the opening window has not moved.
            const qint64 first = c.position / kMiB;
            const qint64 last = (c.fileSize - 1) / kMiB;
            auto expected = rig.core->stream->pieces(c.position, c.fileSize - c.position);
            ASSERT_EQ(expected.front(), first) << c.name;
            ASSERT_EQ(expected.back(), last) << c.name;
            for (qint64 piece : before)
                if (piece < first)
                    expected.push_back(piece);
            EXPECT_EQ(rig.core->order, expected) << c.name;
            // A read elsewhere moves the playhead and the tail goes back to
            // its place after the opening window.
            rig.core->setPlayhead(kMiB);
            EXPECT_EQ(rig.core->order.front(), 1) << c.name;
            EXPECT_FALSE(rig.core->stream->tailRead) << c.name;
        } else if (c.expectedPlayhead == 0) {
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
    // The liar's set failed: the size of the peers left takes over.
    EXPECT_EQ(rig.core->metaSize, 31235);
    rig.core->tick();
    EXPECT_EQ(rig.core->metaSize, 31235);
    EXPECT_EQ(rig.metadataRequests(honest), std::vector<qint64>{0});
    honest->receiveBytes(metadataData(0, t.infoRaw.left(16384)));
    liar->receiveBytes(metadataData(1, QByteArray(14851, 'L'))); // ignored: it failed once
    honest->receiveBytes(metadataData(1, t.infoRaw.mid(16384)));
    EXPECT_TRUE(rig.core->meta);
}

TEST(SessionMetadata, SizeToFetch)
{
    struct Case
    {
        const char *name;
        std::vector<qint64> announced;
        qint64 current;
        qint64 chosen;
    };
    const Case cases[] = {
        {"nobody to ask", {}, 0, 0},
        {"nobody answers: the size stays", {}, 31235, 31235},
        {"the first peer's size", {100}, 0, 100},
        {"the size most peers announce", {100, 31235, 31235}, 0, 31235},
        {"the current one while it ties", {100, 31235}, 100, 100},
        {"the current one while it ties, whatever the order", {31235, 100}, 100, 100},
        {"among others that tie, the first", {500, 31235}, 100, 500},
        {"outvoted", {100, 31235, 31235}, 100, 31235},
        {"its peers gone", {31235}, 100, 31235},
    };
    for (const Case &c : cases)
        EXPECT_EQ(chooseMetadataSize(c.announced, c.current), c.chosen) << c.name;
}

QByteArray metadataReject(qint64 piece)
{
    return wire::msg(wire::Extended, QByteArray(1, char(wire::kOurUtMetadataId)) + "d8:msg_typei2e5:piecei"
                                         + QByteArray::number(piece) + "ee");
}

TEST(SessionMetadata, RejectedPieceMovesToAnotherPeerOfTheSameSize)
{
    const TestTorrent t = torrentWithInfoSize(31235);
    Rig rig(t.infoHash);
    PeerConn *a = rig.addPeer(0, 2);
    PeerConn *b = rig.addPeer(0, 3);
    PeerConn *c = rig.addPeer(0, 4);
    a->receiveBytes(extHandshake(3, 31235));
    b->receiveBytes(extHandshake(3, 31235));
    c->receiveBytes(extHandshake(3, 31235));
    EXPECT_EQ(rig.metadataRequests(a), std::vector<qint64>{0});
    EXPECT_EQ(rig.metadataRequests(b), std::vector<qint64>{1});
    EXPECT_TRUE(rig.metadataRequests(c).empty());
    // A reject of a piece it was not asked for changes nothing.
    b->receiveBytes(metadataReject(0));
    EXPECT_FALSE(b->metadataRefused);
    // a rejects: its piece goes at once to the next peer with nothing
    // outstanding, and a is not asked again.
    a->receiveBytes(metadataReject(0));
    EXPECT_TRUE(a->metadataRefused);
    EXPECT_EQ(rig.metadataRequests(c), std::vector<qint64>{0});
    c->receiveBytes(metadataData(0, t.infoRaw.left(16384)));
    b->receiveBytes(metadataData(1, t.infoRaw.mid(16384)));
    ASSERT_TRUE(rig.core->meta);
    EXPECT_EQ(rig.metadataRequests(a), std::vector<qint64>{0});
}

TEST(SessionMetadata, PeersThatAllRefuseAreAskedAgainAtTheTick)
{
    const TestTorrent t = torrentWithInfoSize(31235);
    Rig rig(t.infoHash);
    PeerConn *peer = rig.addPeer();
    peer->receiveBytes(extHandshake(3, 31235));
    peer->receiveBytes(metadataReject(0));
    EXPECT_TRUE(peer->metadataRefused);
    EXPECT_EQ(rig.metadataRequests(peer), std::vector<qint64>{0});
    // Nobody else to ask: it may have the metadata by now.
    rig.core->tick();
    EXPECT_FALSE(peer->metadataRefused);
    EXPECT_EQ(rig.metadataRequests(peer), (std::vector<qint64>{0, 0}));
}

TEST(SessionMetadata, LyingSizeLosesToTheHonestPeer)
{
    // The liar comes first every time; it then rejects, falls silent, or
    // sends a whole set of its size. The honest peer's size takes over, and
    // nothing the liar sends after that counts.
    enum class Liar { rejects, silent, sendsASetOfItsSize };
    const TestTorrent t = torrentWithInfoSize(31235);
    for (const Liar behaviour : {Liar::rejects, Liar::silent, Liar::sendsASetOfItsSize}) {
        SCOPED_TRACE(int(behaviour));
        Rig rig(t.infoHash);
        PeerConn *liar = rig.addPeer(0, 2);
        PeerConn *honest = rig.addPeer(0, 3);
        liar->receiveBytes(extHandshake(3, 50000));
        honest->receiveBytes(extHandshake(4, 31235));
        EXPECT_EQ(rig.core->metaSize, 50000);
        EXPECT_EQ(rig.metadataRequests(liar), std::vector<qint64>{0});
        EXPECT_TRUE(rig.metadataRequests(honest).empty());
        switch (behaviour) {
        case Liar::rejects:
            liar->receiveBytes(metadataReject(0));
            break;
        case Liar::silent:
            for (int second = 0; second < 9; ++second) {
                rig.clock->advance(1.0);
                rig.core->tick();
            }
            break;
        case Liar::sendsASetOfItsSize:
            // Its first piece is even right: the set still fails as a whole.
            liar->receiveBytes(metadataData(0, t.infoRaw.left(16384)));
            for (qint64 piece = 1; piece < 4; ++piece)
                liar->receiveBytes(metadataData(piece, QByteArray(qMin<qint64>(16384, 50000 - piece * 16384), 'L')));
            EXPECT_TRUE(liar->metadataBad);
            break;
        }
        rig.core->tick();
        EXPECT_EQ(rig.core->metaSize, 31235);
        ASSERT_FALSE(rig.metadataRequests(honest).empty());
        EXPECT_EQ(rig.metadataRequests(honest).front(), 0);
        liar->receiveBytes(metadataData(1, QByteArray(14851, 'L')));
        EXPECT_EQ(rig.core->metaPieces.count(1), 0u);
        honest->receiveBytes(metadataData(0, t.infoRaw.left(16384)));
        rig.core->tick();
        honest->receiveBytes(metadataData(1, t.infoRaw.mid(16384)));
        ASSERT_TRUE(rig.core->meta);
        EXPECT_EQ(rig.core->meta->files.size(), 1);
    }
}

// A block of piece p, its first byte changed when bad.
QByteArray blockOf(const TestTorrent &t, qint64 piece, qint64 block, bool bad)
{
    QByteArray bytes = t.piece(piece).mid(block * 16384, 16384);
    if (bad)
        bytes[0] = char(bytes[0] ^ 0x5a);
    return bytes;
}

int requestsFor(Rig &rig, PeerConn *peer, std::uint32_t piece)
{
    const auto r = rig.requests(peer);
    return int(std::count_if(r.begin(), r.end(), [piece](const wire::BlockRequest &q) { return q.index == piece; }));
}

TEST(SessionSmartBan, FailedPieceGoesToAnotherPeerAndASecondFailureBans)
{
    const TestTorrent t = smallTorrent();
    Rig rig(t.infoHash);
    rig.core->setMeta(t.meta(), false);
    rig.core->select(0, {});
    PeerConn *bad = rig.addPeer(t.pieceCount(), 2);
    PeerConn *good = rig.addPeer(t.pieceCount(), 3);
    rig.core->pump(bad);
    ASSERT_EQ(requestsFor(rig, bad, 0), 4);
    rig.sent.clear();

    // Piece 0 fails, all of it from one peer: that peer leaves it to the
    // other, which is asked for it.
    for (int b = 0; b < 4; ++b)
        rig.core->receiveBlock(bad, 0, b * 16384, blockOf(t, 0, b, b == 1));
    EXPECT_FALSE(rig.core->have[0]);
    EXPECT_EQ(rig.core->smartBan.failures(bad->source), 1);
    EXPECT_FALSE(bad->closed);
    rig.core->pump(bad);
    rig.core->pump(good);
    EXPECT_EQ(requestsFor(rig, bad, 0), 0);
    EXPECT_EQ(requestsFor(rig, good, 0), 4);

    // A block of piece 2 in assembly from the bad peer, then piece 1 fails
    // as well: it is banned, closed, its block in assembly dropped.
    rig.core->receiveBlock(bad, 2, 0, blockOf(t, 2, 0, false));
    ASSERT_EQ(rig.core->pieces.at(2)->count(), 1);
    for (int b = 0; b < 4; ++b)
        rig.core->receiveBlock(bad, 1, b * 16384, blockOf(t, 1, b, b == 3));
    EXPECT_TRUE(rig.core->smartBan.isBanned(PeerAddr{QStringLiteral("127.0.0.1"), 2}));
    EXPECT_TRUE(bad->closed);
    EXPECT_FALSE(good->closed);
    EXPECT_EQ(rig.core->pieces.at(2)->count(), 0);
    EXPECT_EQ(rig.core->takeSnapshot().bannedPeers, 1);

    // It is never tried again, however its address comes back.
    rig.core->tick();
    EXPECT_FALSE(rig.core->reconnects.contains(PeerAddr{QStringLiteral("127.0.0.1"), 2}));
    rig.core->knownAddrs.clear();
    rig.core->addPeers({PeerAddr{QStringLiteral("127.0.0.1"), 2}});
    for (PeerConn *p : rig.core->peers)
        EXPECT_FALSE(p->port == 2 && !p->closed);

    // The good peer completes the file.
    rig.core->pump(good);
    for (std::uint32_t piece = 0; piece < 3; ++piece)
        for (qint64 b = 0; b * 16384 < t.piece(piece).size(); ++b)
            rig.core->receiveBlock(good, piece, std::uint32_t(b * 16384), blockOf(t, piece, b, false));
    for (std::uint32_t piece = 0; piece < 3; ++piece)
        EXPECT_TRUE(rig.core->have[piece]) << piece;
    EXPECT_EQ(rig.core->smartBan.failures(good->source), 0);
}

TEST(SessionSmartBan, SharedFailureBlamesOnlyThePeerWhoseBlockWasBad)
{
    const TestTorrent t = smallTorrent();
    Rig rig(t.infoHash);
    rig.core->setMeta(t.meta(), false);
    rig.core->select(0, {});
    PeerConn *honest = rig.addPeer(t.pieceCount(), 2);
    PeerConn *liar = rig.addPeer(t.pieceCount(), 3);
    // Piece 0 twice, half from each; the liar's half is bad both times. With
    // nobody else to ask, both are asked again after the first failure.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        rig.core->pump(honest);
        // Once the honest peer's copies are overdue, the liar is asked too.
        rig.clock->advance(session_limits::kHurryMax);
        rig.core->pump(liar);
        for (int b = 0; b < 4; ++b) {
            PeerConn *from = b < 2 ? honest : liar;
            ASSERT_TRUE(from->inflight.count(BlockKey{0, std::uint32_t(b)})) << b;
            rig.core->receiveBlock(from, 0, b * 16384, blockOf(t, 0, b, b >= 2));
        }
        EXPECT_FALSE(rig.core->have[0]);
        // Nobody is blamed for a piece of two peers yet.
        EXPECT_EQ(rig.core->smartBan.failures(honest->source), 0);
        EXPECT_EQ(rig.core->smartBan.failures(liar->source), 0);
    }
    // A third peer, which had no part in it, is asked for the piece; the two
    // suspects leave it alone.
    PeerConn *third = rig.addPeer(t.pieceCount(), 4);
    // (Past the wait before a block already asked of two peers is asked of
    // a third.)
    rig.clock->advance(session_limits::kHurryMax);
    rig.sent.clear();
    for (PeerConn *p : {honest, liar, third})
        rig.core->pump(p);
    EXPECT_EQ(requestsFor(rig, honest, 0), 0);
    EXPECT_EQ(requestsFor(rig, liar, 0), 0);
    EXPECT_EQ(requestsFor(rig, third, 0), 4);
    // The piece passes: the liar's blocks differed in both attempts.
    for (int b = 0; b < 4; ++b)
        rig.core->receiveBlock(third, 0, b * 16384, blockOf(t, 0, b, false));
    ASSERT_TRUE(rig.core->have[0]);
    EXPECT_EQ(rig.core->smartBan.failures(honest->source), 0);
    EXPECT_TRUE(rig.core->smartBan.isBanned(liar->source));
    EXPECT_TRUE(liar->closed);
    EXPECT_FALSE(honest->closed);
    EXPECT_FALSE(third->closed);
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

// A session that holds every piece of the torrent, fetched from one seeder.
void completeFromSeeder(Rig &rig, const TestTorrent &t)
{
    rig.core->setMeta(t.meta(), false);
    rig.core->select(0, {});
    PeerConn *seeder = rig.addPeer(t.pieceCount(), 9);
    rig.core->pump(seeder);
    for (std::uint32_t piece = 0; piece < std::uint32_t(t.pieceCount()); ++piece)
        for (qint64 b = 0; b * 16384 < t.piece(piece).size(); ++b)
            rig.core->receiveBlock(seeder, piece, std::uint32_t(b * 16384), blockOf(t, piece, b, false));
    ASSERT_EQ(rig.core->haveCount, t.pieceCount());
}

// A leecher we unchoked, with nothing sent to it yet.
PeerConn *addLeecher(Rig &rig, quint16 port)
{
    PeerConn *peer = rig.addPeer(0, port);
    peer->unchokedThem = true;
    return peer;
}

// (index, begin) of the blocks sent to the peer so far, in order.
std::vector<std::pair<std::uint32_t, std::uint32_t>> blocksSent(Rig &rig, PeerConn *peer)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (const QByteArray &m : rig.messages(peer))
        if (std::uint8_t(m[0]) == wire::Piece)
            out.emplace_back(wire::rd(m, 1), wire::rd(m, 5));
    return out;
}

TEST(SessionUpload, UnderALimitPeersTakeTurnsAndACancelledRequestIsNotSent)
{
    const TestTorrent t = smallTorrent();
    Rig rig(t.infoHash);
    completeFromSeeder(rig, t);
    rig.core->uploadLimit = [] { return qint64(16384); }; // a block a second
    PeerConn *a = addLeecher(rig, 2);
    PeerConn *b = addLeecher(rig, 3);
    for (std::uint32_t k = 0; k < 4; ++k)
        a->receiveBytes(wire::requestMsg(0, k * 16384, 16384));
    for (std::uint32_t k = 0; k < 2; ++k)
        b->receiveBytes(wire::requestMsg(1, k * 16384, 16384));
    a->receiveBytes(wire::cancelMsg(0, 2 * 16384, 16384));

    using Sent = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    // After each second: what each has got. A's first went at once; then
    // one block per second, the peers in turn, a's third never.
    const std::vector<std::pair<Sent, Sent>> steps{
        {{{0, 0}}, {}},
        {{{0, 0}}, {{1, 0}}},
        {{{0, 0}, {0, 16384}}, {{1, 0}}},
        {{{0, 0}, {0, 16384}}, {{1, 0}, {1, 16384}}},
        {{{0, 0}, {0, 16384}, {0, 49152}}, {{1, 0}, {1, 16384}}},
        {{{0, 0}, {0, 16384}, {0, 49152}}, {{1, 0}, {1, 16384}}},
    };
    for (std::size_t second = 0; second < steps.size(); ++second) {
        if (second > 0) {
            rig.clock->advance(1.0);
            rig.core->tick();
        }
        EXPECT_EQ(blocksSent(rig, a), steps[second].first) << "second " << second;
        EXPECT_EQ(blocksSent(rig, b), steps[second].second) << "second " << second;
    }
    EXPECT_EQ(rig.core->uploaded, 5 * 16384);
}

TEST(SessionUpload, RequestsBeyondTheNamedRoomAreDroppedAndTheRestAnswered)
{
    const TestTorrent t = smallTorrent();
    Rig rig(t.infoHash);
    completeFromSeeder(rig, t);
    qint64 limit = 16384;
    rig.core->uploadLimit = [&limit] { return limit; };
    PeerConn *peer = addLeecher(rig, 2);
    // The ten blocks of the torrent asked for over and over: the first goes
    // at once, the room's worth wait for their time, the last is past it.
    const int asked = session_limits::kMaxHeldUploadRequests + 2;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> expected;
    QByteArray requests;
    for (int i = 0; i < asked; ++i) {
        const std::uint32_t block = std::uint32_t(i % 10);
        const std::pair<std::uint32_t, std::uint32_t> key{block / 4, (block % 4) * 16384};
        const std::uint32_t length = std::uint32_t(qMin<qint64>(16384, t.piece(key.first).size() - key.second));
        requests += wire::requestMsg(key.first, key.second, length);
        if (i < asked - 1)
            expected.push_back(key);
    }
    peer->receiveBytes(requests);
    EXPECT_EQ(blocksSent(rig, peer).size(), 1u);
    // The limit lifted, everything held goes at the next turn.
    limit = 0;
    rig.core->tick();
    EXPECT_EQ(blocksSent(rig, peer), expected);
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
        EXPECT_EQ(asked.size(), 16u) << c.what;
        EXPECT_EQ(requestsFor(asked, 2).size(), 16u) << c.what;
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
    EXPECT_EQ(requestsFor(rig.requests(other), 2).size(), 16u);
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
    ASSERT_EQ(rig.requests(lower).size(), 16u);
    ASSERT_EQ(rig.core->assemblyBytes, session_limits::kMaxAssemblyBytes);

    const std::pair<std::uint32_t, std::size_t> cases[] = {{0, 16}, {4, 16}, {3, 0}};
    for (const auto &[index, expected] : cases) {
        PeerConn *peer = rig.addPeerWith({qint64(index)}, 5);
        rig.core->pump(peer);
        EXPECT_EQ(requestsFor(rig.requests(peer), index).size(), expected) << "piece " << index;
    }
    EXPECT_EQ(rig.core->pieces.count(2), 1u) << "the piece being fetched keeps its buffer";
}

TEST(SessionHurry, WindowBlocksGoToASecondPeerWhenOverdueAndToAThirdWhenBothAre)
{
    // 256 KiB pieces of 16 blocks; the opening window is pieces 0 to 31.
    Rig rig(QByteArray(20, 'h'));
    rig.core->setMeta(syntheticMeta({24 * kMiB}, 256 * 1024), false);
    rig.core->select(0, {});
    PeerConn *silent = rig.addPeer(96);
    rig.core->pump(silent);
    ASSERT_EQ(requestsFor(rig.requests(silent), 0).size(), 16u);

    // A second peer takes the next blocks, not copies: the opening costs
    // no bytes twice while every peer answers.
    PeerConn *second = rig.addPeer(96);
    rig.core->pump(second);
    EXPECT_TRUE(requestsFor(rig.requests(second), 0).empty());
    ASSERT_EQ(requestsFor(rig.requests(second), 1).size(), 16u);

    // Once the silent peer's blocks are overdue (it has delivered none),
    // they go to the second peer as well.
    rig.clock->advance(session_limits::kHurryUnproven);
    rig.sent[second].clear();
    rig.core->receiveBlock(second, 1, 0, QByteArray(16384, 'x'));
    const auto hurried = requestsFor(rig.requests(second), 0);
    ASSERT_FALSE(hurried.empty());
    EXPECT_EQ(hurried[0].begin, 0u);

    // A third peer is not asked for that block until both copies are
    // overdue (the second peer's round trip is half a second: four of them,
    // capped at two seconds).
    PeerConn *third = rig.addPeer(96);
    rig.core->pump(third);
    const auto asksFirstBlock = [&] {
        for (const wire::BlockRequest &r : rig.requests(third))
            if (r.index == 0 && r.begin == 0)
                return true;
        return false;
    };
    EXPECT_FALSE(asksFirstBlock());
    rig.clock->advance(session_limits::kHurryMax);
    const BlockKey oldest = *std::min_element(third->inflight.begin(), third->inflight.end(),
                                              [](BlockKey a, BlockKey b) { return a.packed() < b.packed(); });
    rig.core->receiveBlock(third, oldest.piece, oldest.block * 16384, QByteArray(16384, 'x'));
    EXPECT_TRUE(asksFirstBlock());

    // Whichever copy comes first is taken; the others are cancelled.
    rig.sent[silent].clear();
    rig.core->receiveBlock(second, 0, 0, QByteArray(16384, 'x'));
    const qint64 before = rig.core->downloaded;
    rig.core->receiveBlock(silent, 0, 0, QByteArray(16384, 'y'));
    EXPECT_EQ(rig.core->downloaded, before);
    EXPECT_EQ(silent->inflight.count(BlockKey{0, 0}), 0u);
    EXPECT_EQ(third->inflight.count(BlockKey{0, 0}), 0u);
}

TEST(SessionHurry, ACopyWaitsFourRoundTripsOfThePeerAskedBefore)
{
    Rig rig(QByteArray(20, 'h'));
    rig.core->setMeta(syntheticMeta({24 * kMiB}, 256 * 1024), false);
    rig.core->select(0, {});
    const Seconds t = rig.clock->now();
    // Piece 0 goes to a peer whose blocks come back in 10 ms: another peer
    // may be asked after the lower bound of half a second.
    PeerConn *fast = rig.addPeer(96);
    fast->blockTimes = {0.01, 0.01, 0.01};
    rig.core->pump(fast);
    EXPECT_DOUBLE_EQ(rig.core->hurryAt.at(BlockKey{0, 0}), t + session_limits::kHurryMin);
    // Piece 1 goes to a peer of a 1 s round trip: four of them, capped.
    PeerConn *slow = rig.addPeer(96);
    slow->blockTimes = {1.0, 1.0, 1.0};
    rig.core->pump(slow);
    ASSERT_TRUE(slow->inflight.count(BlockKey{1, 0}));
    EXPECT_DOUBLE_EQ(rig.core->hurryAt.at(BlockKey{1, 0}), t + session_limits::kHurryMax);
    // Piece 2 goes to a peer that has delivered nothing yet.
    PeerConn *fresh = rig.addPeer(96);
    rig.core->pump(fresh);
    ASSERT_TRUE(fresh->inflight.count(BlockKey{2, 0}));
    EXPECT_DOUBLE_EQ(rig.core->hurryAt.at(BlockKey{2, 0}), t + session_limits::kHurryUnproven);
}

TEST(SessionHurry, BlocksOutsideTheWindowsWaitFifteenSeconds)
{
    Rig rig(QByteArray(20, 'h'));
    rig.core->setMeta(syntheticMeta({24 * kMiB}, 256 * 1024), false);
    rig.core->select(0, {});
    PeerConn *silent = rig.addPeerWith({40}, 96);
    rig.core->pump(silent);
    ASSERT_EQ(requestsFor(rig.requests(silent), 40).size(), 16u);
    PeerConn *good = rig.addPeerWith({40}, 96);
    rig.clock->advance(5.0);
    rig.core->pump(good);
    for (const wire::BlockRequest &r : rig.requests(good))
        EXPECT_GE(r.begin, 16u * 16384) << "block " << r.begin / 16384 << " asked again early";
    rig.clock->advance(10.0);
    rig.sent[good].clear();
    rig.core->pump(good);
    const auto again = rig.requests(good);
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again.front().begin, 0u);
}

TEST(SessionRequestQueue, SizedFromTheRate)
{
    struct Case
    {
        const char *what;
        double rate;
        qint64 peerLimit;
        int queue;
    };
    const Case cases[] = {
        {"rate unknown", 0, 0, 16},
        {"slow peer", 100 * 1024, 0, 16},
        {"two seconds of 1 MiB/s", kMiB, 0, 128},
        {"two seconds of 3 MiB/s", 3 * kMiB, 500, 384},
        {"capped", 50 * kMiB, 2000, 500},
        {"the peer's own limit", 50 * kMiB, 250, 250},
        {"a peer that said nothing takes 250", 3 * kMiB, 0, 250},
        {"a limit below the lower bound is kept", 0, 5, 5},
    };
    for (const Case &c : cases)
        EXPECT_EQ(requestQueueFor(c.rate, c.peerLimit), c.queue) << c.what;
}

TEST(SessionRequestQueue, NearThePlayheadHalfASecondOfTheRate)
{
    struct Case
    {
        const char *what;
        double rate;
        qint64 peerLimit;
        int urgent;
    };
    const Case cases[] = {
        {"rate unknown", 0, 0, 16},
        {"a slow peer: a few blocks once its rate is known", 100 * 1024, 0, 4},
        {"half a second of 0.3 MB/s", 0.3e6, 0, 9},
        {"half a second of 1.5 MB/s", 1.5e6, 0, 45},
        {"half a second of 2 MiB/s", 2 * kMiB, 0, 64},
        {"a fast peer: the whole queue", 300e6, 500, 500},
        {"a fast peer that said nothing: 250", 300e6, 0, 250},
        {"never beyond the peer's own limit", 50 * kMiB, 250, 250},
        {"a limit below the lower bound is kept", 0, 5, 5},
    };
    for (const Case &c : cases)
        EXPECT_EQ(urgentQueueFor(c.rate, requestQueueFor(c.rate, c.peerLimit)), c.urgent) << c.what;
}

TEST(SessionRequestQueue, ABurstThatHoldsMostOfTheShortQueueDeepensIt)
{
    struct Case
    {
        const char *what;
        int recentBlocks;
        int urgentQueue;
        qint64 peerLimit;
        int pipe;
    };
    const Case cases[] = {
        {"nothing lately", 0, 45, 0, 0},
        {"smooth: a quarter second of half a second's worth", 23, 45, 0, 0},
        {"just short of three quarters", 33, 45, 0, 0},
        {"three quarters of the short queue at once", 34, 45, 0, 68},
        {"a pulse that held the whole queue", 45, 45, 0, 90},
        {"rate unknown, the first sixteen at once", 16, 16, 0, 32},
        {"never past what it said it takes", 300, 45, 512, 500},
        {"never past 250 when it said nothing", 200, 45, 0, 250},
    };
    for (const Case &c : cases)
        EXPECT_EQ(pipeQueueFor(c.recentBlocks, c.urgentQueue, c.peerLimit), c.pipe) << c.what;
}

TEST(SessionRequestQueue, ShortNearThePlayheadDeepBeyondIt)
{
    // 64 MiB in 1 MiB pieces: the window and the tail are pieces 0-7 and
    // 61-63.
    for (const double rate : {0.0, 1.5e6, 4.0 * kMiB, 40.0 * kMiB}) {
        Rig rig(QByteArray(20, 'q'));
        rig.core->setMeta(syntheticMeta({64 * kMiB}, kMiB), false);
        rig.core->select(0, {});
        PeerConn *peer = rig.addPeer(64);
        peer->rate = rate;
        peer->requestQueue = requestQueueFor(rate, 0);
        rig.core->pump(peer);
        EXPECT_EQ(int(peer->inflight.size()), urgentQueueFor(rate, peer->requestQueue)) << rate;
        // With the window in, the queue fills with what comes after it.
        for (qint64 p : rig.core->stream->windowPieces())
            rig.core->have[std::size_t(p)] = true;
        for (const BlockKey &key : std::vector<BlockKey>(peer->inflight.begin(), peer->inflight.end()))
            peer->inflight.erase(key);
        rig.core->pump(peer);
        EXPECT_EQ(int(peer->inflight.size()), peer->requestQueue) << rate;
    }
}

TEST(SessionSeek, WhatLeavesTheWindow)
{
    struct Case
    {
        const char *what;
        qint64 fileOffset;
        qint64 from;
        qint64 to;
        bool leaves;
    };
    const Case cases[] = {
        {"reading on", 0, 0, 5 * kMiB, false},
        {"the window's last piece", 0, 0, 8 * kMiB - 1, false},
        {"the piece after the window", 0, 0, 8 * kMiB, true},
        {"far ahead", 0, 0, 200 * kMiB, true},
        {"back inside the same piece", 0, 10 * kMiB + 500, 10 * kMiB, false},
        {"back to an earlier piece", 0, 10 * kMiB, 10 * kMiB - 1, true},
        {"a file that starts inside a piece", kMiB / 2, 0, 8 * kMiB - kMiB / 2 + 100, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(leavesWindow(c.fileOffset, kMiB, c.from, c.to), c.leaves) << c.what;
}

TEST(SessionSeek, SharesOfAPieceFollowTheRates)
{
    struct Case
    {
        const char *what;
        int blocks;
        std::vector<double> rates;
        std::vector<int> shares;
    };
    const Case cases[] = {
        {"rates unknown: equal", 64, {0, 0, 0, 0}, {16, 16, 16, 16}},
        {"three to one", 64, {3e6, 1e6}, {48, 16}},
        {"the largest remainders", 64, {1.5e6, 1.5e6, 1.4e6}, {22, 22, 20}},
        {"the remainder to the fastest of equals", 64, {1.5e6, 1.5e6, 1.5e6}, {22, 21, 21}},
        {"fewer blocks than peers", 1, {1, 1, 1, 1}, {1, 0, 0, 0}},
        {"fewer blocks than peers, unknown rates", 3, {0, 0, 0, 0, 0}, {1, 1, 1, 0, 0}},
        {"nothing to split", 0, {1, 1}, {0, 0}},
        {"nobody to split among", 64, {}, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(splitBlocks(c.blocks, c.rates), c.shares) << c.what;
}

// The first piece after a seek among 45 peers: with fewer blocks than peers
// (a one-block piece of 16 KiB, sixteen blocks of 256 KiB) the first peers
// get one block each and the rest none; never a peer with all of them.
TEST(SessionSeek, SharesAmongFortyFivePeers)
{
    const auto ones = [](int n, int of) {
        std::vector<int> shares(std::size_t(of), 0);
        std::fill_n(shares.begin(), n, 1);
        return shares;
    };
    std::vector<double> varied;
    for (int i = 0; i < 45; ++i)
        varied.push_back(2e6 - i * 1e4);
    struct Case
    {
        const char *what;
        int blocks;
        std::vector<double> rates;
        std::vector<int> shares;
    };
    const Case cases[] = {
        {"one block, equal peers", 1, std::vector<double>(45, 1.5e6), ones(1, 45)},
        {"one block, rates unknown", 1, std::vector<double>(45, 0), ones(1, 45)},
        {"one block, the fastest", 1, varied, ones(1, 45)},
        {"sixteen blocks, equal peers", 16, std::vector<double>(45, 1.5e6), ones(16, 45)},
        {"sixteen blocks, the sixteen fastest", 16, varied, ones(16, 45)},
        {"45 blocks, one each", 45, std::vector<double>(45, 0.3e6), ones(45, 45)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(splitBlocks(c.blocks, c.rates), c.shares) << c.what;
    std::vector<int> sixtyFour = std::vector<int>(45, 1);
    std::fill_n(sixtyFour.begin(), 19, 2);
    EXPECT_EQ(splitBlocks(64, std::vector<double>(45, 1e6)), sixtyFour) << "the remainder one each";
}

namespace {

// 64 MiB in 1 MiB pieces (64 blocks each), the window and the tail in, and
// four peers whose deep queues run beyond the window; the last one is slow.
struct SeekRig
{
    Rig rig{QByteArray(20, 's')};
    std::vector<PeerConn *> peers;

    SeekRig()
    {
        rig.core->setMeta(syntheticMeta({64 * kMiB}, kMiB), false);
        rig.core->select(0, {});
        for (qint64 p : rig.core->stream->windowPieces())
            rig.core->have[std::size_t(p)] = true;
        const double rates[] = {1.5e6, 1.5e6, 1.5e6, 0.3e6};
        for (int i = 0; i < 4; ++i) {
            PeerConn *peer = rig.addPeer(64, quint16(10 + i));
            peer->rate = rates[i];
            peer->requestQueue = requestQueueFor(peer->rate, 0);
            peer->blockTimes = {0.1};
            rig.core->pump(peer);
            peers.push_back(peer);
        }
    }
};

} // namespace

TEST(SessionSeek, AJumpCancelsTheFarRequestsAndAsksTheNewPieceFirstAcrossTheFastPeers)
{
    SeekRig s;
    Rig &rig = s.rig;
    std::map<PeerConn *, std::vector<BlockKey>> before;
    for (PeerConn *peer : s.peers) {
        ASSERT_EQ(int(peer->inflight.size()), peer->requestQueue);
        before[peer].assign(peer->inflight.begin(), peer->inflight.end());
        rig.sent[peer].clear();
    }
    // The player jumps to 40 MiB: piece 40.
    rig.core->setPlayhead(40 * kMiB);

    std::map<std::uint32_t, int> askedOf;  // block of piece 40 -> peers asked
    for (std::size_t i = 0; i < s.peers.size(); ++i) {
        PeerConn *peer = s.peers[i];
        const auto messages = rig.messages(peer);
        // Every far request is cancelled, before anything new is asked.
        std::size_t m = 0;
        std::set<std::uint64_t> cancelled;
        for (; m < messages.size() && std::uint8_t(messages[m][0]) == wire::Cancel; ++m) {
            const auto c = *wire::parseRequest(QByteArrayView(messages[m]).sliced(1));
            EXPECT_EQ(c.length, 16384u);
            cancelled.insert(BlockKey{c.index, c.begin / 16384}.packed());
        }
        EXPECT_EQ(cancelled.size(), before[peer].size()) << "peer " << i;
        for (const BlockKey &key : before[peer])
            EXPECT_TRUE(cancelled.count(key.packed())) << "peer " << i << " piece " << key.piece;
        const auto reqs = rig.requests(peer);
        for (; m < messages.size(); ++m)
            EXPECT_EQ(std::uint8_t(messages[m][0]), wire::Request) << "peer " << i;
        if (i == 3) {
            // The slow peer gets no share of the first piece.
            for (const wire::BlockRequest &r : reqs)
                EXPECT_NE(r.index, 40u);
            continue;
        }
        // The first requests are for piece 40: one contiguous share, then
        // the last blocks of the share before it.
        ASSERT_FALSE(reqs.empty());
        EXPECT_EQ(reqs.front().index, 40u) << "peer " << i;
        std::size_t k = 0;
        while (k < reqs.size() && reqs[k].index == 40)
            ++askedOf[reqs[k++].begin / 16384];
        // Nothing else until the piece is in.
        EXPECT_EQ(k, reqs.size()) << "peer " << i;
    }
    // The slow peer goes on with the window, no further than half a second
    // of its rate.
    PeerConn *slow = s.peers[3];
    for (const wire::BlockRequest &r : rig.requests(slow))
        EXPECT_TRUE(r.index > 40 && r.index < 48) << "piece " << r.index;
    EXPECT_EQ(int(slow->inflight.size()), urgentQueueFor(slow->rate, slow->requestQueue));
    // All 64 blocks asked, split 22/21/21, and the last two of each share of
    // a second peer too.
    ASSERT_EQ(askedOf.size(), 64u);
    int twice = 0;
    for (const auto &[block, n] : askedOf) {
        EXPECT_LE(n, 2) << "block " << block;
        twice += n == 2;
    }
    EXPECT_EQ(twice, 3 * session_limits::kHeadPieceDuplicates);
    EXPECT_EQ(askedOf.at(21), 2);
    EXPECT_EQ(askedOf.at(63), 2);
    EXPECT_EQ(askedOf.at(0), 1);
}

TEST(SessionEndGame, OnlyAMuchFasterPeerCopiesAWindowBlock)
{
    struct Case
    {
        const char *what;
        double rate;
        double holderRate;
        bool copies;
    };
    const Case cases[] = {
        {"twice as fast", 3e6, 1.5e6, true},
        {"a little less than twice", 3e6, 1.6e6, false},
        {"as fast", 1.5e6, 1.5e6, false},
        {"slower", 0.3e6, 5e6, false},
        {"the holder not measured yet", 1e6, 0, true},
        {"itself not measured yet", 0, 0.3e6, false},
        {"neither measured", 0, 0, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(outpaces(c.rate, c.holderRate), c.copies) << c.what;
}

// Every window block but the first piece's is in; a slow peer and a fast
// one hold blocks of that piece. A third peer, fast, takes the fresh blocks
// left, then the slow peer's (not the fast one's) before anything beyond
// the window; a fourth asks for no third copy.
TEST(SessionEndGame, TheSlowPeersWindowBlocksAreAskedOfAFastOneBeforeTheRest)
{
    Rig rig{QByteArray(20, 'g')};
    rig.core->setMeta(syntheticMeta({32 * kMiB}, kMiB), false);
    rig.core->select(0, {});
    for (qint64 p : rig.core->stream->windowPieces())
        rig.core->have[std::size_t(p)] = p != 0;
    const auto joinAt = [&rig](double rate, int queue, quint16 port) {
        PeerConn *peer = rig.addPeer(32, port);
        peer->rate = rate;
        peer->requestQueue = queue;
        peer->blockTimes = {0.05};
        rig.core->pump(peer);
        return peer;
    };
    PeerConn *slow = joinAt(0.3e6, requestQueueFor(0.3e6, 0), 10);
    PeerConn *fast = joinAt(2e6, 20, 11);
    const int slowShare = urgentQueueFor(slow->rate, slow->requestQueue);
    ASSERT_EQ(int(slow->inflight.size()), slowShare);
    ASSERT_EQ(int(fast->inflight.size()), 20);

    PeerConn *faster = joinAt(3e6, requestQueueFor(3e6, 0), 12);
    const auto reqs = rig.requests(faster);
    const int fresh = 64 - slowShare - 20;
    // Nothing beyond the window is asked of it while the window is missing.
    ASSERT_GE(int(reqs.size()), fresh + slowShare);
    for (int k = 0; k < fresh; ++k) {
        EXPECT_EQ(reqs[std::size_t(k)].index, 0u);
        EXPECT_GE(reqs[std::size_t(k)].begin / 16384, std::uint32_t(slowShare + 20)) << k;
    }
    std::set<std::uint32_t> copied;
    for (int k = fresh; k < fresh + slowShare; ++k) {
        EXPECT_EQ(reqs[std::size_t(k)].index, 0u);
        copied.insert(reqs[std::size_t(k)].begin / 16384);
    }
    for (const std::uint32_t block : copied)
        EXPECT_TRUE(slow->inflight.count(BlockKey{0, block})) << block;
    EXPECT_EQ(int(copied.size()), slowShare);
    for (std::size_t k = std::size_t(fresh + slowShare); k < reqs.size(); ++k)
        EXPECT_NE(reqs[k].index, 0u) << "nothing of the fast peer's is copied";

    PeerConn *fourth = joinAt(3e6, requestQueueFor(3e6, 0), 13);
    for (const wire::BlockRequest &r : rig.requests(fourth))
        EXPECT_NE(r.index, 0u) << "no block is asked of three peers";
}

TEST(SessionSeek, ReadingOnCancelsNothing)
{
    SeekRig s;
    for (PeerConn *peer : s.peers)
        s.rig.sent[peer].clear();
    s.rig.core->setPlayhead(3 * kMiB);
    for (PeerConn *peer : s.peers)
        for (const QByteArray &m : s.rig.messages(peer))
            EXPECT_NE(std::uint8_t(m[0]), wire::Cancel);
}

TEST(SessionSeek, ABlockSentAfterItsCancelIsKeptAndItsPeerStaysInGoodStanding)
{
    SeekRig s;
    Rig &rig = s.rig;
    PeerConn *peer = s.peers[0];
    const BlockKey far = *std::min_element(peer->inflight.begin(), peer->inflight.end(),
                                           [](BlockKey a, BlockKey b) { return a.packed() < b.packed(); });
    rig.core->setPlayhead(40 * kMiB);
    ASSERT_EQ(peer->inflight.count(far), 0u);
    const std::size_t asked = peer->inflight.size();
    const qint64 before = rig.core->downloaded;
    rig.core->receiveBlock(peer, far.piece, far.block * 16384, QByteArray(16384, 'c'));
    EXPECT_EQ(rig.core->downloaded, before + 16384);
    ASSERT_TRUE(rig.core->pieces.count(far.piece));
    EXPECT_TRUE(rig.core->pieces.at(far.piece)->hasBlock(far.block));
    EXPECT_FALSE(peer->closed);
    EXPECT_EQ(rig.core->takeSnapshot().bannedPeers, 0);
    EXPECT_EQ(peer->inflight.size(), asked) << "its requests near the playhead stand";
    // It is still asked: once its share of the seek's piece is in, it copies
    // the blocks of that piece still out at one other peer, first thing.
    const std::vector<BlockKey> share(peer->inflight.begin(), peer->inflight.end());
    rig.sent[peer].clear();
    for (const BlockKey &key : share)
        rig.core->receiveBlock(peer, key.piece, key.block * 16384, QByteArray(16384, 'd'));
    const auto copies = rig.requests(peer);
    // A queue's worth at once, not one per round trip.
    ASSERT_GT(copies.size(), 1u);
    for (const wire::BlockRequest &r : copies) {
        const BlockKey key{r.index, r.begin / 16384};
        EXPECT_EQ(r.index, 40u);
        int holders = 0;
        for (PeerConn *p : s.peers)
            holders += p->inflight.count(key) > 0;
        EXPECT_EQ(holders, 2) << "block " << key.block;
    }
    // The same block again, or one never asked for, is not taken.
    const qint64 after = rig.core->downloaded;
    rig.core->receiveBlock(peer, far.piece, far.block * 16384, QByteArray(16384, 'c'));
    rig.core->receiveBlock(peer, 30, 0, QByteArray(16384, 'e'));
    EXPECT_EQ(rig.core->downloaded, after);
}

// Delivers the oldest outstanding block of peer with the torrent's bytes.
void deliverOne(Rig &rig, PeerConn *peer, const TestTorrent &t)
{
    const BlockKey key = *std::min_element(peer->inflight.begin(), peer->inflight.end(),
                                           [](BlockKey a, BlockKey b) { return a.packed() < b.packed(); });
    const qint64 start = qint64(key.piece) * t.pieceLength + qint64(key.block) * kBlockSize;
    rig.core->receiveBlock(peer, key.piece, key.block * std::uint32_t(kBlockSize), t.payload.mid(start, kBlockSize));
}

TEST(SessionRequestQueue, GrowsForAFastPeerStaysSmallForASlowOneAndShrinksOnChoke)
{
    const TestTorrent t = TestTorrent::make(QStringLiteral("Q"), {{QStringLiteral("Q/a.mkv"), noise(40 * kMiB, 3)}},
                                            256 * 1024);
    Rig rig(t.infoHash);
    rig.core->setMeta(t.meta(), false);
    rig.core->select(0, {});
    PeerConn *fast = rig.addPeer(t.pieceCount());
    PeerConn *slow = rig.addPeer(t.pieceCount());
    rig.core->pump(fast);
    rig.core->pump(slow);
    ASSERT_EQ(fast->inflight.size(), 16u);
    fast->maxRequests = 500;
    // In one second the slow peer delivers two blocks, the fast one 4 MiB in
    // two bursts half a second apart.
    for (int i = 0; i < 2; ++i)
        deliverOne(rig, slow, t);
    for (int burst = 0; burst < 2; ++burst) {
        rig.clock->advance(0.5);
        for (int i = 0; i < 128; ++i)
            deliverOne(rig, fast, t);
    }
    rig.core->tick();
    // Half way to 4 MiB/s: 2 MiB/s, two seconds of which are 256 blocks.
    // While window blocks are still to be asked, half a second of them, but
    // no fewer than twice the last burst: the pipe stays full.
    EXPECT_EQ(fast->requestQueue, 256);
    EXPECT_EQ(fast->inflight.size(), 256u);
    EXPECT_EQ(slow->requestQueue, 16);
    EXPECT_EQ(slow->inflight.size(), 16u);

    // A second without data halves the rate; a choke starts over.
    rig.clock->advance(1.0);
    rig.core->tick();
    EXPECT_EQ(fast->requestQueue, 128);
    const std::size_t asked = rig.requests(fast).size();
    rig.core->pump(fast);
    EXPECT_EQ(rig.requests(fast).size(), asked) << "nothing more while the burst is long past";
    fast->receiveBytes(wire::msg(wire::Choke));
    EXPECT_EQ(fast->requestQueue, 16);
    EXPECT_TRUE(fast->inflight.empty());
}

TEST(SessionWindow, ReadyBesideASilentPeerAfterOneShortWait)
{
    // 12 MiB file, 256 KiB pieces: the opening window and the tail are 44
    // pieces. The silent peer is asked first and never answers.
    const TestTorrent t = TestTorrent::make(QStringLiteral("W"), {{QStringLiteral("W/a.mkv"), noise(12 * kMiB, 4)}},
                                            256 * 1024);
    Rig rig(t.infoHash);
    rig.core->setMeta(t.meta(), false);
    rig.core->select(0, {});
    PeerConn *silent = rig.addPeer(t.pieceCount());
    PeerConn *good = rig.addPeer(t.pieceCount());
    rig.core->pump(silent);
    rig.core->pump(good);
    const std::size_t askedOfSilent = rig.requests(silent).size();
    ASSERT_EQ(askedOfSilent, 16u);
    const Seconds start = rig.clock->now();
    int delivered = 0;
    int waits = 0;
    while (!rig.core->takeSnapshot().streamReady) {
        if (good->inflight.empty()) {
            // Only the silent peer's blocks are left: they go to the good
            // peer once overdue.
            ASSERT_EQ(waits++, 0) << "the good peer ran dry twice, after " << delivered << " blocks";
            rig.clock->advance(session_limits::kHurryUnproven);
            rig.core->pump(good);
            ASSERT_FALSE(good->inflight.empty());
        }
        deliverOne(rig, good, t);
        ++delivered;
    }
    EXPECT_LE(rig.clock->now() - start, session_limits::kHurryUnproven);
    // The silent peer got no further window blocks once it was overdue,
    // and each of its copies was cancelled when the good one came.
    std::size_t windowAsks = 0;
    for (const wire::BlockRequest &r : rig.requests(silent))
        windowAsks += rig.core->inWindow[r.index];
    EXPECT_EQ(windowAsks, askedOfSilent);
    int cancels = 0;
    for (const QByteArray &m : rig.messages(silent))
        cancels += std::uint8_t(m[0]) == wire::Cancel;
    EXPECT_EQ(cancels, 16);
}

TEST(SessionBuffers, EveryPathGivesThePieceBufferBack)
{
    const TestTorrent t = smallTorrent();
    enum class Path { Verified, FailedHash, PeerGone, Stopped };
    const std::pair<Path, const char *> paths[] = {
        {Path::Verified, "verified"}, {Path::FailedHash, "failed hash"},
        {Path::PeerGone, "peer gone"}, {Path::Stopped, "session stopped"}};
    for (const auto &[path, what] : paths) {
        Rig rig(t.infoHash);
        rig.core->setMeta(t.meta(), false);
        rig.core->select(0, {});
        PeerConn *peer = rig.addPeer(t.pieceCount());
        rig.core->pump(peer);
        // Every block of the three pieces is asked: three buffers taken.
        ASSERT_EQ(rig.core->bufferPool.outstanding(), 3) << what;
        switch (path) {
        case Path::Verified:
            while (!peer->inflight.empty())
                deliverOne(rig, peer, t);
            EXPECT_EQ(rig.core->haveCount, 3) << what;
            EXPECT_EQ(rig.core->bufferPool.idle(), 3) << what;
            break;
        case Path::FailedHash:
            for (int b = 0; b < 4; ++b)
                rig.core->receiveBlock(peer, 0, b * 16384, QByteArray(16384, 'z'));
            EXPECT_FALSE(rig.core->have[0]) << what;
            break;
        case Path::PeerGone:
            rig.core->receiveBlock(peer, 0, 0, t.payload.left(16384));
            peer->close();
            rig.core->tick();
            EXPECT_TRUE(rig.core->pieces.empty()) << what;
            break;
        case Path::Stopped:
            rig.core->receiveBlock(peer, 0, 0, t.payload.left(16384));
            rig.core->stop();
            EXPECT_TRUE(rig.core->pieces.empty()) << what;
            break;
        }
        // Whatever is still out belongs to a piece in assembly.
        EXPECT_EQ(rig.core->bufferPool.outstanding(), int(rig.core->pieces.size())) << what;
    }
}

TEST(SessionBuffers, PoolReusesWithoutAllocatingAndDropsSharedBuffers)
{
    PieceBufferPool pool(2);
    QByteArray first = pool.take(65536);
    const char *bytes = first.constData();
    pool.give(std::move(first));
    EXPECT_EQ(pool.idle(), 1);
    QByteArray again = pool.take(20000); // a shorter last piece fits
    EXPECT_EQ(again.constData(), bytes);
    EXPECT_EQ(again.size(), 20000);
    const QByteArray sharer = again; // still read by someone: not reused
    pool.give(std::move(again));
    EXPECT_EQ(pool.idle(), 0);
    EXPECT_EQ(pool.outstanding(), 0);
}

TEST(SessionPeers, ReconnectBackOffAndGivingUp)
{
    struct Case
    {
        int failures;
        std::optional<Seconds> delay;
    };
    const Case cases[] = {{0, std::nullopt}, {1, 1.0}, {2, 2.0}, {3, 4.0}, {4, 8.0}, {5, std::nullopt}};
    for (const Case &c : cases)
        EXPECT_EQ(reconnectDelay(c.failures), c.delay) << c.failures;

    // A peer that keeps closing is tried after 1, 2, 4 and 8 seconds, then
    // given up; data from it starts the count over.
    Rig rig(QByteArray(20, 'h'));
    const PeerAddr addr{QStringLiteral("127.0.0.1"), 1};
    const auto connected = [&] {
        for (PeerConn *p : rig.core->peers)
            if (!p->closed && p->host == addr.host && p->port == addr.port)
                return p;
        return static_cast<PeerConn *>(nullptr);
    };
    rig.addPeer()->close();
    const auto expectRetryAfter = [&](Seconds delay) {
        rig.core->tick();
        ASSERT_TRUE(rig.core->reconnects.contains(addr));
        rig.clock->advance(delay - 0.01);
        rig.core->tick();
        ASSERT_EQ(connected(), nullptr) << "early at " << delay;
        rig.clock->advance(0.01);
        rig.core->tick();
        ASSERT_NE(connected(), nullptr) << "not tried after " << delay;
    };
    for (const Seconds delay : {1.0, 2.0}) {
        expectRetryAfter(delay);
        connected()->close();
    }
    expectRetryAfter(4.0);
    PeerConn *useful = connected();
    useful->payloadReceived = 16384;
    useful->close();
    for (const Seconds delay : {1.0, 2.0, 4.0, 8.0}) {
        expectRetryAfter(delay);
        connected()->close();
    }
    rig.core->tick();
    EXPECT_FALSE(rig.core->reconnects.contains(addr));
    rig.clock->advance(60.0);
    rig.core->tick();
    EXPECT_EQ(connected(), nullptr);
}

TEST(SessionMetadata, HybridTorrentIsAcceptedByItsTruncatedV2Hash)
{
    const TestTorrent t = smallTorrent();
    struct Case
    {
        const char *what;
        QByteArray askedFor;
        bool accepted;
    };
    const Case cases[] = {
        {"v1 info hash", t.infoHash, true},
        {"first 20 bytes of the SHA-256", sha256(t.infoRaw).first(20), true},
        {"neither", QByteArray(20, 'n'), false},
    };
    for (const Case &c : cases) {
        Rig rig(c.askedFor);
        PeerConn *peer = rig.addPeer();
        peer->utMetadata = 3;
        peer->metadataSize = t.infoRaw.size();
        rig.core->requestMetadata(peer);
        rig.core->receiveMetadataPiece(peer, 0, t.infoRaw);
        EXPECT_EQ(rig.core->meta.has_value(), c.accepted) << c.what;
        EXPECT_EQ(rig.core->takeSnapshot().metadataMismatch, !c.accepted) << c.what;
    }
}

// A peer that sends on a pulse, every block asked before it at once
// (Transmission's bandwidth pulse, half a second), and takes 512 requests.
// Its queue doubles per pulse until the room it has: the opening window and
// the tail (704 blocks) are in at the sixth pulse. A queue of half a second
// of its measured rate (the pulse's worth) would never grow: over a hundred.
TEST(SessionRequestQueue, APeerThatAnswersInPulsesGetsTwiceItsLastBurst)
{
    const TestTorrent t = TestTorrent::make(QStringLiteral("P"), {{QStringLiteral("P/a.mkv"), noise(32 * kMiB, 5)}}, kMiB);
    Rig rig(t.infoHash);
    rig.core->setMeta(t.meta(), false);
    rig.core->select(0, {});
    PeerConn *peer = rig.addPeer(t.pieceCount());
    peer->maxRequests = 512;
    rig.core->pump(peer);
    int pulses = 0;
    std::size_t lastBurst = 0;
    while (!rig.core->takeSnapshot().streamReady && pulses < 200) {
        rig.clock->advance(0.5);
        if (++pulses % 2 == 0)
            rig.core->tick();
        std::vector<BlockKey> burst(peer->inflight.begin(), peer->inflight.end());
        std::sort(burst.begin(), burst.end(), [](BlockKey a, BlockKey b) { return a.packed() < b.packed(); });
        ASSERT_LE(burst.size(), 500u) << "pulse " << pulses;
        // While window blocks are left to ask (704 of them: 16, 32, 64 and
        // 128 asked by then).
        if (lastBurst > 0 && lastBurst <= 64) {
            EXPECT_GE(burst.size() + std::size_t(lastBurst / 16), 2 * lastBurst) << "pulse " << pulses;
        }
        for (const BlockKey &key : burst) {
            const qint64 start = qint64(key.piece) * t.pieceLength + qint64(key.block) * kBlockSize;
            rig.core->receiveBlock(peer, key.piece, key.block * std::uint32_t(kBlockSize),
                                   t.payload.mid(start, kBlockSize));
        }
        lastBurst = burst.size();
    }
    EXPECT_LE(pulses, 6);
}

// A seek's first piece of 8 MiB (512 blocks) from one peer that takes 500
// requests: the share goes out as far as the room allows and the rest as
// blocks come back; nothing is ever asked past the room.
TEST(SessionSeek, TheFirstPieceGoesOutAsRoomFrees)
{
    Rig rig{QByteArray(20, 'r')};
    rig.core->setMeta(syntheticMeta({64 * 8 * kMiB}, 8 * kMiB), false);
    rig.core->select(0, {});
    for (qint64 p : rig.core->stream->windowPieces())
        rig.core->have[std::size_t(p)] = true;
    PeerConn *peer = rig.addPeer(64);
    peer->maxRequests = 500;
    peer->rate = 8e6;
    peer->requestQueue = requestQueueFor(peer->rate, peer->maxRequests);
    peer->blockTimes = {0.1};
    rig.core->pump(peer);
    ASSERT_EQ(int(peer->inflight.size()), 500);
    rig.core->setPlayhead(40 * 8 * kMiB);
    EXPECT_LE(peer->inflight.size(), 500u);
    std::set<std::uint32_t> asked;
    for (const BlockKey &key : peer->inflight) {
        EXPECT_EQ(key.piece, 40u);
        asked.insert(key.block);
    }
    const std::size_t first = asked.size();
    ASSERT_GE(first, 1u);
    ASSERT_LT(first, 512u);
    // Blocks come back one by one: the rest of the piece follows, first.
    for (int round = 0; round < 600 && asked.size() < 512; ++round) {
        const BlockKey key = *peer->inflight.begin();
        rig.core->receiveBlock(peer, key.piece, key.block * std::uint32_t(kBlockSize), QByteArray(kBlockSize, 'x'));
        ASSERT_LE(peer->inflight.size(), 500u);
        for (const BlockKey &k : peer->inflight)
            if (k.piece == 40)
                asked.insert(k.block);
    }
    EXPECT_EQ(asked.size(), 512u);
}

// A seek among 45 peers in one-block pieces: one peer (and a copy at a
// second) is asked for the first piece; only it waits for the piece, the
// other 44 go on with the pieces after it.
TEST(SessionSeek, OnlyThePeersWithAShareWaitForTheFirstPiece)
{
    Rig rig{QByteArray(20, 'f')};
    rig.core->setMeta(syntheticMeta({64 * kMiB}, 16 * 1024), false);
    rig.core->select(0, {});
    for (qint64 p : rig.core->stream->windowPieces())
        rig.core->have[std::size_t(p)] = true;
    std::vector<PeerConn *> peers;
    // Rates not measured yet: sixteen blocks each, the window's 512 and 208
    // beyond it (every outstanding block of a piece this small is a piece in
    // assembly, which has its bound).
    for (int i = 0; i < 45; ++i) {
        PeerConn *peer = rig.addPeer(4096, quint16(10 + i));
        peer->requestQueue = requestQueueFor(0, 0);
        peer->blockTimes = {0.1};
        rig.core->pump(peer);
        peers.push_back(peer);
    }
    for (PeerConn *peer : peers)
        rig.sent[peer].clear();
    const std::uint32_t head = 40 * 64;
    rig.core->setPlayhead(qint64(head) * 16 * 1024);
    int waiting = 0;
    int askedHead = 0;
    int goingOn = 0;
    for (PeerConn *peer : peers) {
        waiting += peer->seekShare;
        const auto reqs = rig.requests(peer);
        askedHead += std::any_of(reqs.begin(), reqs.end(), [head](const auto &r) { return r.index == head; });
        goingOn += std::any_of(reqs.begin(), reqs.end(), [head](const auto &r) { return r.index > head; });
        EXPECT_LE(int(peer->inflight.size()), peerRequestLimit(0));
    }
    EXPECT_EQ(waiting, 1);
    EXPECT_EQ(askedHead, 1 + 1);
    EXPECT_EQ(goingOn, 44);
}

// Who holds each outstanding block is what the peers' queues say.
void expectHoldersMatchQueues(const Rig &rig, const char *when)
{
    std::size_t asked = 0;
    for (PeerConn *peer : rig.core->peers) {
        for (const BlockKey &key : peer->inflight) {
            const auto found = rig.core->askedOf.find(key);
            ASSERT_NE(found, rig.core->askedOf.end()) << when;
            EXPECT_EQ(std::count(found->second.begin(), found->second.end(), peer), 1) << when;
            ++asked;
        }
    }
    std::size_t held = 0;
    for (const auto &[key, holders] : rig.core->askedOf)
        held += holders.size();
    EXPECT_EQ(held, asked) << when;
}

// Blocks given up (their peer closes or chokes, or the request expires) are
// asked again however far the pumps have gone past them, and who holds
// which block follows every change.
TEST(SessionPieces, BlocksGivenUpAreAskedAgainBehindThePumpsPosition)
{
    enum class GiveUp { close, choke, expiry };
    for (const GiveUp how : {GiveUp::close, GiveUp::choke, GiveUp::expiry}) {
        SCOPED_TRACE(int(how));
        // Pieces of sixteen blocks: each peer's first queue is one piece.
        Rig rig{QByteArray(20, 'b')};
        rig.core->setMeta(syntheticMeta({64 * kMiB}, 256 * 1024), false);
        rig.core->select(0, {});
        for (qint64 p : rig.core->stream->windowPieces())
            rig.core->have[std::size_t(p)] = true;
        PeerConn *a = rig.addPeer(256, 10);
        PeerConn *b = rig.addPeer(256, 11);
        rig.core->pump(a);
        rig.core->pump(b);
        const std::vector<BlockKey> given(a->inflight.begin(), a->inflight.end());
        ASSERT_EQ(given.size(), 16u);
        for (const BlockKey &key : given)
            EXPECT_EQ(b->inflight.count(key), 0u);
        expectHoldersMatchQueues(rig, "asked");
        const BlockKey first = given.front();
        rig.core->receiveBlock(a, first.piece, first.block * std::uint32_t(kBlockSize), QByteArray(kBlockSize, 'z'));
        expectHoldersMatchQueues(rig, "received");
        std::set<std::uint64_t> wanted;
        for (const BlockKey &key : a->inflight)
            wanted.insert(key.packed());
        switch (how) {
        case GiveUp::close:
            a->close();
            break;
        case GiveUp::choke:
            a->receiveBytes(wire::msg(wire::Choke));
            break;
        case GiveUp::expiry:
            rig.clock->advance(session_limits::kRequestExpiry + 1);
            rig.core->tick();
            // The tick asks again at once.
            for (const std::uint64_t packed : wanted) {
                const BlockKey key{std::uint32_t(packed >> 32), std::uint32_t(packed)};
                ASSERT_TRUE(rig.core->reqTime.count(key));
                EXPECT_EQ(rig.core->reqTime.at(key), rig.clock->now());
            }
            expectHoldersMatchQueues(rig, "expired");
            continue;
        }
        expectHoldersMatchQueues(rig, "given up");
        PeerConn *c = rig.addPeer(256, 12);
        rig.core->pump(c);
        std::set<std::uint64_t> askedOfC;
        for (const BlockKey &key : c->inflight)
            askedOfC.insert(key.packed());
        for (const std::uint64_t packed : wanted)
            EXPECT_TRUE(askedOfC.count(packed)) << "piece " << (packed >> 32) << " block " << std::uint32_t(packed);
        expectHoldersMatchQueues(rig, "asked again");
    }
}


int requestsOfBlock(Rig &rig, PeerConn *peer, BlockKey key)
{
    const auto r = rig.requests(peer);
    return int(std::count_if(r.begin(), r.end(), [key](const wire::BlockRequest &q) {
        return q.index == key.piece && q.begin == key.block * std::uint32_t(kBlockSize);
    }));
}

// A window block copied to a second peer keeps its expiry when the first
// holder goes: the second peer may have dropped its copy without a word,
// and nobody else has the piece.
TEST(SessionPieces, ACopyKeepsItsExpiryWhenTheFirstHolderGoes)
{
    enum class Leaves { close, choke };
    for (const Leaves how : {Leaves::close, Leaves::choke}) {
        SCOPED_TRACE(int(how));
        const TestTorrent t = smallTorrent();
        Rig rig(t.infoHash);
        rig.core->setMeta(t.meta(), false);
        rig.core->select(0, {});
        PeerConn *first = rig.addPeer(t.pieceCount(), 2);
        rig.core->pump(first);
        ASSERT_EQ(first->inflight.size(), 10u);
        // The first holder answers nothing: its blocks are copied to the second.
        PeerConn *second = rig.addPeer(t.pieceCount(), 3);
        rig.clock->advance(session_limits::kHurryUnproven);
        rig.core->pump(second);
        const BlockKey lost{0, 0};
        ASSERT_EQ(requestsOfBlock(rig, second, lost), 1);
        // The second answers all but that one.
        for (const wire::BlockRequest &r : rig.requests(second))
            if (!(r.index == lost.piece && r.begin == 0))
                rig.core->receiveBlock(second, r.index, r.begin, blockOf(t, r.index, r.begin / 16384, false));
        ASSERT_TRUE(rig.core->have[1]);
        ASSERT_TRUE(rig.core->have[2]);
        ASSERT_FALSE(rig.core->have[0]);
        if (how == Leaves::close)
            first->close();
        else
            first->receiveBytes(wire::msg(wire::Choke));
        // The copy expires like any request and is asked again.
        rig.clock->advance(session_limits::kRequestExpiry + 1);
        rig.core->tick();
        ASSERT_EQ(requestsOfBlock(rig, second, lost), 2);
        rig.core->receiveBlock(second, 0, 0, blockOf(t, 0, 0, false));
        EXPECT_TRUE(rig.core->have[0]);
        expectHoldersMatchQueues(rig, "done");
    }
}

// A ban proven by a piece that passed takes the banned peer's blocks out of
// pieces in assembly after it has left: the pumps ask for them first.
TEST(SessionSmartBan, ABanAfterThePeerLeftHasItsBlocksAskedFirst)
{
    // 64 KiB pieces of four blocks; the window and tail are in.
    const TestTorrent t = TestTorrent::make(QStringLiteral("B"), {{QStringLiteral("B/a.mkv"), noise(16 * kMiB, 5)}},
                                            65536);
    Rig rig(t.infoHash);
    rig.core->setMeta(t.meta(), false);
    rig.core->select(0, {});
    for (qint64 p : rig.core->stream->windowPieces())
        rig.core->have[std::size_t(p)] = true;
    const std::uint32_t alone = 128, shared = 129, assembling = 130;
    ASSERT_FALSE(rig.core->inWindow[alone]);
    PeerConn *liar = rig.addPeer(t.pieceCount(), 2);
    PeerConn *honest = rig.addPeer(t.pieceCount(), 3);
    rig.core->pump(liar);
    for (const std::uint32_t piece : {alone, shared, assembling})
        ASSERT_EQ(requestsFor(rig, liar, piece), 4) << piece;
    // A piece of its own fails: one failure.
    for (int b = 0; b < 4; ++b)
        rig.core->receiveBlock(liar, alone, b * 16384, blockOf(t, alone, b, b == 1));
    ASSERT_EQ(rig.core->smartBan.failures(liar->source), 1);
    // A piece half its own fails: nobody is blamed yet.
    for (int b = 0; b < 4; ++b)
        rig.core->receiveBlock(b < 2 ? honest : liar, shared, b * 16384, blockOf(t, shared, b, b >= 2));
    ASSERT_FALSE(rig.core->have[shared]);
    ASSERT_EQ(rig.core->smartBan.failures(liar->source), 1);
    // Half of a third piece from it, and it leaves.
    for (int b = 0; b < 2; ++b)
        rig.core->receiveBlock(liar, assembling, b * 16384, blockOf(t, assembling, b, false));
    liar->close();
    PeerConn *third = rig.addPeer(t.pieceCount(), 4);
    rig.core->pump(third);
    ASSERT_EQ(requestsFor(rig, third, shared), 4);
    // The shared piece passes from the third peer: the liar's blocks differed,
    // its second failure bans it and its blocks in assembly go.
    for (int b = 0; b < 3; ++b)
        rig.core->receiveBlock(third, shared, b * 16384, blockOf(t, shared, b, false));
    rig.sent[third].clear();
    rig.core->receiveBlock(third, shared, 3 * 16384, blockOf(t, shared, 3, false));
    ASSERT_TRUE(rig.core->have[shared]);
    ASSERT_TRUE(rig.core->smartBan.isBanned(liar->source));
    ASSERT_EQ(rig.core->pieces.at(assembling)->count(), 0);
    const auto asked = rig.requests(third);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front().index, assembling);
    EXPECT_EQ(asked.front().begin, 0u);
}


// A peer that takes at most `room` requests, serves them in order and drops
// the rest without a word (no Fast extension), as read from what the session
// sent it.
struct QueuedPeer
{
    PeerConn *conn = nullptr;
    std::size_t room = 0;
    qsizetype read = 0;
    std::deque<wire::BlockRequest> queue;
    int dropped = 0;

    void take(Rig &rig)
    {
        const QByteArray &all = rig.sent[conn];
        for (const QByteArray &m : framesOf(all.mid(read))) {
            const auto id = std::uint8_t(m[0]);
            if (id != wire::Request && id != wire::Cancel)
                continue;
            const wire::BlockRequest r = *wire::parseRequest(QByteArrayView(m).sliced(1));
            const auto same = [&r](const wire::BlockRequest &q) {
                return q.index == r.index && q.begin == r.begin && q.length == r.length;
            };
            if (id == wire::Cancel)
                std::erase_if(queue, same);
            else if (queue.size() >= room)
                ++dropped;
            else
                queue.push_back(r);
        }
        read = all.size();
    }
    void serve(Rig &rig, const TestTorrent &t, int blocks)
    {
        take(rig);
        for (int i = 0; i < blocks && !queue.empty(); ++i) {
            const wire::BlockRequest r = queue.front();
            queue.pop_front();
            rig.core->receiveBlock(conn, r.index, r.begin,
                                   t.payload.mid(qint64(r.index) * t.pieceLength + r.begin, r.length));
            take(rig);
        }
    }
};

// Every request path stays within the room a peer announced, from the first
// request on: the opening, a choke and unchoke it sent before it read the
// requests (its limiter held them back), copies of a slower peer's blocks,
// a seek, the rest of the file.
TEST(SessionRequestQueue, APeerIsNeverAskedForMoreThanItsAnnouncedRoom)
{
    const TestTorrent t = TestTorrent::make(QStringLiteral("R"), {{QStringLiteral("R/a.mkv"), noise(16 * kMiB, 4)}},
                                            256 * 1024);
    for (const std::size_t room : {1u, 4u, 8u, 15u}) {
        SCOPED_TRACE(room);
        Rig rig(t.infoHash);
        rig.core->setMeta(t.meta(), false);
        rig.core->select(0, {});
        std::vector<QueuedPeer> peers;
        for (quint16 port : {2, 3}) {
            PeerConn *conn = rig.addPeer(t.pieceCount(), port);
            conn->choked = true;
            conn->receiveBytes(wire::msg(wire::Extended, QByteArray(1, '\0') + "d4:reqqi"
                                                             + QByteArray::number(qint64(room)) + "ee"));
            conn->receiveBytes(wire::msg(wire::Unchoke));
            QueuedPeer peer;
            peer.conn = conn;
            peer.room = room;
            peers.push_back(peer);
        }
        for (QueuedPeer &peer : peers)
            peer.take(rig);
        ASSERT_EQ(peers[0].queue.size(), room);
        // The first peer's choke and unchoke come after the requests it holds.
        peers[0].conn->receiveBytes(wire::msg(wire::Choke) + wire::msg(wire::Unchoke));
        for (int step = 1; step < 4000 && rig.core->haveCount < t.pieceCount(); ++step) {
            rig.clock->advance(0.02);
            // The first peer four times as fast as the second.
            peers[0].serve(rig, t, 2);
            if (step % 2 == 0)
                peers[1].serve(rig, t, 1);
            if (step % 50 == 0)
                rig.core->tick();
            if (step == 300)
                rig.core->setPlayhead(10 * kMiB);
            for (QueuedPeer &peer : peers)
                peer.take(rig);
        }
        EXPECT_EQ(rig.core->haveCount, t.pieceCount());
        for (const QueuedPeer &peer : peers)
            EXPECT_EQ(peer.dropped, 0) << peer.conn->port;
    }
}


// A peer holding every piece whose rate is measured already.
PeerConn *addPeerAtRate(Rig &rig, const TestTorrent &t, quint16 port, double rate)
{
    PeerConn *peer = rig.addPeer(t.pieceCount(), port);
    peer->rate = rate;
    peer->requestQueue = requestQueueFor(rate, 0);
    return peer;
}

// The blocks outstanding at the peer for pieces outside the window.
long blocksBeyondTheWindow(const Rig &rig, const PeerConn *peer)
{
    return long(std::count_if(peer->inflight.begin(), peer->inflight.end(),
                              [&rig](BlockKey key) { return !rig.core->inWindow[key.piece]; }));
}

// The peer sends every block asked of it that `which` picks, and those it is
// asked for meanwhile, until none is left. Blocks of 16 KiB.
void deliverAsked(Rig &rig, const TestTorrent &t, PeerConn *peer, const std::function<bool(BlockKey)> &which)
{
    for (bool more = true; more;) {
        more = false;
        for (const BlockKey key : std::vector<BlockKey>(peer->inflight.begin(), peer->inflight.end())) {
            if (!which(key) || !peer->inflight.count(key))
                continue;
            const qint64 begin = qint64(key.block) * 16384;
            rig.core->receiveBlock(peer, key.piece, std::uint32_t(begin),
                                   t.payload.mid(qint64(key.piece) * t.pieceLength + begin, 16384));
            more = true;
        }
    }
}

// Beyond the window a peer is held to a few blocks only while the window
// fills after a selection or a seek; reading on, the next window piece is
// always missing, and a peer beside a faster one keeps its deep queue.
TEST(SessionRequestQueue, AFewBlocksBeyondTheWindowOnlyUntilItIsFirstIn)
{
    // 32 MiB in 1 MiB pieces: the window and the tail are pieces 0-7 and 29-31.
    const TestTorrent t = TestTorrent::make(QStringLiteral("W"), {{QStringLiteral("W/a.mkv"), noise(32 * kMiB, 6)}},
                                            kMiB);
    Rig rig(t.infoHash);
    rig.core->setMeta(t.meta(), false);
    rig.core->select(0, {});
    const auto farBlocks = [&rig](const PeerConn *peer) { return blocksBeyondTheWindow(rig, peer); };
    const auto deliver = [&](PeerConn *peer, const std::function<bool(BlockKey)> &which) {
        deliverAsked(rig, t, peer, which);
    };
    PeerConn *fast = addPeerAtRate(rig, t, 2, 8e6);
    PeerConn *slow = addPeerAtRate(rig, t, 3, 1.5e6);
    // While the window fills, the slow peer gets a few blocks beyond it.
    rig.core->pump(fast);
    rig.core->pump(slow);
    EXPECT_LE(farBlocks(slow), session_limits::kMinUrgentQueue);
    // The player reads on before the window is in (pieces 8 and 9 join it
    // and stay out): once the pieces of the window the selection made are
    // in, the filling is over.
    rig.core->setPlayhead(2 * kMiB);
    const auto firstWindow = [](BlockKey key) { return key.piece < 8 || key.piece >= 29; };
    const auto firstWindowIn = [&rig] {
        for (const qint64 p : {0, 1, 2, 3, 4, 5, 6, 7, 29, 30, 31})
            if (!rig.core->have[std::size_t(p)])
                return false;
        return true;
    };
    for (int round = 0; round < 50 && !firstWindowIn(); ++round) {
        deliver(fast, firstWindow);
        deliver(slow, firstWindow);
        rig.core->pump(fast);
        rig.core->pump(slow);
    }
    ASSERT_TRUE(firstWindowIn());
    ASSERT_FALSE(rig.core->have[9]);

    // Reading on, pieces 8 to 11 are in the window and out at the fast
    // peer. The slow one's queue stays deep.
    rig.clock->advance(1.0);
    rig.core->setPlayhead(4 * kMiB);
    ASSERT_TRUE(rig.core->inWindow[11]);
    ASSERT_FALSE(rig.core->have[11]);
    rig.core->pump(fast);
    rig.core->pump(slow);
    ASSERT_GT(farBlocks(slow), 0);
    // The slow peer delivers what it holds beyond the window while those
    // pieces are still out at the fast one: its queue is filled again.
    const auto beyond = [&rig](BlockKey key) { return !rig.core->inWindow[key.piece]; };
    for (int k = 0; k < 3; ++k)
        deliver(slow, [&](BlockKey key) { return beyond(key) && key.piece < 20; });
    ASSERT_FALSE(rig.core->have[11]);
    EXPECT_GE(slow->outstanding(), slow->requestQueue);
    EXPECT_GT(farBlocks(slow), session_limits::kMinUrgentQueue);

    // A seek holds it to a few again until the new window is in.
    rig.core->setPlayhead(16 * kMiB);
    rig.core->pump(slow);
    EXPECT_LE(farBlocks(slow), session_limits::kMinUrgentQueue);
}

QByteArray extendedHandshake(const QByteArray &dict)
{
    return wire::msg(wire::Extended, QByteArray(1, '\0') + dict);
}

QByteArray reqqHandshake(qint64 room)
{
    return extendedHandshake("d4:reqqi" + QByteArray::number(room) + "ee");
}

// A peer that chokes, drops every request it holds and unchokes at once is
// asked again as soon as it unchokes, whatever it held: what it held takes
// room only in what it takes, never in the queue we keep at it; the first
// block asked after the unchoke shows the rest was dropped, and the file
// comes at the link's pace.
TEST(SessionRequestQueue, AnUnchokeAfterADroppedQueueIsAnsweredAtOnce)
{
    const TestTorrent t = TestTorrent::make(QStringLiteral("D"), {{QStringLiteral("D/a.mkv"), noise(16 * kMiB, 5)}},
                                            256 * 1024);
    struct Case
    {
        const char *name;
        int blocksPerStep; // each 20 ms
        qint64 reqq;       // 0: not said
    };
    for (const Case &c : {Case{"slow, says nothing", 1, 0}, Case{"medium, says nothing", 4, 0},
                          Case{"fast, room above our queue", 10, 2000}}) {
        SCOPED_TRACE(c.name);
        Rig rig(t.infoHash);
        rig.core->setMeta(t.meta(), false);
        rig.core->select(0, {});
        QueuedPeer peer;
        peer.conn = rig.addPeer(t.pieceCount(), 2);
        peer.room = c.reqq > 0 ? std::size_t(c.reqq) : std::size_t(session_limits::kDefaultPeerRequests);
        if (c.reqq > 0)
            peer.conn->receiveBytes(reqqHandshake(c.reqq));
        rig.core->pump(peer.conn);
        const int linkSteps = int(t.payload.size() / 16384) / c.blocksPerStep;
        int step = 0;
        int drops = 0;
        std::size_t mostHeld = 0;
        for (; step < 20 * linkSteps && rig.core->haveCount < t.pieceCount(); ++step) {
            rig.clock->advance(0.02);
            peer.serve(rig, t, c.blocksPerStep);
            if (step % 50 == 0)
                rig.core->tick();
            // Seven times over the read.
            if (step > 0 && step % (linkSteps / 10) == 0 && drops < 7) {
                ++drops;
                peer.take(rig);
                mostHeld = std::max(mostHeld, peer.queue.size());
                peer.conn->receiveBytes(wire::msg(wire::Choke));
                peer.queue.clear();
                peer.conn->receiveBytes(wire::msg(wire::Unchoke));
                peer.take(rig);
                EXPECT_FALSE(peer.queue.empty()) << "nothing asked at unchoke " << drops;
            }
        }
        EXPECT_EQ(drops, 7);
        EXPECT_GE(mostHeld, 16u);
        EXPECT_EQ(rig.core->haveCount, t.pieceCount());
        // Each drop costs a round trip, not the hold.
        EXPECT_LE(step, linkSteps + linkSteps / 4 + 7 * 5) << "of " << linkSteps;
        EXPECT_EQ(peer.dropped, 0);
    }
}

// A peer whose room is full of requests a choke took back is asked again
// when their hold ends, at its own time rather than at the next tick; a
// seek does not wait for the hold at all.
TEST(SessionRequestQueue, AHoldEndsAtItsOwnTimeAndASeekNeverWaitsForOne)
{
    const TestTorrent t = TestTorrent::make(QStringLiteral("H"), {{QStringLiteral("H/a.mkv"), noise(32 * kMiB, 3)}},
                                            kMiB);
    {
        SCOPED_TRACE("room full of held requests");
        Rig rig(t.infoHash);
        rig.core->setMeta(t.meta(), false);
        rig.core->select(0, {});
        QueuedPeer peer;
        peer.conn = rig.addPeer(t.pieceCount(), 2);
        peer.room = 8;
        peer.conn->receiveBytes(reqqHandshake(8));
        rig.core->pump(peer.conn);
        peer.take(rig);
        ASSERT_EQ(peer.queue.size(), 8u);
        rig.clock->advance(0.3);
        const Seconds choke = rig.core->now();
        peer.conn->receiveBytes(wire::msg(wire::Choke));
        peer.queue.clear();
        peer.conn->receiveBytes(wire::msg(wire::Unchoke));
        peer.take(rig);
        // It may hold all eight still: nothing more fits.
        EXPECT_TRUE(peer.queue.empty());
        ASSERT_TRUE(rig.core->nextHoldEnd());
        EXPECT_DOUBLE_EQ(*rig.core->nextHoldEnd(), choke + session_limits::kTakenBackHold);
        rig.clock->advance(session_limits::kTakenBackHold);
        rig.core->endDueHolds();
        peer.take(rig);
        EXPECT_EQ(peer.queue.size(), 8u);
        EXPECT_FALSE(rig.core->nextHoldEnd());
        EXPECT_EQ(peer.dropped, 0);
    }
    {
        SCOPED_TRACE("a seek's piece");
        Rig rig(t.infoHash);
        rig.core->setMeta(t.meta(), false);
        rig.core->select(0, {});
        for (qint64 p : rig.core->stream->windowPieces())
            rig.core->have[std::size_t(p)] = true;
        QueuedPeer peer;
        peer.conn = rig.addPeer(t.pieceCount(), 2);
        peer.room = 2000;
        peer.conn->receiveBytes(reqqHandshake(2000));
        peer.conn->rate = 8e6;
        peer.conn->requestQueue = requestQueueFor(peer.conn->rate, peer.conn->maxRequests);
        peer.conn->blockTimes = {0.05};
        rig.core->pump(peer.conn);
        peer.take(rig);
        rig.clock->advance(0.5);
        rig.core->setPlayhead(20 * kMiB);
        ASSERT_EQ(rig.core->seekPiece, std::optional<std::uint32_t>(20));
        peer.take(rig);
        ASSERT_FALSE(peer.queue.empty());
        ASSERT_EQ(peer.queue.front().index, 20u);
        // At the first request for the seek's piece it chokes, drops and unchokes.
        peer.conn->receiveBytes(wire::msg(wire::Choke));
        peer.queue.clear();
        peer.conn->receiveBytes(wire::msg(wire::Unchoke));
        peer.take(rig);
        ASSERT_FALSE(peer.queue.empty());
        EXPECT_EQ(peer.queue.front().index, 20u);
        EXPECT_EQ(peer.queue.front().begin, 0u);
        for (int step = 0; step < 20 && !rig.core->have[20]; ++step) {
            rig.clock->advance(0.02);
            peer.serve(rig, t, 10);
        }
        EXPECT_TRUE(rig.core->have[20]);
    }
}

// The window a seek made is filled first; a piece of it the player has
// since moved past is no longer waited for, so the peers beside a faster
// one keep their deep queues once the rest of it is in.
TEST(SessionRequestQueue, AMoveInsideTheFillingWindowEndsTheWaitForWhatItLeftBehind)
{
    // 32 MiB in 1 MiB pieces; the tail is pieces 29-31.
    const TestTorrent t = TestTorrent::make(QStringLiteral("M"), {{QStringLiteral("M/a.mkv"), noise(32 * kMiB, 2)}},
                                            kMiB);
    Rig rig(t.infoHash);
    rig.core->setMeta(t.meta(), false);
    rig.core->select(0, {});
    for (qint64 p : rig.core->stream->windowPieces())
        rig.core->have[std::size_t(p)] = true;
    const auto farBlocks = [&rig](const PeerConn *peer) { return blocksBeyondTheWindow(rig, peer); };
    const auto deliver = [&](PeerConn *peer, const std::function<bool(BlockKey)> &which) {
        deliverAsked(rig, t, peer, which);
    };
    PeerConn *fast = addPeerAtRate(rig, t, 2, 8e6);
    PeerConn *slow = addPeerAtRate(rig, t, 3, 1.5e6);
    // A seek to 8 MiB: pieces 8-15 are the window to fill.
    rig.core->setPlayhead(8 * kMiB);
    ASSERT_FALSE(rig.core->windowToFill.empty());
    // Before it is in, the player reads from 7.5 MiB further on: pieces 8-14
    // are behind it, 15-23 ahead.
    rig.core->setPlayhead(8 * kMiB + 15 * kMiB / 2);
    ASSERT_FALSE(rig.core->inWindow[8]);
    ASSERT_TRUE(rig.core->inWindow[15]);
    // What is still ahead of the player comes in; what it left behind does not.
    const auto ahead = [&rig](BlockKey key) { return rig.core->inWindow[key.piece]; };
    for (int round = 0; round < 50 && !rig.core->have[15]; ++round) {
        deliver(fast, ahead);
        deliver(slow, ahead);
        rig.core->pump(fast);
        rig.core->pump(slow);
    }
    ASSERT_TRUE(rig.core->have[15]);
    ASSERT_FALSE(rig.core->have[8]);
    EXPECT_TRUE(rig.core->windowToFill.empty());
    // Reading on, with the window's front piece out at the fast peer, the
    // slow one's queue beyond the window stays deep.
    rig.clock->advance(1.0);
    rig.core->setPlayhead(18 * kMiB);
    rig.core->pump(fast);
    rig.core->pump(slow);
    const auto beyond = [&rig](BlockKey key) { return !rig.core->inWindow[key.piece] && key.piece >= 16; };
    for (int k = 0; k < 3; ++k)
        deliver(slow, beyond);
    EXPECT_GT(farBlocks(slow), session_limits::kMinUrgentQueue);
}

// A later extension handshake says only what changes: what it leaves out
// stays as the earlier one said; an id of 0 turns an extension off.
TEST(PeerExtensions, ALaterHandshakeKeepsWhatItLeavesOut)
{
    const TestTorrent t = smallTorrent();
    struct Case
    {
        const char *name;
        std::vector<QByteArray> handshakes;
        qint64 reqq;
        int utMetadata;
        qint64 metadataSize;
    };
    const QByteArray full = "d1:md11:ut_metadatai3ee13:metadata_sizei5000e4:reqqi8ee";
    for (const Case &c : {
             Case{"one", {full}, 8, 3, 5000},
             Case{"then an empty one", {full, "de"}, 8, 3, 5000},
             Case{"then only the metadata id", {full, "d1:md11:ut_metadatai4eee"}, 8, 4, 5000},
             Case{"then metadata turned off", {full, "d1:md11:ut_metadatai0eee"}, 8, 0, 5000},
             Case{"then a new room", {full, "d4:reqqi20ee"}, 20, 3, 5000},
             Case{"then a room that is no number", {full, "d4:reqq3:abce"}, 8, 3, 5000},
             Case{"nothing said", {"de"}, 0, 0, 0},
         }) {
        SCOPED_TRACE(c.name);
        Rig rig(t.infoHash);
        PeerConn *peer = rig.addPeer(t.pieceCount());
        for (const QByteArray &h : c.handshakes)
            peer->receiveBytes(extendedHandshake(h));
        EXPECT_EQ(peer->maxRequests, c.reqq);
        EXPECT_EQ(int(peer->utMetadata), c.utMetadata);
        EXPECT_EQ(peer->metadataSize, c.metadataSize);
    }
}

// A peer that announced its room keeps it through a later handshake that
// leaves reqq out, and one that lowers it has the requests beyond the new
// room asked again at once instead of after their expiry.
TEST(SessionRequestQueue, ARoomAnnouncedLaterIsKeptOrLoweredWithoutDroppedRequests)
{
    const TestTorrent t = TestTorrent::make(QStringLiteral("L"), {{QStringLiteral("L/a.mkv"), noise(24 * kMiB, 7)}},
                                            256 * 1024);
    struct Case
    {
        const char *name;
        qint64 room;
        QByteArray later; // sent after 100 blocks
        std::size_t roomAfter;
    };
    for (const Case &c : {Case{"handshake without reqq", 8, "d1:md11:ut_metadatai3eee", 8},
                          Case{"room lowered", 16, "d4:reqqi2ee", 2}}) {
        SCOPED_TRACE(c.name);
        Rig rig(t.infoHash);
        rig.core->setMeta(t.meta(), false);
        rig.core->select(0, {});
        QueuedPeer peer;
        peer.conn = rig.addPeer(t.pieceCount(), 2);
        peer.room = std::size_t(c.room);
        peer.conn->receiveBytes(reqqHandshake(c.room));
        rig.core->pump(peer.conn);
        int served = 0;
        int step = 0;
        bool sent = false;
        for (; step < 5000 && rig.core->haveCount < t.pieceCount(); ++step) {
            rig.clock->advance(0.02);
            peer.serve(rig, t, 4);
            served += 4;
            if (step % 50 == 0)
                rig.core->tick();
            if (!sent && served >= 100) {
                sent = true;
                peer.take(rig);
                peer.room = c.roomAfter;
                // It keeps the oldest requests it holds.
                while (peer.queue.size() > peer.room)
                    peer.queue.pop_back();
                peer.conn->receiveBytes(extendedHandshake(c.later));
                peer.take(rig);
            }
        }
        EXPECT_EQ(rig.core->haveCount, t.pieceCount());
        EXPECT_EQ(peer.dropped, 0);
        // A request left to its expiry would cost 20 s; the link takes
        // 1,536 blocks at 4 per step (or 2 per round trip once lowered).
        EXPECT_LT(double(step) * 0.02, session_limits::kRequestExpiry);
    }
}

} // namespace
