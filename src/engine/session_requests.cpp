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

int urgentQueueFor(double rate, int queue)
{
    const double wanted = rate * kUrgentQueueSeconds / double(kBlockSize);
    const int floor = rate > 0 ? kMinUrgentQueue : kMinRequestQueue;
    const int urgent = wanted >= double(queue) ? queue : std::max(floor, int(wanted));
    return std::min(urgent, queue);
}

bool leavesWindow(qint64 fileOffset, qint64 pieceLength, qint64 from, qint64 to)
{
    if (pieceLength < 1)
        return false;
    const qint64 first = (fileOffset + from) / pieceLength;
    const qint64 last = (fileOffset + from + StreamBuffer::kOpeningWindow - 1) / pieceLength;
    const qint64 piece = (fileOffset + to) / pieceLength;
    return piece < first || piece > last;
}

std::vector<int> splitBlocks(int blocks, const std::vector<double> &rates)
{
    std::vector<int> shares(rates.size(), 0);
    if (rates.empty() || blocks < 1)
        return shares;
    double sum = 0;
    for (double r : rates)
        sum += std::max(r, 0.0);
    int given = 0;
    for (std::size_t i = 0; i < rates.size(); ++i) {
        const double part = sum > 0 ? std::max(rates[i], 0.0) / sum : 1.0 / double(rates.size());
        shares[i] = int(double(blocks) * part);
        given += shares[i];
    }
    shares[0] += blocks - given;
    return shares;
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
        return kHurryUnproven;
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

int SessionCore::seekCopyBudget(const PeerConn *peer, int urgentQueue) const
{
    if (!seekPiece || !peer->seekShare)
        return 0;
    const std::uint32_t index = *seekPiece;
    int held = 0;
    for (qint64 b = 0; b < blockCount(pieceSize(index)); ++b) {
        const BlockKey key{index, std::uint32_t(b)};
        if (!peer->inflight.count(key))
            continue;
        // Its own share is still out.
        if (holders(key) == 1)
            return 0;
        ++held;
    }
    return std::max(0, urgentQueue - held);
}

int SessionCore::holders(BlockKey key) const
{
    return int(std::count_if(peers.begin(), peers.end(), [&key](const PeerConn *p) { return p->inflight.count(key) > 0; }));
}

void SessionCore::endSeekPiece()
{
    seekPiece.reset();
    for (PeerConn *peer : peers)
        peer->seekShare = false;
}

bool SessionCore::seemsSilent(const PeerConn *peer, Seconds t) const
{
    return peer->blockTimes.empty() && peer->payloadReceived == 0 && peer->firstAskedAt
        && t - *peer->firstAskedAt >= kHurryUnproven;
}

bool SessionCore::othersServe(const PeerConn *peer, std::uint32_t index, Seconds t) const
{
    return std::any_of(peers.begin(), peers.end(), [&](const PeerConn *other) {
        return other != peer && other->handshaken && !other->closed && !other->choked
            && wire::bitIsSet(other->bits, index) && !seemsSilent(other, t);
    });
}

void SessionCore::requestBlock(PeerConn *peer, BlockKey key, qint64 size, Seconds t)
{
    reqTime[key] = t;
    // A block the player waits for may be asked of a second peer once its
    // peer is overdue (the first copy wins); a third only when both are.
    if (key.piece < inWindow.size() && inWindow[key.piece])
        hurryAt[key] = t + hurryDelay(peer);
    peer->inflight.insert(key);
    peer->cancelled.erase(key);
    peer->noteRequest(key, t);
    peer->send(wire::requestMsg(key.piece, std::uint32_t(qint64(key.block) * kBlockSize),
                                std::uint32_t(blockLength(size, key.block))));
}

void SessionCore::cancelFarRequests()
{
    const Seconds t = now();
    std::vector<BlockKey> dropped;
    for (PeerConn *peer : peers) {
        if (peer->closed)
            continue;
        for (auto it = peer->inflight.begin(); it != peer->inflight.end();) {
            const BlockKey key = *it;
            if (key.piece < inWindow.size() && inWindow[key.piece]) {
                ++it;
                continue;
            }
            const qint64 size = pieceSize(key.piece);
            peer->send(wire::cancelMsg(key.piece, std::uint32_t(qint64(key.block) * kBlockSize),
                                       std::uint32_t(blockLength(size, key.block))));
            peer->askedAt.erase(key);
            peer->cancelled[key] = t;
            dropped.push_back(key);
            it = peer->inflight.erase(it);
        }
    }
    for (const BlockKey &key : dropped) {
        reqTime.erase(key);
        hurryAt.erase(key);
    }
}

void SessionCore::requestHeadPiece()
{
    if (!meta || stopped || !handle.isOpen() || writeError != 0)
        return;
    const Seconds t = now();
    std::optional<std::uint32_t> head;
    for (qint64 p : order) {
        if (p < 0 || p >= meta->pieceCount())
            continue;
        if (wanted[std::size_t(p)] && !have[std::size_t(p)] && !verifying.count(std::uint32_t(p))) {
            head = std::uint32_t(p);
            break;
        }
    }
    if (!head || !inWindow[*head])
        return;
    const std::uint32_t index = *head;
    // Peers whose share is in copy the shares still out (their bursts may
    // come before the slow ones').
    seekPiece = index;
    std::vector<PeerConn *> ready;
    for (PeerConn *peer : peers) {
        if (peer->handshaken && !peer->closed && !peer->choked && wire::bitIsSet(peer->bits, index)
            && !seemsSilent(peer, t) && !(smartBan.hasSuspects() && leaveToOthers(peer, index)))
            ready.push_back(peer);
    }
    if (ready.empty())
        return;
    std::stable_sort(ready.begin(), ready.end(), [](const PeerConn *a, const PeerConn *b) { return a->rate > b->rate; });
    const double fastest = ready.front()->rate;
    std::erase_if(ready, [fastest](const PeerConn *p) { return p->rate < fastest * kHeadPieceRateShare; });
    const qint64 size = pieceSize(index);
    PieceBuf *buf = startPiece(index);
    std::vector<std::uint32_t> missing;
    for (qint64 b = 0; b < blockCount(size); ++b) {
        const BlockKey key{index, std::uint32_t(b)};
        const auto req = reqTime.find(key);
        if (!buf->hasBlock(b) && (req == reqTime.end() || t - req->second >= kRequestRetry))
            missing.push_back(std::uint32_t(b));
    }
    std::vector<double> rates;
    for (const PeerConn *peer : ready)
        rates.push_back(peer->rate);
    const std::vector<int> shares = splitBlocks(int(missing.size()), rates);
    for (PeerConn *peer : ready)
        peer->seekShare = true;
    // Each share heads its peer's queue; the copies of the shares' last
    // blocks come after the other peer's own share.
    std::vector<std::size_t> ends;
    std::size_t next = 0;
    for (std::size_t i = 0; i < ready.size(); ++i) {
        const std::size_t end = next + std::size_t(shares[i]);
        for (std::size_t k = next; k < end; ++k)
            requestBlock(ready[i], BlockKey{index, missing[k]}, size, t);
        ends.push_back(end);
        next = end;
    }
    if (ready.size() < 2)
        return;
    next = 0;
    for (std::size_t i = 0; i < ready.size(); ++i) {
        PeerConn *other = ready[(i + 1) % ready.size()];
        const std::size_t from = ends[i] - std::min<std::size_t>(ends[i] - next, kHeadPieceDuplicates);
        for (std::size_t k = from; k < ends[i]; ++k)
            requestBlock(other, BlockKey{index, missing[k]}, size, t);
        next = ends[i];
    }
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

bool outpaces(double rate, double holderRate)
{
    return rate > 0 && holderRate * kEndGameSpeedup <= rate;
}

bool SessionCore::mayEndGameCopy(const PeerConn *peer, BlockKey key) const
{
    const PeerConn *holder = nullptr;
    for (const PeerConn *other : peers) {
        if (other != peer && other->inflight.count(key)) {
            // Never a third copy.
            if (holder)
                return false;
            holder = other;
        }
    }
    return holder && outpaces(peer->rate, holder->rate);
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
    PumpPass pass;
    pass.t = now();
    // Near the playhead the queue stays short; a peer that has left its
    // first requests unanswered gets none of those blocks while another
    // peer can be asked.
    pass.urgentQueue = urgentQueueFor(peer->rate, peer->requestQueue);
    pass.silent = seemsSilent(peer, pass.t);
    // A peer whose share of the seek's piece is in takes over what is still
    // out at the others, a queue's worth at once: the piece waits for the
    // slowest share otherwise, one round trip per copied block.
    pass.seekCopies = seekCopyBudget(peer, pass.urgentQueue);
    for (std::size_t at = 0; at <= order.size(); ++at) {
        if (at == windowEnd && windowEnd > 0 && !pass.silent) {
            // Every window block is asked of someone: the ones a much slower
            // peer holds are asked of this one too, before it goes on beyond
            // the window, instead of waiting for them to be overdue.
            pass.endGame = true;
            for (std::size_t w = 0; w < windowEnd; ++w)
                if (!askPiece(peer, order[w], pass))
                    return;
            pass.endGame = false;
        }
        if (at == order.size() || !askPiece(peer, order[at], pass))
            return;
    }
}

bool SessionCore::askPiece(PeerConn *peer, qint64 p, PumpPass &pass)
{
    if (p < 0 || p >= meta->pieceCount())
        return true;
    const Seconds t = pass.t;
    const auto index = std::uint32_t(p);
    if (!wanted[index] || have[index] || !wire::bitIsSet(peer->bits, index) || verifying.count(index))
        return true;
    const bool urgent = inWindow[index];
    if (urgent && pass.silent && othersServe(peer, index, t))
        return true;
    if (smartBan.hasSuspects() && leaveToOthers(peer, index))
        return true;
    const qint64 size = pieceSize(p);
    auto found = pieces.find(index);
    PieceBuf *buf = found == pieces.end() ? nullptr : found->second.get();
    const auto overBound = [&] { return !pieces.empty() && assemblyBytes + size > kMaxAssemblyBytes; };
    if (!buf && !urgent && overBound()) {
        // Half-done pieces that nobody can finish must not hold the
        // bound for good; look for them once per pump.
        if (pass.reclaimed)
            return true;
        pass.reclaimed = true;
        if (!dropStalePieces() || overBound())
            return true;
    }
    const int limit = urgent ? pass.urgentQueue : peer->requestQueue;
    const qint64 blocks = blockCount(size);
    for (qint64 b = 0; b < blocks; ++b) {
        if (buf && buf->hasBlock(b))
            continue;
        const BlockKey key{index, std::uint32_t(b)};
        if (peer->inflight.count(key))
            continue;
        auto req = reqTime.find(key);
        const bool outstanding = req != reqTime.end() && t - req->second < kRequestRetry;
        if (pass.endGame) {
            if (!outstanding || !(mayHurry(peer, key, t) || mayEndGameCopy(peer, key)))
                continue;
        } else if (outstanding) {
            if (pass.seekCopies > 0 && key.piece == seekPiece && holders(key) == 1)
                --pass.seekCopies;
            else if (!mayHurry(peer, key, t))
                continue;
        }
        // Nothing further down the order is asked before this block.
        if (int(peer->inflight.size()) >= limit)
            return false;
        if (!buf)
            buf = startPiece(index);
        requestBlock(peer, key, size, t);
    }
    // A peer with a share of the seek's piece is asked for nothing else
    // until the piece is in: copies of the shares still out go to the
    // head of its queue.
    return !(peer->seekShare && seekPiece == index);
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
    // A block whose request was cancelled may still come: the peer sent it
    // before the cancel reached it. It counts as asked for.
    const bool wasCancelled = peer->cancelled.erase(key) > 0;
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
    const bool solicited = peer->inflight.count(key) > 0 || reqTime.count(key) > 0 || wasCancelled;
    if (!solicited)
        return;
    // Kept when it is of use: its piece is wanted and has room to be assembled.
    if (wasCancelled && !pieces.count(index)
        && (!wanted[index] || (!inWindow[index] && assemblyBytes + size > kMaxAssemblyBytes))) {
        peer->payloadReceived += data.size();
        peer->receivedThisTick += data.size();
        return;
    }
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
