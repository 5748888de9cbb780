// Which blocks each peer is asked for, and the blocks that come back.
#include "engine/session_core.h"

#include "engine/peer_conn.h"
#include "engine/peer_wire.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace varmel {

using namespace session_limits;

qint64 peerRoom(qint64 peerLimit)
{
    return peerLimit >= 1 ? peerLimit : kDefaultPeerRequests;
}

int peerRequestLimit(qint64 peerLimit)
{
    return peerLimit >= 1 ? int(std::min<qint64>(peerLimit, kMaxRequestQueue)) : kDefaultPeerRequests;
}

int requestQueueFor(double rate, qint64 peerLimit)
{
    const double wanted = rate * kRequestQueueSeconds / double(kBlockSize);
    const int queue = wanted >= kMaxRequestQueue ? kMaxRequestQueue : std::max(kMinRequestQueue, int(wanted));
    return std::min(queue, peerRequestLimit(peerLimit));
}

int pipeQueueFor(int recentBlocks, int urgentQueue, qint64 peerLimit)
{
    if (recentBlocks < 1 || double(recentBlocks) < double(urgentQueue) * kPipeBurstShare)
        return 0;
    return std::min(recentBlocks * kPipeBursts, peerRequestLimit(peerLimit));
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
    std::vector<double> remainders(rates.size(), 0);
    for (std::size_t i = 0; i < rates.size(); ++i) {
        const double part = sum > 0 ? std::max(rates[i], 0.0) / sum : 1.0 / double(rates.size());
        const double exact = double(blocks) * part;
        shares[i] = std::min(blocks - given, int(exact));
        remainders[i] = exact - double(shares[i]);
        given += shares[i];
    }
    std::vector<std::size_t> byRemainder(rates.size());
    for (std::size_t i = 0; i < byRemainder.size(); ++i)
        byRemainder[i] = i;
    std::stable_sort(byRemainder.begin(), byRemainder.end(),
                     [&remainders](std::size_t a, std::size_t b) { return remainders[a] > remainders[b]; });
    for (std::size_t k = 0; given < blocks; k = (k + 1) % byRemainder.size()) {
        ++shares[byRemainder[k]];
        ++given;
    }
    return shares;
}

int SessionCore::deepQueue(PeerConn *peer, Seconds t) const
{
    const int paced = urgentQueueFor(peer->rate, peer->requestQueue);
    return std::max(peer->requestQueue, pipeQueueFor(peer->recentBlockCount(t), paced, peer->maxRequests));
}

int SessionCore::urgentQueue(PeerConn *peer, Seconds t) const
{
    const int paced = urgentQueueFor(peer->rate, peer->requestQueue);
    return std::max(paced, pipeQueueFor(peer->recentBlockCount(t), paced, peer->maxRequests));
}

void SessionCore::sizeRequestQueues()
{
    for (PeerConn *peer : peers) {
        peer->rate = smoothedRate(peer->rate, peer->receivedThisTick);
        peer->receivedThisTick = 0;
        peer->requestQueue = requestQueueFor(peer->rate, peer->maxRequests);
    }
}

int SessionCore::roomAt(const PeerConn *peer, int queue) const
{
    const int ours = queue - int(peer->inflight.size());
    const qint64 theirs = peerRoom(peer->maxRequests) - peer->outstanding();
    return int(std::max<qint64>(0, std::min<qint64>(ours, theirs)));
}

void SessionCore::peerChoked(PeerConn *peer)
{
    const Seconds t = now();
    for (const BlockKey &key : peer->inflight)
        peer->takenBack[key] = t;
    forgetRequests(peer);
    peer->askedAt.clear();
    peer->recentBlocks.clear();
    peer->rate = 0;
    peer->requestQueue = requestQueueFor(0, peer->maxRequests);
    armHoldTimer();
}

void SessionCore::peerLimitKnown(PeerConn *peer, qint64 before)
{
    peer->requestQueue = requestQueueFor(peer->rate, peer->maxRequests);
    const qint64 room = peerRoom(peer->maxRequests);
    if (peerRoom(before) <= room || peer->outstanding() <= room)
        return;
    // It keeps the oldest requests, the ones it serves first (those a choke
    // took back before the ones asked since); the newer ones beyond its room
    // were dropped and are asked again at once, of whoever has room. If one
    // comes all the same it is still taken.
    struct Request
    {
        BlockKey key;
        bool held = false;
        std::uint64_t count = 0;
    };
    std::vector<Request> asked;
    for (const auto &[key, at] : peer->takenBack)
        asked.push_back({key, true, 0});
    for (const BlockKey &key : peer->inflight) {
        const auto at = peer->askedAt.find(key);
        asked.push_back({key, false, at == peer->askedAt.end() ? 0 : at->second.count});
    }
    std::stable_sort(asked.begin(), asked.end(), [](const Request &a, const Request &b) {
        return a.held != b.held ? a.held : a.count < b.count;
    });
    const Seconds t = now();
    for (std::size_t i = std::size_t(room); i < asked.size(); ++i) {
        const BlockKey key = asked[i].key;
        peer->cancelled[key] = t;
        if (asked[i].held) {
            peer->takenBack.erase(key);
            continue;
        }
        peer->askedAt.erase(key);
        dropAsk(peer, key);
        if (holders(key) == 0) {
            reqTime.erase(key);
            hurryAt.erase(key);
        }
    }
    rewindPumps();
    for (std::size_t i = 0; i < peers.size(); ++i)
        pump(peers[i]);
}

bool SessionCore::dropDueHolds(PeerConn *peer, Seconds t)
{
    if (std::erase_if(peer->takenBack, [t](const auto &entry) { return t - entry.second >= kTakenBackHold; }) == 0)
        return false;
    rewindPumps();
    return true;
}

void SessionCore::endDueHolds()
{
    const Seconds t = now();
    for (std::size_t i = 0; i < peers.size(); ++i)
        if (dropDueHolds(peers[i], t))
            pump(peers[i]);
    armHoldTimer();
}

std::optional<Seconds> SessionCore::nextHoldEnd() const
{
    std::optional<Seconds> earliest;
    for (const PeerConn *peer : peers)
        for (const auto &[key, at] : peer->takenBack)
            if (!earliest || at + kTakenBackHold < *earliest)
                earliest = at + kTakenBackHold;
    return earliest;
}

void SessionCore::armHoldTimer()
{
    const std::optional<Seconds> end = nextHoldEnd();
    if (!end || stopped) {
        m_holdTimer->stop();
        return;
    }
    m_holdTimer->start(int(std::ceil(std::max<Seconds>(0, *end - now()) * 1000)));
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

bool SessionCore::hurryDue(Seconds t)
{
    if (t < earliestHurry)
        return false;
    earliestHurry = std::numeric_limits<Seconds>::infinity();
    for (const auto &[key, at] : hurryAt)
        earliestHurry = std::min(earliestHurry, at);
    return t >= earliestHurry;
}

bool SessionCore::outpacesAnother(const PeerConn *peer) const
{
    return std::any_of(peers.begin(), peers.end(), [peer](const PeerConn *other) {
        return other != peer && !other->inflight.empty() && outpaces(peer->rate, other->rate);
    });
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
    const auto found = askedOf.find(key);
    return found == askedOf.end() ? 0 : int(found->second.size());
}

void SessionCore::addAsk(PeerConn *peer, BlockKey key)
{
    if (!peer->inflight.insert(key).second)
        return;
    std::vector<PeerConn *> &holding = askedOf[key];
    if (std::find(holding.begin(), holding.end(), peer) == holding.end())
        holding.push_back(peer);
}

void SessionCore::unlistHolder(PeerConn *peer, BlockKey key)
{
    const auto found = askedOf.find(key);
    if (found == askedOf.end())
        return;
    std::erase(found->second, peer);
    if (found->second.empty())
        askedOf.erase(found);
}

bool SessionCore::dropAsk(PeerConn *peer, BlockKey key)
{
    unlistHolder(peer, key);
    return peer->inflight.erase(key) > 0;
}

void SessionCore::dropAllAsks(PeerConn *peer)
{
    for (const BlockKey &key : peer->inflight)
        unlistHolder(peer, key);
    peer->inflight.clear();
}

std::vector<PeerConn *> SessionCore::dropHolders(BlockKey key)
{
    const auto found = askedOf.find(key);
    if (found == askedOf.end())
        return {};
    std::vector<PeerConn *> holding = std::move(found->second);
    askedOf.erase(found);
    for (PeerConn *peer : holding) {
        peer->inflight.erase(key);
        peer->askedAt.erase(key);
    }
    return holding;
}

void SessionCore::startWindowFill()
{
    windowToFill = stream ? stream->windowPieces() : std::vector<qint64>{};
    checkWindowFilled();
}

void SessionCore::checkWindowFilled()
{
    if (std::all_of(windowToFill.begin(), windowToFill.end(), [this](qint64 p) {
            return p < 0 || p >= qint64(have.size()) || have[std::size_t(p)] || !wanted[std::size_t(p)]
                || !inWindow[std::size_t(p)];
        }))
        windowToFill.clear();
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
    if (key.piece < inWindow.size() && inWindow[key.piece]) {
        const Seconds due = t + hurryDelay(peer);
        hurryAt[key] = due;
        earliestHurry = std::min(earliestHurry, due);
    }
    addAsk(peer, key);
    peer->cancelled.erase(key);
    peer->takenBack.erase(key);
    peer->noteRequest(key, t);
    peer->send(wire::requestMsg(key.piece, std::uint32_t(qint64(key.block) * kBlockSize),
                                std::uint32_t(blockLength(size, key.block))));
}

void SessionCore::cancelFarRequests()
{
    rewindPumps();
    const Seconds t = now();
    std::vector<BlockKey> dropped;
    for (PeerConn *peer : peers) {
        if (peer->closed)
            continue;
        std::vector<BlockKey> far;
        for (const BlockKey &key : peer->inflight)
            if (key.piece >= inWindow.size() || !inWindow[key.piece])
                far.push_back(key);
        for (const BlockKey &key : far) {
            const qint64 size = pieceSize(key.piece);
            peer->send(wire::cancelMsg(key.piece, std::uint32_t(qint64(key.block) * kBlockSize),
                                       std::uint32_t(blockLength(size, key.block))));
            peer->askedAt.erase(key);
            peer->cancelled[key] = t;
            dropAsk(peer, key);
        }
        dropped.insert(dropped.end(), far.begin(), far.end());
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
    // Only the peers with a share wait for the piece (a prefix of the
    // fastest first); the others go on with the pieces after it.
    std::size_t sharers = 0;
    while (sharers < ready.size() && shares[sharers] > 0)
        ready[sharers++]->seekShare = true;
    // Each share heads its peer's queue as far as the peer has room; the
    // rest is asked as room frees (the pump asks this piece first). The
    // copies of the shares' last blocks come after the other peer's own
    // share, room permitting too.
    const auto room = [this, t](PeerConn *peer) { return roomAt(peer, urgentQueue(peer, t)); };
    std::vector<std::size_t> asked;
    std::size_t next = 0;
    for (std::size_t i = 0; i < sharers; ++i) {
        const std::size_t fits = std::min<std::size_t>(std::size_t(shares[i]), std::size_t(room(ready[i])));
        for (std::size_t k = next; k < next + fits; ++k)
            requestBlock(ready[i], BlockKey{index, missing[k]}, size, t);
        asked.push_back(fits);
        next += std::size_t(shares[i]);
    }
    if (ready.size() < 2)
        return;
    next = 0;
    for (std::size_t i = 0; i < sharers; ++i) {
        PeerConn *other = ready[(i + 1) % ready.size()];
        const std::size_t end = next + asked[i];
        const std::size_t copies = std::min<std::size_t>({asked[i], std::size_t(kHeadPieceDuplicates),
                                                          std::size_t(room(other))});
        for (std::size_t k = end - copies; k < end; ++k)
            requestBlock(other, BlockKey{index, missing[k]}, size, t);
        next += std::size_t(shares[i]);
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
    const auto found = askedOf.find(key);
    // Never a third copy.
    if (found == askedOf.end() || found->second.size() != 1 || found->second.front() == peer)
        return false;
    return outpaces(peer->rate, found->second.front()->rate);
}

void SessionCore::pump(PeerConn *peer)
{
    if (!meta || stopped || !stream || !peer->handshaken || peer->choked || peer->closed)
        return;
    // Nothing fetched could be stored.
    if (!handle.isOpen() || writeError != 0)
        return;
    PumpPass pass;
    pass.t = now();
    pass.deepQueue = deepQueue(peer, pass.t);
    if (roomAt(peer, pass.deepQueue) == 0)
        return;
    // Near the playhead the queue stays short; a peer that has left its
    // first requests unanswered gets none of those blocks while another
    // peer can be asked.
    pass.urgentQueue = urgentQueue(peer, pass.t);
    const bool windowMissing = !windowToFill.empty()
        && std::any_of(order.begin(), order.begin() + std::ptrdiff_t(windowEnd), [this, peer](qint64 p) {
            return p >= 0 && p < qint64(have.size()) && wanted[std::size_t(p)] && !have[std::size_t(p)]
                && wire::bitIsSet(peer->bits, std::uint32_t(p));
        });
    pass.farQueue = windowMissing ? std::min(kMinUrgentQueue, pass.urgentQueue) : pass.deepQueue;
    pass.silent = seemsSilent(peer, pass.t);
    // A peer whose share of the seek's piece is in takes over what is still
    // out at the others, a queue's worth at once: the piece waits for the
    // slowest share otherwise, one round trip per copied block.
    pass.seekCopies = seekCopyBudget(peer, pass.urgentQueue);
    // Window pieces wholly asked for are passed over unless a block of one
    // may be asked again (overdue, or copied for the seek); the end game
    // runs when a block is overdue or a much slower peer holds some.
    const bool hurries = hurryDue(pass.t);
    const bool skipWindow = !hurries && pass.seekCopies == 0 && !peer->seekShare;
    const bool endGame = hurries || outpacesAnother(peer);
    for (std::size_t at = 0; at <= order.size(); ++at) {
        if (at < windowEnd && skipWindow)
            at = std::max(at, windowAskedThrough);
        if (at == windowEnd && windowEnd > 0 && !pass.silent && endGame) {
            // Every window block is asked of someone: the ones a much slower
            // peer holds are asked of this one too, before it goes on beyond
            // the window, instead of waiting for them to be overdue.
            pass.endGame = true;
            for (std::size_t w = 0; w < windowEnd; ++w)
                if (!askPiece(peer, order[w], pass))
                    return;
            pass.endGame = false;
        }
        if (at >= windowEnd)
            at = std::max(at, askedThrough);
        if (at >= order.size())
            return;
        pass.pieceAsked = false;
        const bool goOn = askPiece(peer, order[at], pass);
        if (pass.pieceAsked && at < windowEnd && at == windowAskedThrough)
            windowAskedThrough = at + 1;
        else if (pass.pieceAsked && at >= windowEnd && at == std::max(askedThrough, windowEnd))
            askedThrough = at + 1;
        if (!goOn)
            return;
    }
}

bool SessionCore::askPiece(PeerConn *peer, qint64 p, PumpPass &pass)
{
    pass.pieceAsked = true;
    if (p < 0 || p >= meta->pieceCount())
        return true;
    const Seconds t = pass.t;
    const auto index = std::uint32_t(p);
    if (!wanted[index] || have[index] || verifying.count(index))
        return true;
    pass.pieceAsked = false;
    if (!wire::bitIsSet(peer->bits, index))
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
    const int limit = urgent ? pass.urgentQueue : pass.farQueue;
    const qint64 blocks = blockCount(size);
    for (qint64 b = 0; b < blocks; ++b) {
        if (buf && buf->hasBlock(b))
            continue;
        const BlockKey key{index, std::uint32_t(b)};
        // A seek does not wait for a hold: its piece's blocks are asked again.
        if (peer->inflight.count(key) || (peer->takenBack.count(key) && key.piece != seekPiece))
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
        if (roomAt(peer, limit) == 0)
            return false;
        if (!buf)
            buf = startPiece(index);
        requestBlock(peer, key, size, t);
    }
    pass.pieceAsked = !pass.endGame;
    // A peer with a share of the seek's piece is asked for nothing else
    // until the piece is in: copies of the shares still out go to the
    // head of its queue.
    return !(peer->seekShare && seekPiece == index);
}

void SessionCore::forgetRequests(PeerConn *peer)
{
    rewindPumps();
    for (const BlockKey &key : peer->inflight) {
        const auto found = askedOf.find(key);
        if (found == askedOf.end() || found->second.size() < 2) {
            reqTime.erase(key);
            hurryAt.erase(key);
            continue;
        }
        // A copy asked of another peer keeps its expiry, from when that
        // peer was asked: it may have dropped the request without a word.
        for (const PeerConn *other : found->second) {
            const auto asked = other->askedAt.find(key);
            if (other != peer && asked != other->askedAt.end())
                reqTime[key] = asked->second.at;
        }
    }
    dropAllAsks(peer);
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
    // So may one that a choke took back; and when a block asked after those
    // comes first, they were dropped.
    const bool wasTakenBack = peer->takenBack.erase(key) > 0;
    if (!wasTakenBack && !peer->takenBack.empty() && peer->inflight.count(key)) {
        peer->takenBack.clear();
        rewindPumps();
    }
    // What it sends in a burst tells how deep its queue must be.
    const auto noteDelivery = [peer, this] {
        const Seconds t = now();
        peer->recentBlocks.push_back(t);
        peer->recentBlockCount(t);
    };
    if (have[index] || verifying.count(index)) {
        // A late copy of a block of a piece that is already in: only the
        // peer's request slot is freed, so it does not sit idle until expiry.
        peer->noteArrival(key, now());
        if (dropAsk(peer, key) || wasTakenBack) {
            noteDelivery();
            reqTime.erase(key);
            pump(peer);
        }
        return;
    }
    // Only blocks we asked for are taken: a peer must not make the session
    // hold buffers for pieces of its choosing.
    const bool solicited = peer->inflight.count(key) > 0 || reqTime.count(key) > 0 || wasCancelled || wasTakenBack;
    if (!solicited)
        return;
    noteDelivery();
    // Kept when it is of use: its piece is wanted and has room to be assembled.
    if ((wasCancelled || wasTakenBack) && !pieces.count(index)
        && (!wanted[index] || (!inWindow[index] && assemblyBytes + size > kMaxAssemblyBytes))) {
        peer->payloadReceived += data.size();
        peer->receivedThisTick += data.size();
        return;
    }
    reqTime.erase(key);
    hurryAt.erase(key);
    dropAsk(peer, key);
    peer->noteArrival(key, now());
    PieceBuf *buf = startPiece(index);
    if (!buf->addBlock(block, data, peer->source)) {
        rewindPumps();
        pump(peer);
        return;
    }
    // The copy asked of another peer is not needed any more: its slot goes
    // to the next block.
    const std::vector<PeerConn *> freed = dropHolders(key);
    for (PeerConn *other : freed)
        other->send(wire::cancelMsg(index, begin, std::uint32_t(data.size())));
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
    const int queue = deepQueue(peer, now());
    const int batch = std::max(1, queue / kRefillBatchDivisor);
    if (!peer->closed && roomAt(peer, queue) >= batch)
        pump(peer);
}

} // namespace varmel
