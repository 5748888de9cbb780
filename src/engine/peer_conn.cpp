/*
 * Runs one outgoing TCP connection to a peer for a SessionCore, which is its QObject parent. Bytes
 * come from the socket through receive, or are fed through receiveBytes; both append to buf and
 * call parse. parse checks the handshake, cuts frames and hands each one to handle, which updates
 * the peer's state and calls back into the session for requests, blocks and metadata. The
 * m_parsing flag stops re-entry: bytes fed while a message is being handled wait in m_deferred and
 * are parsed afterwards. Once close has run, nothing more is sent or parsed.
 */
#include "engine/peer_conn.h"

#include "engine/bencode.h"
#include "engine/peer_wire.h"
#include "engine/session_core.h"

#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <utility>

namespace varmel {

using namespace wire;

PeerConn::PeerConn(SessionCore *session, const QString &host, quint16 port)
    : QObject(session)
    , host(host)
    , port(port)
    , source(session->smartBan.sourceId(PeerAddr{host, port}))
    , m_session(session)
{
}

PeerConn::~PeerConn() = default;

void PeerConn::start()
{
    if (!m_session)
        return;
    startedAt = m_session->now();
    m_conn = new QTcpSocket(this);
    // Bound what Qt buffers for us: the peer waits while we are behind.
    m_conn->setReadBufferSize(kReceiveChunk);
    connect(m_conn, &QTcpSocket::connected, this, [this] {
        // A connection that is already closed, for instance by the handshake deadline, sends
        // nothing.
        if (closed)
            return;
        sendHandshake();
        receive();
    });
    connect(m_conn, &QTcpSocket::readyRead, this, [this] { receive(); });
    connect(m_conn, &QTcpSocket::bytesWritten, this, [this] {
        // Held upload requests wait for room in the socket, so the session is told each time
        // written bytes drain.
        if (m_session && !heldRequests.empty())
            m_session->uploadRoom(this);
    });
    connect(m_conn, &QTcpSocket::disconnected, this, [this] {
        // Bytes that arrived together with the end of the stream are still parsed before closing.
        receive();
        close();
    });
    connect(m_conn, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        // What arrived with the end of the stream is still handled.
        receive();
        close();
    });
    m_conn->connectToHost(host, port);
    // Precise: a coarse timer may fire early and leave the peer to the next tick.
    QTimer::singleShot(int(kHandshakeDeadline * 1000), Qt::PreciseTimer, this, [this] {
        if (m_session)
            checkHandshakeDeadline(m_session->now());
    });
}

void PeerConn::checkHandshakeDeadline(Seconds now)
{
    // Only a connection that has never received a handshake, and is at least kHandshakeDeadline
    // old, is closed.
    if (!closed && !gotHandshake && now - startedAt >= kHandshakeDeadline)
        close();
}

void PeerConn::close()
{
    // Repeated calls do nothing, because the socket's error and disconnect signals may both end up
    // here.
    if (closed)
        return;
    closed = true;
    if (m_session)
        m_session->forgetRequests(this);
    inflight.clear();
    askedAt.clear();
    heldRequests.clear();
    if (m_conn)
        m_conn->abort();
}

qint64 PeerConn::unsentBytes() const { return m_conn ? m_conn->bytesToWrite() : 0; }

void PeerConn::noteArrival(BlockKey key, Seconds now)
{
    const auto asked = askedAt.find(key);
    if (asked == askedAt.end())
        return;
    // Only blocks recorded as asked add a sample; an unasked block or a second copy adds none.
    blockTimes.push_back(now - asked->second.at);
    // Only the newest kBlockTimeSamples samples are kept.
    if (blockTimes.size() > kBlockTimeSamples)
        blockTimes.pop_front();
    askedAt.erase(asked);
}

int PeerConn::recentBlockCount(Seconds t)
{
    // An arrival exactly kPipeWindow old already counts as gone, because of the >=.
    while (!recentBlocks.empty() && t - recentBlocks.front() >= session_limits::kPipeWindow)
        recentBlocks.pop_front();
    return int(recentBlocks.size());
}

std::optional<Seconds> PeerConn::medianBlockTime() const
{
    if (blockTimes.empty())
        return std::nullopt;
    // Copied because nth_element reorders and this method is const. For an even count, it takes
    // the upper of the two middle values: samples 1, 2, 3, 4 give 3.
    std::vector<Seconds> sorted(blockTimes.begin(), blockTimes.end());
    const auto middle = sorted.begin() + std::ptrdiff_t(sorted.size() / 2);
    std::nth_element(sorted.begin(), middle, sorted.end());
    return *middle;
}

void PeerConn::send(const QByteArray &bytes)
{
    if (closed)
        return;
    // Without a socket, the bytes go to onUnconnectedSend if it is set, and are dropped otherwise.
    if (m_conn)
        m_conn->write(bytes);
    else if (onUnconnectedSend)
        onUnconnectedSend(bytes);
}

void PeerConn::receiveBytes(const QByteArray &bytes)
{
    if (closed || !m_session)
        return;
    // Bytes fed from inside handle are appended only after the current message is done, so the
    // buffer does not move under it.
    if (m_parsing) {
        m_deferred.append(bytes);
        return;
    }
    buf.append(bytes);
    parse();
}

void PeerConn::msg(std::uint8_t id, const QByteArray &payload) { send(wire::msg(id, payload)); }

void PeerConn::sendHandshake()
{
    if (m_session)
        send(handshake(m_session->infoHash, m_session->peerID));
}

void PeerConn::receive()
{
    // The loop below goes on reading once the messages in hand are handled.
    if (m_parsing)
        return;
    while (!closed && m_session && m_conn) {
        // At most kReceiveChunk bytes are read per pass, so messages are parsed between reads.
        const qint64 wanted = qMin(m_conn->bytesAvailable(), kReceiveChunk);
        if (wanted <= 0)
            break;
        // Straight into the tail of the receive buffer: no chunk of its own
        // to allocate and copy again.
        const qsizetype held = buf.size();
        buf.resize(held + qsizetype(wanted));
        const qint64 got = m_conn->read(buf.data() + held, wanted);
        // Shrinks back to what was actually read; on a read error (-1) the buffer returns to its
        // old size.
        buf.truncate(held + qsizetype(qMax<qint64>(got, 0)));
        if (got <= 0)
            break;
        parse();
    }
}

void PeerConn::parse()
{
    m_parsing = true;
    parseBuffer();
    // Bytes deferred during parsing are handled in turn until none are left or the connection
    // closes.
    while (!closed && m_session && !m_deferred.isEmpty()) {
        buf.append(std::exchange(m_deferred, QByteArray()));
        parseBuffer();
    }
    m_parsing = false;
}

void PeerConn::parseBuffer()
{
    if (!handshaken) {
        const HandshakeCheck check = checkHandshake(buf, m_session->infoHash);
        // With too few bytes, buf is left untouched for the next read.
        if (check.kind == HandshakeCheck::NeedMore)
            return;
        if (check.kind == HandshakeCheck::Reject) {
            close();
            return;
        }
        // Our own handshake already went out on connect. Here an extended handshake is sent only
        // when the peer offers extensions, a bitfield only when the session has one, and
        // Interested only once.
        buf.remove(0, kHandshakeSize);
        handshaken = true;
        gotHandshake = true;
        if (check.extensions)
            send(extendedHandshakeMsg(session_limits::kMaxHeldUploadRequests));
        if (const auto bitfield = m_session->haveBitfieldBytes())
            msg(Bitfield, *bitfield);
        if (!sentInterested) {
            sentInterested = true;
            msg(Interested);
        }
    }
    // Frames are cut from the front; the offset saves moving the rest of the
    // buffer once per message. Each message is handled where it lies: bytes
    // fed while it is handled wait aside (see parse()), so the buffer does
    // not move under it.
    qsizetype consumed = 0;
    while (!closed && m_session) {
        const Frame frame = nextFrame(QByteArrayView(buf).sliced(consumed));
        if (frame.kind == Frame::TooLong) {
            close();
            break;
        }
        if (frame.kind == Frame::NeedMore)
            break;
        consumed += frame.consumed;
        // Frames of other kinds are consumed without being handled.
        if (frame.kind == Frame::Message)
            handle(frame.payload);
    }
    // A closed connection leaves its buffer as it is, since nothing parses it again.
    if (closed || consumed == 0)
        return;
    // What is left (the start of one message at most) moves to the front:
    // the buffer keeps its allocation for the next read instead of getting
    // a new one.
    const qsizetype rest = buf.size() - consumed;
    std::memmove(buf.data(), buf.constData() + consumed, std::size_t(rest));
    buf.truncate(rest);
}

void PeerConn::handle(QByteArrayView message)
{
    SessionCore *session = m_session;
    const std::uint8_t id = std::uint8_t(message[0]);
    const QByteArrayView body = message.sliced(1);
    switch (id) {
    case Choke:
        choked = true;
        session->peerChoked(this);
        break;
    case Unchoke:
        choked = false;
        session->pump(this);
        break;
    case Interested:
        peerInterested = true;
        session->peerInterested(this);
        break;
    case NotInterested:
        peerInterested = false;
        break;
    case Have:
        if (const auto index = parseHave(body)) {
            // A Have index at or above kMaxHaveIndex is not recorded, but the session is still
            // pumped.
            if (*index < kMaxHaveIndex)
                setBit(bits, *index);
            session->pump(this);
        }
        break;
    case Bitfield:
        // A bitfield replaces the peer's whole set of pieces.
        bits = body.toByteArray();
        session->pump(this);
        break;
    case Request:
        // Requests that arrive while we choke the peer are ignored.
        if (!unchokedThem)
            break;
        if (const auto req = parseRequest(body))
            session->serve(this, req->index, req->begin, req->length);
        break;
    case Cancel:
        if (const auto req = parseRequest(body))
            session->cancelServe(this, req->index, req->begin, req->length);
        break;
    case Piece:
        if (const auto block = parsePiece(body))
            session->receiveBlock(this, block->index, block->begin, block->data);
        break;
    case Extended:
        handleExt(body);
        break;
    default:
        break;
    }
}

void PeerConn::handleExt(QByteArrayView body)
{
    if (body.isEmpty())
        return;
    SessionCore *session = m_session;
    const std::uint8_t extId = std::uint8_t(body[0]);
    // Only the extended handshake (0) and our ut_metadata id are accepted.
    if (extId != 0 && extId != kOurUtMetadataId)
        return;
    // Oversized bodies are dropped before any parsing.
    if (body.size() > kMaxExtendedBody)
        return;
    BencodeParser parser(body.sliced(1).toByteArray());
    // Only one value is parsed from the start; a data message carries its raw piece after it.
    const std::optional<Bencode> value = parser.tryParse(0);
    if (!value || !value->isDict())
        return;
    if (extId == 0) {
        // A later handshake carries only what changes: what it leaves out
        // stays as the earlier one said, and an id of 0 turns an extension off.
        const Bencode *m = value->value(QStringLiteral("m"));
        const Bencode *ut = m && m->isDict() ? m->value(QStringLiteral("ut_metadata")) : nullptr;
        if (ut) {
            const std::optional<qint64> id = ut->toInt();
            // It goes out as one byte.
            utMetadata = id && *id >= 1 && *id <= 255 ? std::uint8_t(*id) : 0;
        }
        const Bencode *size = value->value(QStringLiteral("metadata_size"));
        if (size && size->isInt())
            metadataSize = *size->toInt();
        const Bencode *reqq = value->value(QStringLiteral("reqq"));
        const std::optional<qint64> limit = reqq ? reqq->toInt() : std::nullopt;
        // A reqq below 1 is ignored, and the session is told the limit it replaces.
        if (limit && *limit >= 1) {
            const qint64 before = maxRequests;
            maxRequests = *limit;
            session->peerLimitKnown(this, before);
        }
        // The session is asked for metadata after every extended handshake, not only the first.
        session->requestMetadata(this);
        return;
    }
    const Bencode *msgType = value->value(QStringLiteral("msg_type"));
    const Bencode *piece = value->value(QStringLiteral("piece"));
    if (!msgType || !msgType->isInt() || !piece || !piece->isInt())
        return;
    switch (*msgType->toInt()) {
    case 1: {
        // The raw piece begins where the bencoded dictionary ended.
        const QByteArrayView data = QByteArrayView(parser.bytes()).sliced(parser.position());
        session->receiveMetadataPiece(this, *piece->toInt(), data);
        // receiveMetadataPiece may have closed this connection or cleared its session.
        if (!closed && m_session)
            session->requestMetadata(this);
        break;
    }
    case 0:
        // A request (type 0) always gets a reject for the same piece.
        send(metadataRejectMsg(utMetadata, *piece->toInt()));
        break;
    case 2:
        session->metadataRejected(this, *piece->toInt());
        break;
    default:
        break;
    }
}

} // namespace varmel
