// The metadata exchange: the info dictionary asked of peers piece by piece
// and checked against the info hash.
#include "engine/session_core.h"

#include "engine/peer_conn.h"
#include "engine/peer_wire.h"
#include "engine/sha1.h"

#include <algorithm>

namespace varmel {

using namespace session_limits;

void SessionCore::requestMetadata(PeerConn *peer)
{
    if (meta || peer->utMetadata == 0 || peer->metadataBad || peer->closed)
        return;
    if (metaSize == 0) {
        if (peer->metadataSize < 1 || peer->metadataSize > kMaxMetadataSize)
            return;
        metaSize = peer->metadataSize;
    }
    const qint64 n = (metaSize + wire::kMetadataPieceSize - 1) / wire::kMetadataPieceSize;
    const Seconds t = now();
    for (qint64 i = 0; i < n; ++i) {
        if (metaPieces.count(i))
            continue;
        auto asked = metaRequested.find(i);
        if (asked != metaRequested.end() && !(t - asked->second > kMetadataRetry))
            continue;
        metaRequested[i] = t;
        peer->send(wire::metadataRequestMsg(peer->utMetadata, i));
        return;
    }
}

void SessionCore::receiveMetadataPiece(PeerConn *peer, qint64 piece, QByteArrayView data)
{
    if (meta || metaSize < 1 || peer->metadataBad)
        return;
    const qint64 n = (metaSize + wire::kMetadataPieceSize - 1) / wire::kMetadataPieceSize;
    // Only pieces of the set, of at most one piece's size, are stored.
    if (piece < 0 || piece >= n || data.size() > wire::kMetadataPieceSize)
        return;
    metaPieces[piece] = data.toByteArray();
    metaSources[piece] = peer;
    if (qint64(metaPieces.size()) != n)
        return;
    QByteArray candidate;
    candidate.reserve(qsizetype(metaSize));
    for (const auto &[index, bytes] : metaPieces)
        candidate.append(bytes);
    std::optional<TorrentMeta> parsed;
    const bool matches = candidate.size() == metaSize && metadataMatches(candidate);
    if (matches)
        parsed = TorrentMeta::parse(candidate);
    if (!parsed) {
        metadataMismatch = metadataMismatch || !matches;
        discardMetadataSet();
        return;
    }
    metaPieces.clear();
    metaSources.clear();
    metaRequested.clear();
    setMeta(*parsed, true);
    sendInterestedToAll();
}

bool SessionCore::metadataMatches(const QByteArray &candidate) const
{
    // A hybrid torrent reached through its v2 swarm is asked for by the
    // first 20 bytes of its SHA-256; its info dictionary carries the v1
    // piece hashes all the same.
    return sha1(candidate) == infoHash || sha256(candidate).first(kSha1Size) == infoHash;
}

void SessionCore::discardMetadataSet()
{
    // The size goes too, so that a peer that lied about it cannot hold up
    // the honest ones; the peers that supplied the failed set are not asked
    // again unless no other peer is left.
    for (const auto &[index, source] : metaSources)
        if (source)
            source->metadataBad = true;
    metaPieces.clear();
    metaSources.clear();
    metaRequested.clear();
    metaSize = 0;
    const bool anyUsable = std::any_of(peers.begin(), peers.end(), [](PeerConn *p) {
        return !p->closed && p->utMetadata != 0 && !p->metadataBad;
    });
    if (!anyUsable)
        for (PeerConn *p : peers)
            p->metadataBad = false;
}

void SessionCore::sendInterestedToAll()
{
    for (PeerConn *peer : peers) {
        if (peer->handshaken && !peer->sentInterested) {
            peer->sentInterested = true;
            peer->msg(wire::Interested);
        }
    }
}

} // namespace varmel
