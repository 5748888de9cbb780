// Pieces in assembly, their hashing and writing on the shared disk threads,
// and what a verified or failed piece changes.
#include "engine/session_core.h"

#include "engine/peer_conn.h"
#include "engine/peer_wire.h"
#include "engine/sha1.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <algorithm>
#include <unordered_set>

namespace varmel {

using namespace session_limits;

PieceBuf *SessionCore::startPiece(std::uint32_t index)
{
    auto it = pieces.find(index);
    if (it != pieces.end())
        return it->second.get();
    const qint64 size = pieceSize(index);
    auto buf = std::make_unique<PieceBuf>(size, bufferPool.take(size));
    assemblyBytes += size;
    return pieces.emplace(index, std::move(buf)).first->second.get();
}

void SessionCore::dropPiece(std::uint32_t index)
{
    rewindPumps();
    auto it = pieces.find(index);
    if (it == pieces.end())
        return;
    assemblyBytes -= it->second->size();
    bufferPool.give(it->second->takeData());
    pieces.erase(it);
}

void SessionCore::releasePieces()
{
    for (auto &[index, buf] : pieces)
        bufferPool.give(buf->takeData());
    pieces.clear();
    assemblyBytes = 0;
}

namespace {

QThreadPool *diskPool();

// The end of the application waits for the pieces under way: exit() would
// otherwise tear OpenSSL down under a thread still hashing (a crash) and end
// a write half-way.
void finishDiskWork()
{
    diskPool()->waitForDone();
}

// Shared by every session: hashing and writing a piece takes a few
// milliseconds, and a write may outlive its session (its file stays open
// until then). Runs until the application object goes.
QThreadPool *diskPool()
{
    static QThreadPool *const pool = [] {
        auto *threads = new QThreadPool;
        threads->setObjectName(QStringLiteral("torrent.disk"));
        threads->setMaxThreadCount(kDiskThreads);
        qAddPostRoutine(finishDiskWork);
        return threads;
    }();
    return pool;
}

struct StoreResult
{
    bool matches = false;
    int writeError = 0;
};

// Verified means stored: readers and uploads read it back from the file.
StoreResult storePiece(const PayloadFile &file, qint64 offset, const QByteArray &data, const QByteArray &expected)
{
    if (sha1(data) != expected)
        return {};
    return {true, file.writeAt(offset, data)};
}

// Who sent each block of a piece, with the digest of each block when asked
// for (for telling good blocks from bad ones).
std::vector<BlockOrigin> blockOrigins(const QByteArray &data, const std::vector<std::uint32_t> &sources, bool digests)
{
    std::vector<BlockOrigin> origins;
    origins.reserve(sources.size());
    for (std::size_t b = 0; b < sources.size(); ++b) {
        const qint64 begin = qint64(b) * kBlockSize;
        origins.push_back({sources[b], digests ? sha1(QByteArrayView(data).sliced(begin, qMin(kBlockSize, data.size() - begin)))
                                               : QByteArray()});
    }
    return origins;
}

} // namespace

void SessionCore::pieceComplete(std::uint32_t index, std::unique_ptr<PieceBuf> buf)
{
    const qint64 offset = qint64(index) * meta->pieceLength;
    const QByteArray expected = meta->hashes[index];
    std::vector<std::uint32_t> sources = buf->sources();
    QByteArray data = buf->takeData();
    const auto outcomeOf = [](const StoreResult &result) {
        return !result.matches ? PieceOutcome::corrupt
            : result.writeError ? PieceOutcome::unwritten
                                : PieceOutcome::stored;
    };
    if (!asyncDisk) {
        const StoreResult result = storePiece(handle, offset, data, expected);
        finishPiece(index, outcomeOf(result), result.writeError, std::move(data), std::move(sources));
        return;
    }
    verifying.insert(index);
    // The buffer travels to the disk thread and back, so that the next piece
    // reuses it.
    diskPool()->start([file = handle, offset, data = std::move(data), expected, index, outcomeOf,
                       sources = std::move(sources), receiver = m_announceReceiver]() mutable {
        const StoreResult result = storePiece(file, offset, data, expected);
        receiver->post([receiver, index, outcome = outcomeOf(result), error = result.writeError,
                        data = std::move(data), sources = std::move(sources)]() mutable {
            if (auto *core = static_cast<SessionCore *>(receiver->target()))
                core->finishPiece(index, outcome, error, std::move(data), std::move(sources));
        });
    });
}

void SessionCore::finishPiece(std::uint32_t index, PieceOutcome outcome, int error, QByteArray buffer,
                              std::vector<std::uint32_t> sources)
{
    const bool wasVerifying = verifying.erase(index) > 0;
    if (stopped || have[index]) {
        bufferPool.give(std::move(buffer));
        return;
    }
    if (outcome != PieceOutcome::unwritten)
        judgePiece(index, outcome == PieceOutcome::stored, buffer, sources);
    bufferPool.give(std::move(buffer));
    if (outcome == PieceOutcome::unwritten) {
        // The bytes were good and the disk would not take them: fetching
        // them again would only fail again.
        stopFetching(error);
        return;
    }
    if (outcome == PieceOutcome::corrupt) {
        rewindPumps();
        // Its blocks are wanted again; the peer that sent the last one gets
        // asked at once when it ran inline, the others now.
        if (wasVerifying)
            for (std::size_t i = 0; i < peers.size(); ++i)
                pump(peers[i]);
        return;
    }
    have[index] = true;
    ++haveCount;
    checkWindowFilled();
    const bool seekDone = seekPiece == index;
    if (seekDone)
        endSeekPiece();
    // Copies of its blocks still asked of other peers are not needed: free
    // their request slots now rather than at expiry.
    for (qint64 b = 0; b < blockCount(pieceSize(index)); ++b) {
        const BlockKey key{index, std::uint32_t(b)};
        reqTime.erase(key);
        hurryAt.erase(key);
        dropHolders(key);
    }
    const QByteArray announcement = wire::haveMsg(index);
    for (PeerConn *peer : peers)
        if (peer->handshaken && !peer->closed)
            peer->send(announcement);
    if (facade)
        facade->emitPieceVerified();
    if (seekDone)
        for (std::size_t i = 0; i < peers.size(); ++i)
            pump(peers[i]);
}

void SessionCore::judgePiece(std::uint32_t index, bool passed, const QByteArray &data,
                             const std::vector<std::uint32_t> &sources)
{
    std::vector<std::uint32_t> banned;
    if (!passed) {
        // A piece of one peer is that peer's fault: its blocks need no
        // digests.
        const bool onePeer = std::all_of(sources.begin(), sources.end(),
                                         [&sources](std::uint32_t source) { return source == sources.front(); });
        banned = smartBan.pieceFailed(index, blockOrigins(data, sources, !onePeer));
    } else if (smartBan.remembers(index) || smartBan.hasSuspects()) {
        // Digests only for a piece that failed before: the common case costs
        // nothing.
        const bool digests = smartBan.remembers(index);
        banned = smartBan.piecePassed(index, digests ? blockOrigins(data, sources, true) : std::vector<BlockOrigin>{});
    }
    for (std::uint32_t source : banned)
        ban(source);
}

void SessionCore::ban(std::uint32_t source)
{
    const PeerAddr addr = smartBan.address(source);
    // Its blocks in pieces under assembly are as suspect as the ones that
    // failed: they are fetched again from others, before anything else.
    rewindPumps();
    for (auto &[index, buf] : pieces)
        buf->dropBlocksFrom(source);
    for (PeerConn *peer : peers)
        if (peer->source == source)
            peer->close();
    std::erase(pendingAddrs, addr);
    reconnects.remove(addr);
    failures.remove(addr);
}

void SessionCore::stopFetching(int error)
{
    if (writeError != 0)
        return;
    writeError = error;
    // Requests under way are forgotten (their blocks are dropped as
    // unasked when they come) and the memory of pieces in assembly goes.
    reqTime.clear();
    hurryAt.clear();
    for (PeerConn *peer : peers) {
        peer->inflight.clear();
        peer->askedAt.clear();
    }
    askedOf.clear();
    releasePieces();
}

bool SessionCore::dropStalePieces()
{
    // A buffer nobody is filling any more only holds memory: its piece is no
    // longer wanted, was never started, or no connected peer has it (the
    // peers that started it left). Its blocks are fetched again if needed.
    std::unordered_set<std::uint32_t> outstanding;
    for (const auto &[key, when] : reqTime)
        outstanding.insert(key.piece);
    std::vector<std::uint32_t> stale;
    for (const auto &[index, buf] : pieces)
        if (!outstanding.count(index) && (!wanted[index] || buf->count() == 0 || !anyPeerHas(index)))
            stale.push_back(index);
    for (std::uint32_t index : stale)
        dropPiece(index);
    return !stale.empty();
}

} // namespace varmel
