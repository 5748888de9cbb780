// Uploads and choking: interested peers unchoked, their requests served from
// verified pieces, paced by the upload limit.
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

void SessionCore::serve(PeerConn *peer, std::uint32_t index, std::uint32_t begin, std::uint32_t length)
{
    if (!uploadEnabled || !meta || qint64(index) >= meta->pieceCount() || !have[index])
        return;
    if (length < 1 || length > kMaxServeLength || qint64(begin) + qint64(length) > pieceSize(index))
        return;
    if (!handle.isOpen())
        return;
    if (peer->queuedUploadBytes + peer->unsentBytes() + length > kMaxQueuedUploadBytesPerPeer)
        return;
    const qint64 rate = uploadLimit ? uploadLimit() : 0;
    const Seconds t = now();
    const Seconds sendAt = std::max(nextUploadAt, t);
    if (rate >= 1) {
        if (sendAt - t > kMaxUploadQueueAhead)
            return;
        nextUploadAt = sendAt + double(length) / double(rate);
    }
    const auto bytes = handle.readAt(qint64(index) * meta->pieceLength + begin, length);
    if (!bytes || bytes->size() < qsizetype(length))
        return;
    QByteArray message = wire::pieceMsg(index, begin, *bytes);
    if (t < sendAt) {
        peer->queuedUploadBytes += length;
        m_uploads.push_back({sendAt, peer, std::move(message), qint64(length)});
        armUploadTimer();
        return;
    }
    peer->send(message);
    uploaded += length;
}

void SessionCore::flushUploads()
{
    const Seconds t = now();
    while (!m_uploads.empty() && m_uploads.front().at <= t) {
        PendingSend item = std::move(m_uploads.front());
        m_uploads.pop_front();
        if (!item.peer)
            continue;
        item.peer->queuedUploadBytes -= item.length;
        if (stopped || item.peer->closed)
            continue;
        item.peer->send(item.message);
        uploaded += item.length;
    }
    armUploadTimer();
}

void SessionCore::armUploadTimer()
{
    if (m_uploads.empty()) {
        m_uploadTimer->stop();
        return;
    }
    const Seconds wait = std::max<Seconds>(0, m_uploads.front().at - now());
    m_uploadTimer->start(int(std::ceil(wait * 1000)));
}

std::optional<QByteArray> SessionCore::haveBitfieldBytes() const
{
    if (!meta || haveCount == 0)
        return std::nullopt;
    return wire::bitfieldBytes(have);
}

} // namespace varmel
