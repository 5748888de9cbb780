/*
 * Implements the seeding peer's protocol as pure functions over a TestTorrent, and wraps them in a
 * listener that runs one parser per connection. greeting builds the whole opening burst at once.
 * answer dispatches on the message id byte to a metadata-piece reply or a block reply; each
 * returns empty for anything it does not accept. SeederListener buffers incoming bytes per socket
 * and waits for the peer's fixed-size handshake before sending the greeting. It then feeds each
 * framed message to answer and writes any reply. The torrent is moved into the listener, which the
 * LoopbackThread built in the constructor runs.
 */
#include "selftest/test_seeder.h"

#include "engine/bencode.h"
#include "engine/peer_wire.h"

#include <QTcpSocket>
#include <QTimer>

#include <memory>
#include <vector>

namespace varmel::SelfTests {

namespace {

// The 20-byte peer id sent in the handshake is this byte repeated.
constexpr char kPeerIdByte = 1;
constexpr quint8 kMetadataRequest = 0;
constexpr quint8 kMetadataData = 1;
constexpr qsizetype kRequestBodySize = 13; // id byte + index, begin, length

// Replies only to a bencoded dictionary whose msg_type is the request type and whose integer piece
// is in range. Any other body gets an empty answer, meaning no reply.
QByteArray metadataAnswer(const TestTorrent &torrent, QByteArrayView body)
{
    const std::optional<Bencode> value = BencodeParser(body.toByteArray()).tryParse(0);
    if (!value || !value->isDict())
        return {};
    const Bencode *piece = value->value(QStringLiteral("piece"));
    const Bencode *type = value->value(QStringLiteral("msg_type"));
    if (!piece || !piece->isInt() || !type || !type->isInt() || type->toInt() != kMetadataRequest)
        return {};
    const qint64 k = *piece->toInt();
    const qint64 size = torrent.infoRaw.size();
    // k is bounded before it is multiplied, so no value of it can overflow.
    if (k < 0 || k >= (size + wire::kMetadataPieceSize - 1) / wire::kMetadataPieceSize)
        return {};
    const qint64 start = k * wire::kMetadataPieceSize;
    // Every piece is full-sized except the last, which carries only what remains of infoRaw.
    const qint64 length = std::min(wire::kMetadataPieceSize, size - start);
    QByteArray payload;
    payload += char(kMetadataData);
    // The data reply echoes the piece index and the total size, and the raw info bytes follow
    // straight after the closing "e" of the dictionary.
    payload += "d8:msg_typei1e5:piecei" + QByteArray::number(k) + "e10:total_sizei" + QByteArray::number(size) + "ee";
    payload += torrent.infoRaw.mid(start, length);
    return wire::msg(wire::Extended, payload);
}

QByteArray blockAnswer(const TestTorrent &torrent, QByteArrayView message)
{
    if (message.size() != kRequestBodySize)
        return {};
    // Index, begin and length are read at offsets 1, 5 and 9, just after the id byte.
    const qint64 index = wire::rd(message, 1);
    const qint64 begin = wire::rd(message, 5);
    const qint64 length = wire::rd(message, 9);
    if (index >= torrent.pieceCount() || length < 1 || length > TestSeeder::kMaxBlockBytes)
        return {};
    // All three are below 2^32 and the piece length is the torrent's own,
    // so these sums stay far inside 64 bits.
    const qint64 start = index * torrent.pieceLength + begin;
    // This single bound rejects any request that would read past the end of the payload, including
    // one reaching beyond the last, shorter piece.
    if (start + length > torrent.payload.size())
        return {};
    return wire::pieceMsg(quint32(index), quint32(begin), QByteArrayView(torrent.payload).sliced(start, length));
}

} // namespace

// The extended handshake asks the client to send ut_metadata requests under kOwnUtMetadataId,
// which is why answer accepts only that id in the second byte. The bitfield marks every piece, so
// the client may request any block at once.
QByteArray TestSeeder::greeting(const TestTorrent &torrent)
{
    QByteArray out = wire::handshake(torrent.infoHash, QByteArray(20, kPeerIdByte));
    QByteArray extended;
    extended += char(0);
    extended += "d1:md11:ut_metadatai" + QByteArray::number(kOwnUtMetadataId) + "ee13:metadata_sizei"
        + QByteArray::number(torrent.infoRaw.size()) + "ee";
    out += wire::msg(wire::Extended, extended);
    out += wire::msg(wire::Bitfield, wire::bitfieldBytes(std::vector<bool>(size_t(torrent.pieceCount()), true)));
    out += wire::msg(wire::Unchoke);
    return out;
}

QByteArray TestSeeder::answer(const TestTorrent &torrent, QByteArrayView message)
{
    if (message.isEmpty())
        return {};
    switch (quint8(message[0])) {
    case wire::Extended:
        // The client's own extended handshake, id 0, falls here and is ignored, as is any
        // extension other than ut_metadata.
        if (message.size() < 2 || quint8(message[1]) != kOwnUtMetadataId)
            return {};
        return metadataAnswer(torrent, message.sliced(2));
    case wire::Request:
        return blockAnswer(torrent, message);
    default:
        return {};
    }
}

namespace {

// Everything here runs on the seeder's thread.
class SeederListener : public LoopbackListener
{
public:
    explicit SeederListener(TestTorrent torrent) : m_torrent(std::move(torrent)) {}

protected:
    // The per-connection buffer lives in a shared_ptr captured by the readyRead handler, so it
    // persists between reads for as long as that handler exists.
    void serve(QTcpSocket *socket) override
    {
        struct Peer
        {
            QByteArray buffer;
            bool greeted = false;
        };
        auto peer = std::make_shared<Peer>();
        QTimer *idle = abortAfter(socket, TestSeeder::kIdleLimit);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, peer, idle] {
            // Each read restarts the idle timer, so only a silent connection is aborted after
            // kIdleLimit.
            idle->start(TestSeeder::kIdleLimit);
            peer->buffer += socket->readAll();
            if (!peer->greeted) {
                // The handshake may arrive split over several reads; nothing is sent until all of
                // it is buffered.
                if (peer->buffer.size() < wire::kHandshakeSize)
                    return;
                peer->greeted = true;
                // Messages sent in the same read as the handshake stay in the buffer and are
                // framed by the loop below.
                peer->buffer.remove(0, wire::kHandshakeSize);
                socket->write(TestSeeder::greeting(m_torrent));
            }
            // Drains every complete frame in this read, and stops at the first incomplete one so
            // its bytes wait for the next read.
            for (;;) {
                const wire::Frame frame = wire::nextFrame(peer->buffer);
                if (frame.kind == wire::Frame::NeedMore)
                    return;
                if (frame.kind == wire::Frame::TooLong) {
                    // Would only grow the buffer; no client of ours sends it.
                    socket->abort();
                    return;
                }
                if (frame.kind == wire::Frame::Message) {
                    const QByteArray reply = TestSeeder::answer(m_torrent, frame.payload);
                    if (!reply.isEmpty())
                        socket->write(reply);
                }
                // Frames of any kind other than Message are consumed here without a reply.
                peer->buffer.remove(0, frame.consumed);
            }
        });
    }

private:
    const TestTorrent m_torrent;
};

} // namespace

TestSeeder::TestSeeder(TestTorrent torrent)
    : m_thread(QStringLiteral("test.seeder"), new SeederListener(std::move(torrent)))
{
}

} // namespace varmel::SelfTests
