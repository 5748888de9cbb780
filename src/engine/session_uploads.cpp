// Uploads and choking: interested peers unchoked, their requests held in
// order and answered from verified pieces as their sockets take the blocks,
// paced by the upload limit.
#include "engine/session_core.h"

#include "engine/peer_conn.h"
#include "engine/peer_wire.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace varmel {

using namespace session_limits;

void SessionCore::peerInterested(PeerConn *peer)
{
    // Every interested peer is unchoked while uploading is on: the pacing of
    // the upload limit, not the choker, keeps uploads in bounds.
    if (uploadEnabled && !peer->unchokedThem) {
        peer->unchokedThem = true;
        peer->msg(wire::Unchoke);
    }
}

bool SessionCore::servable(std::uint32_t index, std::uint32_t begin, std::uint32_t length) const
{
    if (!uploadEnabled || !meta || qint64(index) >= meta->pieceCount() || !have[index])
        return false;
    if (length < 1 || length > kMaxServeLength || qint64(begin) + qint64(length) > pieceSize(index))
        return false;
    return handle.isOpen();
}

void SessionCore::serve(PeerConn *peer, std::uint32_t index, std::uint32_t begin, std::uint32_t length)
{
    if (!servable(index, begin, length))
        return;
    // An honest peer keeps no more outstanding than the room we named.
    if (peer->heldRequests.size() >= std::size_t(kMaxHeldUploadRequests))
        return;
    peer->heldRequests.push_back({index, begin, length});
    uploadRoom(peer);
}

void SessionCore::cancelServe(PeerConn *peer, std::uint32_t index, std::uint32_t begin, std::uint32_t length)
{
    auto &held = peer->heldRequests;
    const auto it = std::find_if(held.begin(), held.end(), [&](const wire::BlockRequest &r) {
        return r.index == index && r.begin == begin && r.length == length;
    });
    if (it != held.end())
        held.erase(it);
}

void SessionCore::uploadRoom(PeerConn *peer)
{
    if (stopped || peer->closed || peer->heldRequests.empty())
        return;
    if (uploadLimit && uploadLimit() >= 1)
        flushUploads();
    else
        drainUploads(peer);
}

qint64 SessionCore::sendHeld(PeerConn *peer)
{
    const wire::BlockRequest r = peer->heldRequests.front();
    peer->heldRequests.pop_front();
    // Verified pieces stay verified; the file closes only with the session.
    if (!servable(r.index, r.begin, r.length))
        return 0;
    const auto bytes = handle.readAt(qint64(r.index) * meta->pieceLength + r.begin, r.length);
    if (!bytes || bytes->size() < qsizetype(r.length))
        return 0;
    peer->send(wire::pieceMsg(r.index, r.begin, *bytes));
    uploaded += r.length;
    return r.length;
}

void SessionCore::drainUploads(PeerConn *peer)
{
    while (!stopped && !peer->closed && !peer->heldRequests.empty() && peer->unsentBytes() < kUploadSocketMark)
        sendHeld(peer);
}

PeerConn *SessionCore::nextUploadPeer()
{
    const std::size_t n = peers.size();
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = (m_uploadTurn + k) % n;
        PeerConn *peer = peers[i];
        if (!peer->closed && !peer->heldRequests.empty() && peer->unsentBytes() < kUploadSocketMark) {
            m_uploadTurn = i + 1;
            return peer;
        }
    }
    return nullptr;
}

void SessionCore::flushUploads()
{
    if (stopped)
        return;
    const qint64 rate = uploadLimit ? uploadLimit() : 0;
    if (rate < 1) {
        m_uploadTimer->stop();
        for (std::size_t i = 0; i < peers.size(); ++i)
            drainUploads(peers[i]);
        return;
    }
    // One block per turn: a peer that asked for hundreds does not hold back
    // another's first.
    const Seconds t = now();
    while (nextUploadAt <= t) {
        PeerConn *peer = nextUploadPeer();
        // None may send now: a request or a socket with room calls again.
        if (!peer) {
            m_uploadTimer->stop();
            return;
        }
        if (const qint64 sent = sendHeld(peer))
            nextUploadAt = std::max(nextUploadAt, t - kUploadPaceSlack) + double(sent) / double(rate);
    }
    const bool waiting = std::any_of(peers.begin(), peers.end(),
                                     [](const PeerConn *p) { return !p->closed && !p->heldRequests.empty(); });
    if (!waiting) {
        m_uploadTimer->stop();
        return;
    }
    const int wait = int(std::ceil((nextUploadAt - t) * 1000));
    if (!m_uploadTimer->isActive() || m_uploadTimer->remainingTime() > wait)
        m_uploadTimer->start(wait);
}

std::optional<QByteArray> SessionCore::haveBitfieldBytes() const
{
    if (!meta || haveCount == 0)
        return std::nullopt;
    return wire::bitfieldBytes(have);
}

} // namespace varmel
