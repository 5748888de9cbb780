#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>
#include <vector>

// The peer wire protocol as this engine speaks it: handshake, message framing
// and the fixed messages it sends. Pure functions over bytes, no I/O.
namespace varmel::wire {

inline constexpr qsizetype kHandshakeSize = 68;
inline constexpr qsizetype kLengthPrefix = 4;
inline constexpr std::uint32_t kMaxFrameLength = 4 * 1024 * 1024;
inline constexpr char kProtocol[] = "BitTorrent protocol";
// Reserved byte 25 bit 0x10 announces the extension protocol.
inline constexpr qsizetype kExtensionByte = 25;
inline constexpr char kExtensionBit = 0x10;
// Our own extended message id for "ut_metadata".
inline constexpr std::uint8_t kOurUtMetadataId = 1;
inline constexpr qint64 kMetadataPieceSize = 16384;
// Largest extended message body that is decoded. The ones we read (the
// extended handshake, a metadata piece of at most 16 KiB with its small
// dictionary) fit easily; the bencode reader's values take many times the
// bytes they are read from, so a frame of megabytes must not reach it.
inline constexpr qsizetype kMaxExtendedBody = kMetadataPieceSize + 48 * 1024;
// A have message for an index at or above this is not recorded.
inline constexpr std::uint32_t kMaxHaveIndex = 1048576;

enum MsgId : std::uint8_t {
    Choke = 0,
    Unchoke = 1,
    Interested = 2,
    NotInterested = 3,
    Have = 4,
    Bitfield = 5,
    Request = 6,
    Piece = 7,
    Cancel = 8,
    Extended = 20,
};

// An integer as four big-endian bytes.
QByteArray be(std::uint32_t value);
// The big-endian unsigned 32-bit number at offset; the caller keeps it in bounds.
std::uint32_t rd(QByteArrayView bytes, qsizetype offset);

QByteArray handshake(QByteArrayView infoHash, QByteArrayView peerId);

struct HandshakeCheck
{
    enum Kind { NeedMore, Accept, Reject } kind = NeedMore;
    bool extensions = false; // the peer announced the extension protocol
};
// Judges the first bytes received. Only the length byte and the info hash
// decide; the protocol text and the peer id are not checked.
HandshakeCheck checkHandshake(QByteArrayView received, QByteArrayView infoHash);

// One length-prefixed frame cut from the front of a buffer.
struct Frame
{
    enum Kind { NeedMore, KeepAlive, Message, TooLong } kind = NeedMore;
    qsizetype consumed = 0;  // bytes to remove from the buffer (KeepAlive, Message)
    QByteArrayView payload;  // id byte + body (Message)
};
Frame nextFrame(QByteArrayView buffer);

// Length (payload + 1), id byte, payload.
QByteArray msg(std::uint8_t id, QByteArrayView payload = {});

QByteArray requestMsg(std::uint32_t index, std::uint32_t begin, std::uint32_t length);
QByteArray cancelMsg(std::uint32_t index, std::uint32_t begin, std::uint32_t length);
QByteArray pieceMsg(std::uint32_t index, std::uint32_t begin, QByteArrayView block);
QByteArray haveMsg(std::uint32_t index);
// Offers "ut_metadata" (our id) with a metadata size of 0 (we serve none),
// and names the requests we hold for a peer ("reqq").
QByteArray extendedHandshakeMsg(int requestRoom);
QByteArray metadataRequestMsg(std::uint8_t peerUtId, qint64 piece);
QByteArray metadataRejectMsg(std::uint8_t peerUtId, qint64 piece);

struct BlockRequest
{
    std::uint32_t index = 0;
    std::uint32_t begin = 0;
    std::uint32_t length = 0;
};
// Body of a request or cancel message (after the id byte): exactly 12 bytes.
std::optional<BlockRequest> parseRequest(QByteArrayView body);
// Body of a have message: exactly 4 bytes.
std::optional<std::uint32_t> parseHave(QByteArrayView body);

struct BlockData
{
    std::uint32_t index = 0;
    std::uint32_t begin = 0;
    QByteArrayView data;
};
// Body of a piece message: at least 9 bytes (index, begin, data).
std::optional<BlockData> parsePiece(QByteArrayView body);

// A peer's bitfield, most significant bit first.
bool bitIsSet(const QByteArray &bits, std::uint64_t piece);
// Sets a bit, growing the field with zero bytes as needed.
void setBit(QByteArray &bits, std::uint32_t piece);
// Bitfield bytes for a list of flags: (n + 7) / 8 bytes, spare bits zero.
QByteArray bitfieldBytes(const std::vector<bool> &flags);

} // namespace varmel::wire
