/*
 * Tests the self-test seeder, a minimal BitTorrent peer that serves a generated torrent. Its
 * static greeting() builds the bytes sent after a handshake. Its static answer() turns one
 * incoming message into a block, a metadata piece or nothing. Both are checked directly with
 * hand-built messages. The SeederConnection fixture then runs the seeder on a local port and
 * checks over TCP that it waits for a whole handshake, sends the greeting and a block from a
 * single write, and drops a peer that announces an oversized frame.
 */
#include "engine/peer_wire.h"
#include "engine/sha1.h"
#include "selftest/test_seeder.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpSocket>

#include <limits>

using namespace varmel;
using namespace varmel::SelfTests;
using varmel::test::waitUntil;

namespace {

// Sixteen-byte pieces keep the payload tiny while still giving many pieces and a short last one.
constexpr qint64 kPiece = 16;

// 25 pieces of 16 bytes, the last one 4 bytes long.
TestTorrent smallTorrent()
{
    // The payload is 24 × 16 + 4 = 388 bytes, so piece 24 holds only 4 bytes.
    return TestTorrent::make(QStringLiteral("T"), {{QStringLiteral("T/a.mkv"), lcgBytes(24 * kPiece + 4)}}, kPiece);
}

QByteArray request(quint32 index, quint32 begin, quint32 length)
{
    // A request is the id byte followed by index, begin and length as big-endian 32-bit values, 13
    // bytes in all, with no length prefix.
    return char(wire::Request) + wire::be(index) + wire::be(begin) + wire::be(length);
}

// By default the request is addressed to the seeder's own ut_metadata id; the tests pass another
// id to check that a wrong one is refused.
QByteArray metadataRequest(const QByteArray &dictionary, quint8 extendedId = TestSeeder::kOwnUtMetadataId)
{
    return QByteArray(1, char(wire::Extended)) + char(extendedId) + dictionary;
}

TEST(TestSeeder, GreetingAnnouncesExtensionsAndEveryPiece)
{
    const TestTorrent torrent = smallTorrent();
    const QByteArray greeting = TestSeeder::greeting(torrent);
    // The seeder's peer id is 20 bytes of value 1.
    EXPECT_EQ(greeting.first(wire::kHandshakeSize), wire::handshake(torrent.infoHash, QByteArray(20, 1)));
    EXPECT_EQ(greeting.at(wire::kExtensionByte), wire::kExtensionBit);
    const QByteArray extended = wire::msg(wire::Extended, QByteArray(1, 0) + "d1:md11:ut_metadatai2ee13:metadata_sizei"
                                                              + QByteArray::number(torrent.infoRaw.size()) + "ee");
    // Twenty-five pieces need 25 bits: three bytes with every bit set plus the top bit of a fourth
    // byte, 0x80, padded to whole bytes.
    const QByteArray bitfield = wire::msg(wire::Bitfield, QByteArray::fromHex("ffffff80"));
    EXPECT_EQ(greeting.sliced(wire::kHandshakeSize), extended + bitfield + wire::msg(wire::Unchoke));
}

TEST(TestSeeder, BlockRequestsAreAnsweredOnlyForWhatItHolds)
{
    const TestTorrent torrent = smallTorrent();
    const qint64 size = torrent.payload.size();
    const quint32 max32 = std::numeric_limits<quint32>::max();
    const struct
    {
        const char *name;
        QByteArray message;
        std::optional<QByteArray> block;
    } cases[] = {
        {"first block", request(0, 0, 16), torrent.payload.first(16)},
        {"inside a piece", request(3, 4, 8), torrent.payload.sliced(3 * kPiece + 4, 8)},
        {"ending exactly at the end", request(24, 0, 4), torrent.payload.last(4)},
        {"beyond the end", request(24, 0, 5), std::nullopt},
        {"piece beyond the torrent", request(25, 0, 1), std::nullopt},
        {"huge piece number", request(max32, 0, 16), std::nullopt},
        {"huge offset", request(0, max32, 16), std::nullopt},
        {"huge length", request(0, 0, max32), std::nullopt},
        {"zero length", request(0, 0, 0), std::nullopt},
        {"short body", request(0, 0, 16).chopped(1), std::nullopt},
        {"long body", request(0, 0, 16) + 'x', std::nullopt},
        {"interested", QByteArray(1, char(wire::Interested)), std::nullopt},
    };
    for (const auto &c : cases) {
        const QByteArray reply = TestSeeder::answer(torrent, c.message);
        if (!c.block) {
            EXPECT_TRUE(reply.isEmpty()) << c.name;
            continue;
        }
        // The index sits right after the one id byte and begin four bytes later, so the expected
        // piece message is built from the request itself.
        const quint32 index = wire::rd(c.message, 1);
        const quint32 begin = wire::rd(c.message, 5);
        EXPECT_EQ(reply, wire::pieceMsg(index, begin, *c.block)) << c.name;
    }
    // Checked last as a guard: if the generator's length changed, the boundary cases above would
    // test other edges.
    EXPECT_EQ(size, 24 * kPiece + 4);
}

TEST(TestSeeder, MetadataRequestsAreCheckedBeforeAnswering)
{
    // About 39 000 bytes of info dictionary: three metadata pieces, the last short.
    QList<QPair<QString, QByteArray>> files;
    // A thousand files with six-digit names push the info dictionary past two metadata pieces but
    // not past three.
    for (int i = 0; i < 1000; ++i)
        files.append({QStringLiteral("T/file-%1.bin").arg(i, 6, 10, QLatin1Char('0')), QByteArray(1, 'x')});
    const TestTorrent torrent = TestTorrent::make(QStringLiteral("T"), files, 1 << 20);
    const qint64 size = torrent.infoRaw.size();
    ASSERT_GT(size, 2 * wire::kMetadataPieceSize);
    ASSERT_LT(size, 3 * wire::kMetadataPieceSize);

    const auto data = [&](qint64 k) {
        const qint64 start = k * wire::kMetadataPieceSize;
        // The reply goes to the peer's ut_metadata id with msg_type 1 (data), the piece index and
        // total_size. The slice follows, and mid() lets the last piece come out short.
        return wire::msg(wire::Extended, QByteArray(1, char(TestSeeder::kPeerUtMetadataId)) + "d8:msg_typei1e5:piecei"
                                             + QByteArray::number(k) + "e10:total_sizei" + QByteArray::number(size)
                                             + "ee" + torrent.infoRaw.mid(start, wire::kMetadataPieceSize));
    };
    EXPECT_EQ(TestSeeder::answer(torrent, metadataRequest("d8:msg_typei0e5:piecei0ee")), data(0));
    EXPECT_EQ(TestSeeder::answer(torrent, metadataRequest("d8:msg_typei0e5:piecei2ee")), data(2));

    const QByteArray unanswered[] = {
        metadataRequest("d8:msg_typei0e5:piecei3ee"),
        metadataRequest("d8:msg_typei0e5:piecei-1ee"),
        metadataRequest("d8:msg_typei0e5:piecei9223372036854775807ee"),
        metadataRequest("d8:msg_typei1e5:piecei0ee"),
        metadataRequest("d5:piecei0ee"),
        metadataRequest("d8:msg_typei0e5:piece1:0e"),
        metadataRequest("l8:msg_typei0ee"),
        metadataRequest("d8:msg_typei0e5:piecei0"),
        metadataRequest("d8:msg_typei0e5:piecei0ee", 0),
        QByteArray(1, char(wire::Extended)),
    };
    for (const QByteArray &message : unanswered)
        EXPECT_TRUE(TestSeeder::answer(torrent, message).isEmpty()) << message.toStdString();
}

TEST(TestSeeder, SmallDictionaryFitsOneMetadataPiece)
{
    const TestTorrent torrent = smallTorrent();
    // Below one metadata piece, piece 0 carries the whole dictionary.
    ASSERT_LT(torrent.infoRaw.size(), wire::kMetadataPieceSize);
    const QByteArray reply = TestSeeder::answer(torrent, metadataRequest("d8:msg_typei0e5:piecei0ee"));
    EXPECT_TRUE(reply.endsWith(torrent.infoRaw));
}

class SeederConnection : public testing::Test
{
protected:
    void SetUp() override
    {
        const std::optional<quint16> port = seeder.start();
        ASSERT_TRUE(port.has_value());
        socket.connectToHost(QHostAddress::LocalHost, *port);
        ASSERT_TRUE(socket.waitForConnected(10000));
    }

    // Reads until `count` bytes have arrived (or the wait gives up).
    QByteArray receive(qsizetype count)
    {
        // Bytes gather in `received` across calls, and the wait also ends if the seeder closes, so
        // a short reply shows up as a mismatch and not as a hang.
        waitUntil([&] {
            received += socket.readAll();
            return received.size() >= count || socket.state() != QAbstractSocket::ConnectedState;
        });
        return received;
    }

    TestTorrent torrent = smallTorrent();
    TestSeeder seeder{torrent};
    QTcpSocket socket;
    QByteArray received;
};

TEST_F(SeederConnection, SilentUntilTheWholeHandshakeThenGreetsAndServes)
{
    const QByteArray handshake = wire::handshake(QByteArray(20, 'z'), QByteArray(20, 'p'));
    // The handshake is sent one byte at a time and stops one byte short, so every partial read is
    // seen by the seeder.
    for (qsizetype i = 0; i + 1 < handshake.size(); ++i) {
        socket.write(handshake.sliced(i, 1));
        socket.flush();
    }
    // 67 bytes in: a round trip through the seeder shows nothing came back.
    QTcpSocket probe;
    // The second connection's full round trip gives the seeder time to have answered the first one
    // if it wrongly answered early.
    probe.connectToHost(socket.peerAddress(), socket.peerPort());
    ASSERT_TRUE(probe.waitForConnected(10000));
    probe.write(wire::handshake(torrent.infoHash, QByteArray(20, 'q')));
    ASSERT_TRUE(waitUntil([&] { return probe.bytesAvailable() >= wire::kHandshakeSize; }));
    EXPECT_EQ(socket.bytesAvailable(), 0);

    // The last handshake byte and a request in the same write: the greeting
    // (even for a foreign info hash), then the block.
    socket.write(handshake.last(1) + wire::requestMsg(1, 0, 16));
    const QByteArray greeting = TestSeeder::greeting(torrent);
    const QByteArray block = wire::pieceMsg(1, 0, torrent.payload.sliced(kPiece, 16));
    EXPECT_EQ(receive(greeting.size() + block.size()), greeting + block);
}

TEST_F(SeederConnection, OversizedFrameClosesTheConnection)
{
    // After a complete handshake, the next four bytes are a frame length one over the limit; the
    // seeder must close without waiting for a body.
    socket.write(wire::handshake(torrent.infoHash, QByteArray(20, 'p')) + wire::be(wire::kMaxFrameLength + 1));
    EXPECT_TRUE(waitUntil([&] {
        // Incoming data is read and thrown away so the socket can notice the close.
        socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    }));
}

} // namespace
