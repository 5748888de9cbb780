// Pieces in assembly, their hashing and writing on the shared disk threads,
// and what a verified or failed piece changes.
#include "engine/session_core.h"

#include "engine/peer_conn.h"
#include "engine/peer_wire.h"
#include "engine/sha1.h"

#include <QCoreApplication>
#include <QThreadPool>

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

// Verified means stored: readers and uploads read it back from the file.
bool storePiece(const PayloadFile &file, qint64 offset, const QByteArray &data, const QByteArray &expected)
{
    return sha1(data) == expected && file.writeAt(offset, data);
}

} // namespace

void SessionCore::pieceComplete(std::uint32_t index, std::unique_ptr<PieceBuf> buf)
{
    const qint64 offset = qint64(index) * meta->pieceLength;
    const QByteArray expected = meta->hashes[index];
    QByteArray data = buf->takeData();
    if (!asyncDisk) {
        const bool stored = storePiece(handle, offset, data, expected);
        finishPiece(index, stored, std::move(data));
        return;
    }
    verifying.insert(index);
    // The buffer travels to the disk thread and back, so that the next piece
    // reuses it.
    diskPool()->start([file = handle, offset, data = std::move(data), expected, index,
                       receiver = m_announceReceiver]() mutable {
        const bool stored = storePiece(file, offset, data, expected);
        receiver->post([receiver, index, stored, data = std::move(data)]() mutable {
            if (auto *core = static_cast<SessionCore *>(receiver->target()))
                core->finishPiece(index, stored, std::move(data));
        });
    });
}

void SessionCore::finishPiece(std::uint32_t index, bool stored, QByteArray buffer)
{
    bufferPool.give(std::move(buffer));
    const bool wasVerifying = verifying.erase(index) > 0;
    if (stopped || have[index])
        return;
    if (!stored) {
        // Its blocks are wanted again; the peer that sent the last one gets
        // asked at once when it ran inline, the others now.
        if (wasVerifying)
            for (std::size_t i = 0; i < peers.size(); ++i)
                pump(peers[i]);
        return;
    }
    have[index] = true;
    ++haveCount;
    // Copies of its blocks still asked of other peers are not needed: free
    // their request slots now rather than at expiry.
    std::erase_if(reqTime, [index](const auto &entry) { return entry.first.piece == index; });
    std::erase_if(hurryAt, [index](const auto &entry) { return entry.first.piece == index; });
    for (PeerConn *peer : peers) {
        std::erase_if(peer->inflight, [index](const BlockKey &key) { return key.piece == index; });
        std::erase_if(peer->askedAt, [index](const auto &entry) { return entry.first.piece == index; });
    }
    const QByteArray announcement = wire::haveMsg(index);
    for (PeerConn *peer : peers)
        if (peer->handshaken && !peer->closed)
            peer->send(announcement);
    if (facade)
        facade->emitPieceVerified();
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
