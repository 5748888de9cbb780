// Peers that break the rules: the session must stay up, keep its memory
// bounded and still complete from the honest ones.
//
// Memory bounds per connection: the receive buffer holds at most one frame
// (4 MiB + 4 bytes) plus one read of 64 KiB, and the peer's bitfield is kept
// as it came (at most one frame); piece messages queued for one peer stay
// under 2 MiB (plus what the kernel's socket buffers take); only extended
// messages of at most 64 KiB are decoded. Per session: pieces in assembly
// under 32 MiB (at least one piece), metadata pieces under 8 MiB.

#include "engine/peer_conn.h"
#include "engine/session_core.h"
#include "engine/torrent_session.h"

#include "peer_fixtures.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace varmel;
using namespace varmel::test;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

TestTorrent film()
{
    return TestTorrent::make(QStringLiteral("Film"),
                             {{QStringLiteral("Film/movie.mkv"), noise(3 * kMiB + 777, 11)},
                              {QStringLiteral("Film/Sample/sample.mkv"), noise(700000, 12)},
                              {QStringLiteral("Film/movie.srt"), QByteArray("1\n00:00:01,000 --> 00:00:02,000\nHi\n")}},
                             256 * 1024);
}

struct Hostile : ::testing::Test
{
    QTemporaryDir dir;
    QString folder() const { return dir.filePath(QStringLiteral("session")); }
    static PeerAddr local(quint16 port) { return {QStringLiteral("127.0.0.1"), port}; }

    static void expectMovieIntact(TorrentSession &s, const TestTorrent &t)
    {
        const FileSpan movie = *s.fileRange(0);
        ASSERT_TRUE(s.hasRange(movie.offset, movie.length));
        const QByteArray got = *s.read(movie.offset, movie.length);
        EXPECT_EQ(QCryptographicHash::hash(got, QCryptographicHash::Sha256),
                  QCryptographicHash::hash(t.payload.mid(movie.offset, movie.length), QCryptographicHash::Sha256));
    }
};

TEST_F(Hostile, ForeignInfoHashIsClosedAfterOurHandshake)
{
    const TestTorrent t = film();
    FakePeer peer(t);
    peer.handshakeHash = QByteArray(20, '\x42');
    TorrentSession s(t.infoHash, {}, QString(), folder(), t.meta(), {nullptr, true});
    s.select(0, {});
    s.addPeers({local(peer.port())});
    ASSERT_TRUE(waitUntil([&] { return peer.connections() == 1 && peer.link().disconnected; }));
    EXPECT_TRUE(peer.link().greeted);
    EXPECT_TRUE(peer.link().messages.isEmpty());
    EXPECT_TRUE(peer.link().in.isEmpty());
    EXPECT_EQ(s.snapshot().peers, 0);
}

TEST_F(Hostile, FrameAboveFourMiBIsClosedAndFourMiBIsWaitedFor)
{
    const TestTorrent t = film();
    for (const std::uint32_t length : {4194305u, 4194304u}) {
        FakePeer peer(t);
        peer.afterGreeting = [length](PeerLink &l) { l.send(wire::be(length) + QByteArray(1000, '\x07')); };
        TorrentSession s(t.infoHash, {}, QString(), folder() + QString::number(length), t.meta(), {nullptr, true});
        s.addPeers({local(peer.port())});
        ASSERT_TRUE(waitUntil([&] { return peer.connections() == 1 && peer.link().greeted; }));
        if (length > wire::kMaxFrameLength) {
            EXPECT_TRUE(waitUntil([&] { return peer.link().disconnected; }));
        } else {
            settle(300);
            EXPECT_FALSE(peer.link().disconnected);
            EXPECT_EQ(s.snapshot().peers, 1);
        }
    }
}

TEST_F(Hostile, CorruptPieceAmongGoodOnesIsFetchedAgain)
{
    const TestTorrent t = film();
    FakePeer peer(t);
    int corrupted = 0;
    peer.tamperBlock = [&corrupted](std::uint32_t index, std::uint32_t begin, QByteArray block) {
        if (index == 3 && begin == 16384 && corrupted++ == 0)
            block[0] = char(block[0] ^ 1);
        return block;
    };
    TorrentSession s(t.infoHash, {}, QString(), folder(), std::nullopt);
    s.start();
    s.addPeers({local(peer.port())});
    ASSERT_TRUE(waitUntil([&] { return s.snapshot().hasMetadata; }));
    s.select(0, {});
    // The piece fails its check and its blocks are asked again at once.
    ASSERT_TRUE(waitUntil([&] { return s.snapshot().complete; }));
    EXPECT_EQ(corrupted, 2);
    expectMovieIntact(s, t);
}

TEST_F(Hostile, UnsolicitedBlocksAreDropped)
{
    const TestTorrent t = film();
    FakePeer peer(t);
    peer.afterGreeting = [&t](PeerLink &l) {
        // Every block of every piece, unasked, some of them garbage.
        for (qint64 p = 0; p < t.pieceCount(); ++p)
            for (qint64 b = 0; b * 16384 < t.piece(p).size(); ++b)
                l.send(wire::pieceMsg(std::uint32_t(p), std::uint32_t(b * 16384),
                                      p % 2 ? QByteArray(16384, 'g') : t.piece(p).mid(b * 16384, 16384)));
    };
    TorrentSession s(t.infoHash, {}, QString(), folder(), t.meta(), {nullptr, true});
    s.addPeers({local(peer.port())});
    ASSERT_TRUE(waitUntil([&] { return peer.connections() == 1 && peer.link().greeted; }));
    settle(300);
    EXPECT_EQ(s.snapshot().downloaded, 0);
    s.select(0, {});
    ASSERT_TRUE(waitUntil([&] { return s.snapshot().complete; }));
    expectMovieIntact(s, t);
    const FileSpan sample = *s.fileRange(1);
    // Pieces that belong to the sample alone never came in.
    EXPECT_FALSE(s.hasRange(sample.offset + 300000, 1));
}

TEST_F(Hostile, RequestFloodWithoutReadingStaysBounded)
{
    const TestTorrent t = film();
    FakePeer seeder(t);
    TorrentSession s(t.infoHash, {}, QString(), folder(), t.meta(), {nullptr, true});
    s.select(0, {2});
    s.addPeers({local(seeder.port())});
    ASSERT_TRUE(waitUntil([&] { return s.snapshot().complete; }));
    const qint64 before = s.snapshot().uploaded;

    // A peer that asks for everything, many times over, and never reads.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket *flooder = nullptr;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        flooder = server.nextPendingConnection();
        flooder->setReadBufferSize(1); // Qt itself takes almost nothing off the kernel
        QByteArray out = wire::handshake(t.infoHash, QByteArray(20, 'f')) + wire::msg(wire::Interested);
        for (int round = 0; round < 100; ++round)
            for (std::uint32_t b = 0; b < 16 * 12; ++b)
                out += wire::requestMsg(b / 16, (b % 16) * 16384, 16384);
        flooder->write(out);
    });
    s.addPeers({local(server.serverPort())});
    ASSERT_TRUE(waitUntil([&] { return flooder != nullptr; }));
    // Wait until the session has stopped sending.
    qint64 last = -1;
    int still = 0;
    ASSERT_TRUE(waitUntil([&] {
        settle(200);
        const qint64 now = s.snapshot().uploaded;
        still = now == last ? still + 1 : 0;
        last = now;
        return still >= 3;
    }, 60000));
    const qint64 sent = last - before;
    // 19,200 requests of 16 KiB were made (300 MiB); what went out is bounded
    // by what one peer's socket may hold unsent and the kernel's buffers.
    const auto maxOf = [](const char *path) {
        QFile f(QString::fromLatin1(path));
        if (!f.open(QIODevice::ReadOnly))
            return qint64(8 * kMiB);
        return f.readAll().simplified().split(' ').last().toLongLong();
    };
    const qint64 bound = session_limits::kUploadSocketMark + session_limits::kMaxServeLength
        + maxOf("/proc/sys/net/ipv4/tcp_wmem") + maxOf("/proc/sys/net/ipv4/tcp_rmem") + 64 * 1024;
    RecordProperty("sent_bytes", QByteArray::number(sent).constData());
    RecordProperty("bound_bytes", QByteArray::number(bound).constData());
    EXPECT_GT(sent, 0);
    EXPECT_LE(sent, bound);
    // The session still answers.
    EXPECT_TRUE(s.snapshot().complete);
    flooder->abort();
}

TEST_F(Hostile, LyingMetadataSizeAndOutOfRangePieces)
{
    const TestTorrent t = film();
    FakePeer liar(t);
    liar.announcedMetadataSize = 100;
    liar.tamperMetadata = [](qint64, QByteArray) { return QByteArray(100, 'L'); };
    liar.afterGreeting = [](PeerLink &l) {
        // Metadata pieces nobody asked for, out of range and oversized.
        for (qint64 piece : {-3LL, 9LL, 1LL << 40})
            l.sendMsg(wire::Extended, QByteArray(1, char(1)) + "d8:msg_typei1e5:piecei" + QByteArray::number(piece)
                                          + "ee" + QByteArray(100, 'x'));
        l.sendMsg(wire::Extended, QByteArray(1, char(1)) + "d8:msg_typei1e5:piecei0ee" + QByteArray(20000, 'x'));
        // Malformed extended messages inside sane frames.
        l.sendMsg(wire::Extended, QByteArray(1, char(1)) + "d8:msg_typ");
        l.sendMsg(wire::Extended, QByteArray(1, char(0)) + "li1ee");
        l.sendMsg(wire::Extended, QByteArray());
    };
    FakePeer honest(t);
    TorrentSession s(t.infoHash, {}, QString(), folder(), std::nullopt);
    s.start();
    s.addPeers({local(liar.port())});
    ASSERT_TRUE(waitUntil([&] { return liar.connections() == 1 && !liar.link().metadataRequests().empty(); }));
    s.addPeers({local(honest.port())});
    ASSERT_TRUE(waitUntil([&] { return s.snapshot().hasMetadata; }, 30000));
    EXPECT_EQ(s.files().size(), 3);
    s.select(0, {});
    ASSERT_TRUE(waitUntil([&] { return s.snapshot().complete; }));
    expectMovieIntact(s, t);
}

TEST_F(Hostile, MetadataArrivesBesideAPeerThatLiesAboutItsSizeAndRejects)
{
    // The liar is connected first each time, so its size is the first one
    // heard; the honest peer comes when the liar has been asked. (Run it
    // with a larger count to see that the order never loses the metadata.)
    constexpr int kRuns = 3;
    const TestTorrent t = film();
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE(run);
        FakePeer liar(t);
        liar.announcedMetadataSize = t.infoRaw.size() + 3 * wire::kMetadataPieceSize;
        liar.rejectMetadata = true;
        FakePeer honest(t);
        TorrentSession s(t.infoHash, {}, QString(), folder() + QString::number(run), std::nullopt);
        s.start();
        s.addPeers({local(liar.port())});
        ASSERT_TRUE(waitUntil([&] { return liar.connections() == 1 && !liar.link().metadataRequests().empty(); }));
        s.addPeers({local(honest.port())});
        ASSERT_TRUE(waitUntil([&] { return s.snapshot().hasMetadata; }, 20000));
        EXPECT_EQ(s.files().size(), 3);
        // Asked once, it rejected, and it was left alone.
        EXPECT_EQ(liar.link().metadataRequests().size(), 1u);
    }
}

TEST_F(Hostile, RandomMessagesNeverBreakTheSession)
{
    // Thousands of messages with every id and random bodies, split at random
    // places, straight into a connection of a session that has metadata and
    // a selection; then into one still fetching metadata.
    const TestTorrent t = film();
    QRandomGenerator random(20261214);
    const auto randomBytes = [&random](qsizetype n) {
        QByteArray b(n, Qt::Uninitialized);
        for (char &c : b)
            c = char(random.bounded(256));
        return b;
    };
    const QList<QByteArray> extBodies{
        "d1:md11:ut_metadatai1ee13:metadata_sizei31235ee", "d8:msg_typei1e5:piecei0ee",
        "d8:msg_typei1e5:piecei-1ee", "d8:msg_typei0e5:piecei99999999999ee", "d8:msg_typei1e5:piecei3e",
        "i5e", "le", "d1:mi3ee", "d13:metadata_sizei-9e1:md11:ut_metadatai0eee"};
    for (const bool withMeta : {true, false}) {
        SessionCore core(nullptr, {t.infoHash, makePeerId(), dir.filePath(withMeta ? "a" : "b"), {}, QString(),
                                   std::make_shared<ManualSessionClock>(), true});
        if (withMeta) {
            core.setMeta(t.meta(), false);
            core.select(0, {2});
        }
        auto *peer = new PeerConn(&core, QStringLiteral("127.0.0.1"), 1);
        core.peers.push_back(peer);
        peer->receiveBytes(wire::handshake(t.infoHash, QByteArray(20, 'r')));
        ASSERT_TRUE(peer->handshaken);
        QByteArray stream;
        for (int i = 0; i < 5000; ++i) {
            static const std::uint8_t ids[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 20, 20, 20, 77};
            const std::uint8_t id = ids[random.bounded(int(sizeof ids))];
            QByteArray body;
            switch (id) {
            case 4:
                body = wire::be(random.bounded(40u));
                break;
            case 6:
                body = wire::be(random.bounded(40u)) + wire::be(random.bounded(300000u)) + wire::be(random.bounded(40000u));
                break;
            case 7:
                body = wire::be(random.bounded(40u)) + wire::be(16384u * random.bounded(20u))
                    + randomBytes(random.bounded(2) ? 16384 : random.bounded(20000));
                break;
            case 20:
                body = QByteArray(1, char(random.bounded(3))) + extBodies[random.bounded(extBodies.size())]
                    + randomBytes(random.bounded(100));
                break;
            default:
                body = randomBytes(random.bounded(40));
            }
            stream += wire::msg(id, body);
            if (random.bounded(50) == 0)
                stream += wire::be(0); // keep-alive
        }
        while (!stream.isEmpty() && !peer->closed) {
            const qsizetype cut = qMin<qsizetype>(stream.size(), 1 + random.bounded(70000));
            peer->receiveBytes(stream.left(cut));
            stream.remove(0, cut);
            EXPECT_LE(peer->buf.size(), qsizetype(wire::kMaxFrameLength) + 4 + 70000);
            core.tick();
        }
        EXPECT_FALSE(peer->closed);
        EXPECT_LE(core.metaPieces.size(), 2u);
        EXPECT_LE(core.assemblyBytes, session_limits::kMaxAssemblyBytes + t.pieceLength);
        // Nothing unverified is ever readable.
        for (qint64 p = 0; p < t.pieceCount(); ++p) {
            if (!core.have.empty() && !core.have[std::size_t(p)]) {
                EXPECT_FALSE(core.read(p * t.pieceLength, 1));
            }
        }
        // Garbage after all that still closes it as it should.
        peer->receiveBytes(wire::be(0xFFFFFFFFu));
        EXPECT_TRUE(peer->closed);
    }
}

// An extended handshake offering ut_metadata 3, padded with a "v" entry (a
// string, or a list of empty lists: the costliest to decode) to bodySize
// bytes, the extended id byte included.
QByteArray paddedExtendedHandshake(qsizetype bodySize, bool listPadding)
{
    const QByteArray head = QByteArray(1, '\0') + "d1:md11:ut_metadatai3ee13:metadata_sizei31235e1:v";
    if (listPadding)
        return head + "l" + QByteArray("le").repeated((bodySize - head.size() - 3) / 2) + "ee";
    for (qsizetype digits = 1;; ++digits) {
        const qsizetype n = bodySize - head.size() - digits - 2; // ':' and the closing 'e'
        if (QByteArray::number(n).size() == digits)
            return head + QByteArray::number(n) + ":" + QByteArray(n, 'v') + "e";
    }
}

TEST(HostileExtended, OversizedExtendedMessagesAreNotDecoded)
{
    const TestTorrent t = film();
    struct Case
    {
        const char *name;
        qsizetype bodySize;
        bool listPadding;
        bool decoded;
    };
    const Case cases[] = {
        {"at the limit", wire::kMaxExtendedBody, false, true},
        {"one byte above", wire::kMaxExtendedBody + 1, false, false},
        {"a frame's worth of nested lists", qsizetype(wire::kMaxFrameLength) - 2, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        SessionCore core(nullptr, {t.infoHash, makePeerId(), dir.filePath("s"), {}, QString(),
                                   std::make_shared<ManualSessionClock>(), true});
        auto *peer = new PeerConn(&core, QStringLiteral("127.0.0.1"), 1);
        QByteArray sent;
        peer->onUnconnectedSend = [&sent](const QByteArray &bytes) { sent += bytes; };
        core.peers.push_back(peer);
        peer->receiveBytes(wire::handshake(t.infoHash, QByteArray(20, 'e')));
        ASSERT_TRUE(peer->handshaken);
        sent.clear();
        const QByteArray body = paddedExtendedHandshake(c.bodySize, c.listPadding);
        ASSERT_EQ(body.size() <= wire::kMaxExtendedBody, c.decoded);
        peer->receiveBytes(wire::msg(wire::Extended, body));
        EXPECT_FALSE(peer->closed);
        EXPECT_EQ(peer->utMetadata, c.decoded ? 3 : 0);
        EXPECT_EQ(core.metaSize, c.decoded ? 31235 : 0);
        // Only a decoded handshake leads to a metadata request.
        EXPECT_EQ(sent == wire::metadataRequestMsg(3, 0), c.decoded);
        EXPECT_EQ(sent.isEmpty(), !c.decoded);
    }
}

} // namespace

