// Which blocks each peer is asked for, and the blocks that come back.
#include "engine/session_core.h"

#include "engine/peer_conn.h"
#include "engine/peer_wire.h"

#include <algorithm>

namespace varmel {

using namespace session_limits;

int requestQueueFor(double rate, qint64 peerLimit)
{
    const double wanted = rate * kRequestQueueSeconds / double(kBlockSize);
    int queue = wanted >= kMaxRequestQueue ? kMaxRequestQueue : std::max(kMinRequestQueue, int(wanted));
    if (peerLimit >= 1 && peerLimit < queue)
        queue = int(peerLimit);
    return queue;
}

void SessionCore::sizeRequestQueues()
{
    for (PeerConn *peer : peers) {
        peer->rate = smoothedRate(peer->rate, peer->receivedThisTick);
        peer->receivedThisTick = 0;
        peer->requestQueue = requestQueueFor(peer->rate, peer->maxRequests);
    }
}

void SessionCore::peerChoked(PeerConn *peer)
{
    peer->rate = 0;
    peer->requestQueue = requestQueueFor(0, peer->maxRequests);
}

Seconds SessionCore::hurryDelay(const PeerConn *peer) const
{
    const std::optional<Seconds> median = peer->medianBlockTime();
    if (!median)
        return kHurryMax;
    return std::clamp(*median * kHurryRoundTrips, kHurryMin, kHurryMax);
}

// Whether the outstanding block key, asked of another peer, may be asked of
// this one too: the player waits for it and its peer is overdue.
bool SessionCore::mayHurry(const PeerConn *peer, BlockKey key, Seconds t) const
{
    if (key.piece >= inWindow.size() || !inWindow[key.piece] || peer->inflight.count(key))
        return false;
    const auto due = hurryAt.find(key);
    return due != hurryAt.end() && t >= due->second;
}

bool SessionCore::leaveToOthers(const PeerConn *peer, std::uint32_t index) const
{
    if (!smartBan.isSuspect(index, peer->source))
        return false;
    return std::any_of(peers.begin(), peers.end(), [this, peer, index](const PeerConn *other) {
        return other != peer && other->handshaken && !other->closed && !other->choked
            && wire::bitIsSet(other->bits, index) && !smartBan.isSuspect(index, other->source);
    });
}

bool SessionCore::anyPeerHas(std::uint32_t index) const
{
    return std::any_of(peers.begin(), peers.end(), [index](const PeerConn *peer) {
        return peer->handshaken && !peer->closed && wire::bitIsSet(peer->bits, index);
    });
}

void SessionCore::pump(PeerConn *peer)
{
    if (!meta || stopped || !stream || !peer->handshaken || peer->choked || peer->closed)
        return;
    // Nothing fetched could be stored.
    if (!handle.isOpen() || writeError != 0)
        return;
    if (int(peer->inflight.size()) >= peer->requestQueue)
        return;
    const Seconds t = now();
    bool reclaimed = false;
    for (qint64 p : order) {
        if (p < 0 || p >= meta->pieceCount())
            continue;
        const auto index = std::uint32_t(p);
        if (!wanted[index] || have[index] || !wire::bitIsSet(peer->bits, index) || verifying.count(index))
            continue;
        if (smartBan.hasSuspects() && leaveToOthers(peer, index))
            continue;
        const qint64 size = pieceSize(p);
        auto found = pieces.find(index);
        PieceBuf *buf = found == pieces.end() ? nullptr : found->second.get();
        const auto overBound = [&] { return !pieces.empty() && assemblyBytes + size > kMaxAssemblyBytes; };
        if (!buf && !inWindow[index] && overBound()) {
            // Half-done pieces that nobody can finish must not hold the
            // bound for good; look for them once per pump.
            if (reclaimed)
                continue;
            reclaimed = true;
            if (!dropStalePieces() || overBound())
                continue;
        }
        const qint64 blocks = blockCount(size);
        for (qint64 b = 0; b < blocks; ++b) {
            if (buf && buf->hasBlock(b))
                continue;
            if (int(peer->inflight.size()) >= peer->requestQueue)
                return;
            const BlockKey key{index, std::uint32_t(b)};
            if (peer->inflight.count(key))
                continue;
            auto req = reqTime.find(key);
            const bool outstanding = req != reqTime.end() && t - req->second < kRequestRetry;
            if (outstanding && !mayHurry(peer, key, t))
                continue;
            if (!buf)
                buf = startPiece(index);
            reqTime[key] = t;
            // A block the player waits for is asked of a second peer at once
            // (the first copy wins), so that one silent peer cannot hold the
            // opening window; a third only when both are overdue.
            if (inWindow[index])
                hurryAt[key] = outstanding ? t + hurryDelay(peer) : t;
            peer->inflight.insert(key);
            peer->noteRequest(key, t);
            peer->send(wire::requestMsg(index, std::uint32_t(b * kBlockSize), std::uint32_t(blockLength(size, b))));
        }
    }
}

void SessionCore::forgetRequests(PeerConn *peer)
{
    for (const BlockKey &key : peer->inflight) {
        reqTime.erase(key);
        hurryAt.erase(key);
    }
}

void SessionCore::receiveBlock(PeerConn *peer, std::uint32_t index, std::uint32_t begin, QByteArrayView data)
{
    if (!meta || qint64(index) >= meta->pieceCount() || writeError != 0)
        return;
    if (begin % kBlockSize != 0)
        return;
    const qint64 size = pieceSize(index);
    const qint64 block = begin / kBlockSize;
    if (block >= blockCount(size) || data.size() != blockLength(size, block))
        return;
    const BlockKey key{index, std::uint32_t(block)};
    if (have[index] || verifying.count(index)) {
        // A late copy of a block of a piece that is already in: only the
        // peer's request slot is freed, so it does not sit idle until expiry.
        peer->noteArrival(key, now());
        if (peer->inflight.erase(key) > 0) {
            reqTime.erase(key);
            pump(peer);
        }
        return;
    }
    // Only blocks we asked for are taken: a peer must not make the session
    // hold buffers for pieces of its choosing.
    const bool solicited = peer->inflight.count(key) > 0 || reqTime.count(key) > 0;
    if (!solicited)
        return;
    reqTime.erase(key);
    hurryAt.erase(key);
    peer->inflight.erase(key);
    peer->noteArrival(key, now());
    PieceBuf *buf = startPiece(index);
    if (!buf->addBlock(block, data, peer->source)) {
        pump(peer);
        return;
    }
    // The copy asked of another peer is not needed any more: its slot goes
    // to the next block.
    std::vector<PeerConn *> freed;
    for (PeerConn *other : peers) {
        if (other != peer && other->inflight.erase(key) > 0) {
            other->askedAt.erase(key);
            other->send(wire::cancelMsg(index, begin, std::uint32_t(data.size())));
            freed.push_back(other);
        }
    }
    peer->payloadReceived += data.size();
    peer->receivedThisTick += data.size();
    downloaded += data.size();
    lastProgress = now();
    if (buf->complete()) {
        auto it = pieces.find(index);
        std::unique_ptr<PieceBuf> owned = std::move(it->second);
        pieces.erase(it);
        assemblyBytes -= owned->size();
        pieceComplete(index, std::move(owned));
    }
    for (PeerConn *other : freed)
        pump(other);
    // Refilling walks the piece order: with a deep queue it waits for a
    // batch of free slots instead of running for every block.
    const int batch = std::max(1, peer->requestQueue / kRefillBatchDivisor);
    if (!peer->closed && int(peer->inflight.size()) + batch <= peer->requestQueue)
        pump(peer);
}

} // namespace varmel
