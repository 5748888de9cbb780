#pragma once

#include "engine/peer_wire.h"
#include "engine/piece_buf.h"
#include "engine/session_clock.h"
#include "engine/session_core.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

class QTcpSocket;

namespace varmel {

class SessionCore;

// One outgoing TCP connection from a session to one peer, never reused. It
// frames and parses the wire protocol and keeps the per-peer state; every
// decision about pieces and metadata is the session's. Lives on the session
// thread.
class PeerConn : public QObject
{
public:
    static constexpr Seconds kHandshakeDeadline = 9.0;
    // What Qt buffers for a connection and one read takes: the peer waits
    // while we are behind, and a fast peer needs few turns of the loop.
    static constexpr qint64 kReceiveChunk = 256 * 1024;

    PeerConn(SessionCore *session, const QString &host, quint16 port);
    ~PeerConn() override;

    void start();
    // Idempotent; gives the in-flight blocks back to the session.
    void close();
    // Fire and forget; a broken connection shows in the receive path.
    void send(const QByteArray &bytes);
    void msg(std::uint8_t id, const QByteArray &payload = {});
    // Closes the connection when its handshake is overdue at time now.
    void checkHandshakeDeadline(Seconds now);
    // Bytes handed to the socket and not yet sent.
    qint64 unsentBytes() const;

    static constexpr std::size_t kBlockTimeSamples = 16;
    void noteRequest(BlockKey key, Seconds now)
    {
        askedAt[key] = Asked{now, requestsSent++};
        if (!firstAskedAt)
            firstAskedAt = now;
    }
    // A block asked of this peer has arrived from it.
    void noteArrival(BlockKey key, Seconds now);
    // The median of the recent block times; nothing before the first block.
    std::optional<Seconds> medianBlockTime() const;

    const QString host;
    const quint16 port;
    // The session's number for this address, tagging the blocks it sends.
    const std::uint32_t source;

    // Per-peer protocol state.
    QByteArray buf;
    bool handshaken = false;
    bool gotHandshake = false;
    bool closed = false;
    bool choked = true;
    bool peerInterested = false;
    bool sentInterested = false;
    bool unchokedThem = false;
    QByteArray bits;
    std::unordered_set<BlockKey, BlockKeyHash> inflight;
    // When this peer was asked for each of its in-flight blocks, and how long
    // its last blocks took from request to arrival: its recent round trip.
    // The count orders requests asked at the same time as the peer reads them.
    struct Asked
    {
        Seconds at = 0;
        std::uint64_t count = 0;
    };
    std::unordered_map<BlockKey, Asked, BlockKeyHash> askedAt;
    std::uint64_t requestsSent = 0;
    std::deque<Seconds> blockTimes;
    std::optional<Seconds> firstAskedAt; // the first block request to this peer
    // Requests cancelled after a seek, with when: the peer may have sent the
    // blocks already, and they are still taken.
    std::unordered_map<BlockKey, Seconds, BlockKeyHash> cancelled;
    // Requests a choke took back, with when. The peer may hold them still:
    // a limiter keeps its messages back, so a choke and the unchoke after it
    // may both have been sent before it read them. They keep their room in
    // its queue, are not asked of it again and their blocks are taken, until
    // they come, a block asked after them comes first (a peer serves in
    // order: they were dropped), or they are a second old. They take room
    // only in what the peer said it takes, not in the queue we keep at it.
    std::unordered_map<BlockKey, Seconds, BlockKeyHash> takenBack;
    // The requests it may hold: what the room it said it takes is measured
    // against.
    int outstanding() const { return int(inflight.size() + takenBack.size()); }
    // It was given a share of the piece the last seek waits for.
    bool seekShare = false;
    std::uint8_t utMetadata = 0;
    qint64 metadataSize = 0;
    qint64 maxRequests = 0; // "reqq" of its extended handshake; 0: not said

    // Where sends go while the connection has no socket: lets a test drive a
    // connection without a network.
    std::function<void(const QByteArray &)> onUnconnectedSend;
    // Feeds received bytes as if they came from the socket.
    void receiveBytes(const QByteArray &bytes);

    // Bookkeeping of the session.
    Seconds startedAt = 0;
    // Its requests not answered yet, oldest first: read and sent when its
    // socket has room (and, under an upload limit, at their time).
    std::deque<wire::BlockRequest> heldRequests;
    bool metadataBad = false;     // contributed to a metadata set that failed its check
    bool metadataRefused = false; // rejected a metadata request
    // Metadata pieces asked of this peer and not answered yet, with when.
    std::map<qint64, Seconds> metadataAsked;
    // Blocks outstanding at this peer at most, sized each second from its rate.
    int requestQueue = session_limits::kMinRequestQueue;
    qint64 payloadReceived = 0;   // block bytes taken from this peer, ever
    qint64 receivedThisTick = 0;
    // When its last blocks came, the last kPipeWindow of them at least.
    std::deque<Seconds> recentBlocks;
    // The blocks that came in the last kPipeWindow before t.
    int recentBlockCount(Seconds t);
    double rate = 0;              // smoothed block bytes per second

private:
    void sendHandshake();
    void receive();
    // Handles what the buffer holds, then what was fed meanwhile.
    void parse();
    void parseBuffer();
    void handle(QByteArrayView message);
    void handleExt(QByteArrayView body);

    QPointer<SessionCore> m_session;
    QTcpSocket *m_conn = nullptr;
    // Set while messages are handled in place in buf.
    bool m_parsing = false;
    QByteArray m_deferred;
};

} // namespace varmel
