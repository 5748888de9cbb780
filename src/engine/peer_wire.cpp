/*
 * Builds and reads peer-wire messages as byte arrays. Numbers are written big-endian by putBe and
 * read back by rd. Every outgoing message is a four-byte length, an id byte and a payload:
 * requests and cancels go through blockMsg in a single allocation, the rest through msg. nextFrame
 * cuts an incoming buffer into frames, and the body parsers take numbers out of those frames.
 * Bitfields are most significant bit first, so piece 0 is the top bit of byte 0. No state is kept
 * between calls.
 */
#include "engine/peer_wire.h"

#include <cstring>

namespace varmel::wire {

namespace {

// The caller provides four writable bytes. 0x01020304 is written as 01 02 03 04.
void putBe(char *at, std::uint32_t value)
{
    at[0] = char(value >> 24);
    at[1] = char(value >> 16);
    at[2] = char(value >> 8);
    at[3] = char(value);
}

// A message of the given id with three numbers as its payload, built in one
// allocation: one goes out for every block asked for.
QByteArray blockMsg(std::uint8_t id, std::uint32_t index, std::uint32_t begin, std::uint32_t length)
{
    // The payload is index, begin and length at four bytes each. The frame is 4 + 1 + 12 = 17
    // bytes, and its prefix says 13.
    constexpr qsizetype kPayload = 12;
    // No fill is needed, because every one of the 17 bytes is written below.
    QByteArray out(kLengthPrefix + 1 + kPayload, Qt::Uninitialized);
    char *at = out.data();
    putBe(at, std::uint32_t(1 + kPayload));
    at[kLengthPrefix] = char(id);
    putBe(at + kLengthPrefix + 1, index);
    putBe(at + kLengthPrefix + 5, begin);
    putBe(at + kLengthPrefix + 9, length);
    return out;
}

} // namespace

QByteArray be(std::uint32_t value)
{
    QByteArray out(4, Qt::Uninitialized);
    putBe(out.data(), value);
    return out;
}

std::uint32_t rd(QByteArrayView bytes, qsizetype offset)
{
    // Going through unsigned char keeps a byte of 0x80 or above from sign-extending into the high
    // bits of the result.
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data()) + offset;
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8)
        | std::uint32_t(p[3]);
}

QByteArray handshake(QByteArrayView infoHash, QByteArrayView peerId)
{
    QByteArray out;
    out.reserve(kHandshakeSize);
    // With a 20-byte info hash and a 20-byte peer id this gives 1 + 19 + 8 + 20 + 20 = 68 bytes,
    // which is kHandshakeSize.
    out.append(char(19));
    out.append(kProtocol, 19);
    QByteArray reserved(8, '\0');
    // The reserved bytes start at offset 20, so absolute byte 25 is reserved[5].
    reserved[kExtensionByte - 20] = kExtensionBit;
    out.append(reserved);
    out.append(infoHash.data(), infoHash.size());
    out.append(peerId.data(), peerId.size());
    return out;
}

HandshakeCheck checkHandshake(QByteArrayView received, QByteArrayView infoHash)
{
    // Fewer than 68 bytes gives NeedMore, and the caller waits for the rest.
    if (received.size() < kHandshakeSize)
        return {};
    // The info hash sits at offset 28, after the length byte, the 19 protocol bytes and the 8
    // reserved bytes.
    if (received[0] != char(19) || received.sliced(28, 20) != infoHash)
        return {HandshakeCheck::Reject, false};
    return {HandshakeCheck::Accept, (received[kExtensionByte] & kExtensionBit) != 0};
}

Frame nextFrame(QByteArrayView buffer)
{
    if (buffer.size() < kLengthPrefix)
        return {};
    // The 4-byte prefix was checked to be present just above.
    const std::uint32_t length = rd(buffer, 0);
    // This is checked before waiting for the whole frame, so a claimed length over 4 MiB is
    // rejected at once and is never buffered.
    if (length > kMaxFrameLength)
        return {Frame::TooLong, 0, {}};
    const qsizetype total = kLengthPrefix + qsizetype(length);
    if (buffer.size() < total)
        return {};
    // A zero length is a keep-alive: 4 bytes are consumed and there is no payload.
    if (length == 0)
        return {Frame::KeepAlive, total, {}};
    // The payload is a view into buffer, starting at the id byte. It is valid only while the
    // buffer's bytes stay unchanged.
    return {Frame::Message, total, buffer.sliced(kLengthPrefix, length)};
}

QByteArray msg(std::uint8_t id, QByteArrayView payload)
{
    // The length counts the id byte, so an empty payload gives a prefix of 1 and a 5-byte message.
    QByteArray out = be(std::uint32_t(payload.size() + 1));
    out.append(char(id));
    out.append(payload.data(), payload.size());
    return out;
}

QByteArray requestMsg(std::uint32_t index, std::uint32_t begin, std::uint32_t length)
{
    return blockMsg(Request, index, begin, length);
}

QByteArray cancelMsg(std::uint32_t index, std::uint32_t begin, std::uint32_t length)
{
    return blockMsg(Cancel, index, begin, length);
}

QByteArray pieceMsg(std::uint32_t index, std::uint32_t begin, QByteArrayView block)
{
    // A 16384-byte block gives an 8 + 16384 = 16392-byte payload and a 4 + 1 + 16392 = 16397-byte
    // message.
    QByteArray payload = be(index) + be(begin);
    payload.append(block.data(), block.size());
    return msg(Piece, payload);
}

QByteArray haveMsg(std::uint32_t index) { return msg(Have, be(index)); }

QByteArray extendedHandshakeMsg(int requestRoom)
{
    // The leading zero byte is the extended-handshake id. The dictionary maps ut_metadata to our
    // id 1, gives metadata_size 0 and puts requestRoom in reqq; for example, 250 ends the body in
    // "4:reqqi250ee".
    return msg(Extended, QByteArray(1, '\0') + "d1:md11:ut_metadatai1ee13:metadata_sizei0e4:reqqi"
                             + QByteArray::number(requestRoom) + "ee");
}

QByteArray metadataRequestMsg(std::uint8_t peerUtId, qint64 piece)
{
    // The first byte is the id the peer chose for ut_metadata, not ours. msg_type 0 asks for the
    // given piece.
    return msg(Extended, QByteArray(1, char(peerUtId)) + "d8:msg_typei0e5:piecei" + QByteArray::number(piece) + "ee");
}

QByteArray metadataRejectMsg(std::uint8_t peerUtId, qint64 piece)
{
    // Same layout as the request, but msg_type 2 refuses the piece.
    return msg(Extended, QByteArray(1, char(peerUtId)) + "d8:msg_typei2e5:piecei" + QByteArray::number(piece) + "ee");
}

std::optional<BlockRequest> parseRequest(QByteArrayView body)
{
    // Exactly three 4-byte numbers; any other size gives nothing.
    if (body.size() != 12)
        return std::nullopt;
    return BlockRequest{rd(body, 0), rd(body, 4), rd(body, 8)};
}

std::optional<std::uint32_t> parseHave(QByteArrayView body)
{
    if (body.size() != 4)
        return std::nullopt;
    return rd(body, 0);
}

std::optional<BlockData> parsePiece(QByteArrayView body)
{
    // Needs 8 header bytes plus at least one data byte. The data stays a view into body.
    if (body.size() < 9)
        return std::nullopt;
    return BlockData{rd(body, 0), rd(body, 4), body.sliced(8)};
}

bool bitIsSet(const QByteArray &bits, std::uint64_t piece)
{
    // For piece 10 this is byte 1 and mask 0x80 >> 2 = 0x20. A piece past the end of the field
    // reads as not set, so an empty field means no pieces.
    const std::uint64_t byte = piece / 8;
    if (byte >= std::uint64_t(bits.size()))
        return false;
    return (static_cast<unsigned char>(bits[qsizetype(byte)]) & (0x80u >> (piece % 8))) != 0;
}

void setBit(QByteArray &bits, std::uint32_t piece)
{
    const qsizetype byte = qsizetype(piece / 8);
    // New bytes are zero: setting piece 17 on an empty field grows it to 3 bytes.
    if (bits.size() < byte + 1)
        bits.append(QByteArray(byte + 1 - bits.size(), '\0'));
    bits[byte] = char(static_cast<unsigned char>(bits[byte]) | (0x80u >> (piece % 8)));
}

QByteArray bitfieldBytes(const std::vector<bool> &flags)
{
    // For example, 10 flags give 2 bytes, and the 6 bits after the last flag stay zero.
    QByteArray out(qsizetype((flags.size() + 7) / 8), '\0');
    for (std::size_t i = 0; i < flags.size(); ++i)
        if (flags[i])
            out[qsizetype(i / 8)] = char(static_cast<unsigned char>(out[qsizetype(i / 8)]) | (0x80u >> (i % 8)));
    return out;
}

} // namespace varmel::wire
