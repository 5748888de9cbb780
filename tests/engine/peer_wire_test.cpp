/*
 * Tests the peer wire codec: building our 68-byte handshake, checking a peer's handshake against
 * our info hash, and cutting a byte stream into length-prefixed frames with a size cap. It also
 * tests framing outgoing messages, parsing the bodies of incoming have, request and piece
 * messages, and packing bitfields high bit first. Each Frame reports how many bytes it consumed,
 * and the caller slices past them before reading the next one.
 */
#include "engine/peer_wire.h"

#include <gtest/gtest.h>

using namespace varmel::wire;

namespace {

const QByteArray kHash = QByteArray::fromHex("0123456789abcdef0123456789abcdef01234567");
const QByteArray kPeer = QByteArray("-VM0100-abcdefghijkl");

// Builds a peer's handshake: length byte 19, the protocol text padded or cut to 19 bytes with 'x',
// eight reserved bytes with only the sixth set (absolute byte 25), the info hash, and a peer id of
// twenty 0x01 bytes.
QByteArray peerHandshake(QByteArray hash, char reservedByte25, QByteArray protocol = "BitTorrent protocol")
{
    QByteArray out(1, char(19));
    out += protocol.leftJustified(19, 'x', true);
    QByteArray reserved(8, '\0');
    reserved[5] = reservedByte25;
    out += reserved + hash + QByteArray(20, '\x01');
    return out;
}

TEST(PeerWire, OurHandshakeLayout)
{
    const QByteArray h = handshake(kHash, kPeer);
    ASSERT_EQ(h.size(), 68);
    EXPECT_EQ(h[0], char(19));
    EXPECT_EQ(h.mid(1, 19), QByteArray("BitTorrent protocol"));
    // Only reserved byte 25 carries a bit, 0x10, the one peerHandshake sets for a peer with
    // extensions.
    EXPECT_EQ(h.mid(20, 8), QByteArray::fromHex("0000000000100000"));
    EXPECT_EQ(h.mid(28, 20), kHash);
    EXPECT_EQ(h.mid(48, 20), kPeer);
}

TEST(PeerWire, HandshakeChecks)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
        HandshakeCheck::Kind kind;
        bool extensions;
    };
    // A handshake that is complete except for its length byte.
    QByteArray badFirst = peerHandshake(kHash, 0x10);
    badFirst[0] = char(18);
    // Only a foreign info hash or a first byte other than 19 rejects. The protocol text is not
    // compared, extensions follows reserved byte 25, and anything under 68 bytes waits for more.
    const Case cases[] = {
        {"with extensions", peerHandshake(kHash, 0x10), HandshakeCheck::Accept, true},
        {"reserved all zero", peerHandshake(kHash, 0), HandshakeCheck::Accept, false},
        {"other protocol text", peerHandshake(kHash, 0x10, "Another protocol..."), HandshakeCheck::Accept, true},
        {"foreign info hash", peerHandshake(QByteArray(20, 'z'), 0x10), HandshakeCheck::Reject, false},
        {"first byte not 19", badFirst, HandshakeCheck::Reject, false},
        {"first 30 bytes only", peerHandshake(kHash, 0x10).left(30), HandshakeCheck::NeedMore, false},
        {"67 bytes", peerHandshake(kHash, 0x10).left(67), HandshakeCheck::NeedMore, false},
    };
    for (const Case &c : cases) {
        const HandshakeCheck got = checkHandshake(c.bytes, kHash);
        EXPECT_EQ(got.kind, c.kind) << c.name;
        // The extensions flag is compared only when the handshake is accepted.
        if (c.kind == HandshakeCheck::Accept) {
            EXPECT_EQ(got.extensions, c.extensions) << c.name;
        }
    }
}

TEST(PeerWire, FrameLimits)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
        Frame::Kind kind;
        qsizetype consumed;
    };
    // A frame is a four-byte big-endian length and then the body. Under four bytes or a partial
    // body gives NeedMore with nothing consumed, and length zero is a keep-alive of 4 bytes.
    // 4194304 is still allowed and waits for its body, while 4194305 is TooLong at once, before
    // any body arrives.
    const Case cases[] = {
        {"three bytes", QByteArray::fromHex("000000"), Frame::NeedMore, 0},
        {"keep-alive", QByteArray::fromHex("00000000"), Frame::KeepAlive, 4},
        {"unchoke", QByteArray::fromHex("0000000101"), Frame::Message, 5},
        {"body not yet whole", QByteArray::fromHex("0000000504000000"), Frame::NeedMore, 0},
        {"exactly 4 MiB announced is waited for", be(4194304) + "x", Frame::NeedMore, 0},
        {"one byte above 4 MiB", be(4194305), Frame::TooLong, 0},
        {"largest length", be(0xFFFFFFFFu), Frame::TooLong, 0},
    };
    for (const Case &c : cases) {
        const Frame f = nextFrame(c.bytes);
        EXPECT_EQ(f.kind, c.kind) << c.name;
        EXPECT_EQ(f.consumed, c.consumed) << c.name;
    }
    // Two messages back to back come out one at a time.
    const QByteArray two = msg(Unchoke) + haveMsg(7);
    const Frame first = nextFrame(two);
    ASSERT_EQ(first.kind, Frame::Message);
    EXPECT_EQ(first.payload, QByteArray(1, char(Unchoke)));
    // The unchoke consumed 5 bytes, so the have frame starts at byte 5.
    const Frame second = nextFrame(QByteArrayView(two).sliced(first.consumed));
    ASSERT_EQ(second.kind, Frame::Message);
    EXPECT_EQ(second.payload, QByteArray(1, char(Have)) + be(7));
}

TEST(PeerWire, OutgoingMessagesAreFramedExactly)
{
    EXPECT_EQ(msg(Interested), QByteArray::fromHex("0000000102"));
    // Length 13 (0x0d), id 6, then index, begin and length as four big-endian bytes each; 16384 is
    // 0x4000.
    EXPECT_EQ(requestMsg(1, 16384, 16384), QByteArray::fromHex("0000000d06" "00000001" "00004000" "00004000"));
    EXPECT_EQ(cancelMsg(0x01020304, 0xfffc000, 3616), QByteArray::fromHex("0000000d08" "01020304" "0fffc000" "00000e20"));
    EXPECT_EQ(haveMsg(258), QByteArray::fromHex("0000000504" "00000102"));
    EXPECT_EQ(pieceMsg(2, 0, "abc"), QByteArray::fromHex("0000000c07" "00000002" "00000000") + "abc");
    // Length 56 is the message id byte, extension id 0 and a 54-byte bencoded dictionary whose
    // reqq value comes from the argument.
    EXPECT_EQ(extendedHandshakeMsg(500), be(56) + QByteArray(1, char(20)) + QByteArray(1, '\0')
                                             + "d1:md11:ut_metadatai1ee13:metadata_sizei0e4:reqqi500ee");
    // Compared past the length prefix; the first argument is the extension id written after id 20,
    // and msg_type 0 asks for a piece while 2 rejects one.
    EXPECT_EQ(metadataRequestMsg(3, 0).mid(4),
              QByteArray(1, char(20)) + QByteArray(1, char(3)) + "d8:msg_typei0e5:piecei0ee");
    EXPECT_EQ(metadataRejectMsg(0, 12).mid(4),
              QByteArray(1, char(20)) + QByteArray(1, '\0') + "d8:msg_typei2e5:piecei12ee");
}

TEST(PeerWire, IncomingBodies)
{
    // A have body must be exactly four bytes: both 3 and 5 fail.
    EXPECT_FALSE(parseHave(QByteArray(3, '\0')));
    EXPECT_FALSE(parseHave(QByteArray(5, '\0')));
    EXPECT_EQ(parseHave(be(1048576)), 1048576u);

    // A request body must be exactly twelve bytes.
    EXPECT_FALSE(parseRequest(QByteArray(11, '\0')));
    EXPECT_FALSE(parseRequest(QByteArray(13, '\0')));
    // Fields are unsigned: a "negative" begin reads as a large number.
    const auto req = parseRequest(be(0xFFFFFFFFu) + be(0x80000000u) + be(16384));
    ASSERT_TRUE(req);
    EXPECT_EQ(req->index, 0xFFFFFFFFu);
    EXPECT_EQ(req->begin, 0x80000000u);

    // Eight bytes, an index and begin with no data, are refused.
    EXPECT_FALSE(parsePiece(QByteArray(8, '\0')));
    const QByteArray body = be(4) + be(16384) + "z"; // the block data is a view into it
    const auto block = parsePiece(body);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->index, 4u);
    EXPECT_EQ(block->begin, 16384u);
    EXPECT_EQ(block->data, QByteArray("z"));
}

TEST(PeerWire, Bitfields)
{
    QByteArray bits;
    // setBit grows the field as needed: bit 17 is in byte 2 with mask 0x80 >> 1 = 0x40, giving
    // three bytes.
    setBit(bits, 17);
    EXPECT_EQ(bits, QByteArray::fromHex("000040"));
    EXPECT_TRUE(bitIsSet(bits, 17));
    EXPECT_FALSE(bitIsSet(bits, 16));
    EXPECT_FALSE(bitIsSet(bits, 1000)); // beyond the field
    setBit(bits, 0);
    EXPECT_EQ(bits, QByteArray::fromHex("800040"));

    // 25 flags take four bytes; bit 24 is 0x80 of the last byte and the spare bits stay zero.
    EXPECT_EQ(bitfieldBytes(std::vector<bool>(25, true)), QByteArray::fromHex("ffffff80"));
    std::vector<bool> some(10, false);
    some[1] = some[9] = true;
    // Bits 1 and 9 are each 0x40, in bytes 0 and 1.
    EXPECT_EQ(bitfieldBytes(some), QByteArray::fromHex("4040"));
    EXPECT_EQ(bitfieldBytes({}), QByteArray());
}

} // namespace
