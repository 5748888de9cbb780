// The metadata exchange: the info dictionary asked of peers piece by piece
// and checked against the info hash.
#include "engine/session_core.h"

#include "engine/peer_conn.h"
#include "engine/peer_wire.h"
#include "engine/sha1.h"

#include <algorithm>

namespace varmel {

using namespace session_limits;

qint64 chooseMetadataSize(const std::vector<qint64> &announced, qint64 current)
{
    if (announced.empty())
        return current;
    const auto votes = [&announced](qint64 size) { return std::count(announced.begin(), announced.end(), size); };
    qint64 best = announced.front();
    for (qint64 size : announced)
        if (votes(size) > votes(best))
            best = size;
    if (current > 0 && votes(current) >= votes(best))
        return current;
    return best;
}

bool SessionCore::mayAskMetadata(const PeerConn *peer) const
{
    return !peer->closed && peer->utMetadata != 0 && !peer->metadataBad && !peer->metadataRefused
        && peer->metadataSize >= 1 && peer->metadataSize <= kMaxMetadataSize;
}

bool SessionCore::answersMetadata(const PeerConn *peer, Seconds t) const
{
    return std::none_of(peer->metadataAsked.begin(), peer->metadataAsked.end(),
                        [t](const auto &asked) { return t - asked.second > kMetadataRetry; });
}

void SessionCore::chooseMetadataSizeNow(Seconds t)
{
    // A peer that lies about the size cannot hold the fetch: it has one
    // voice like every other, and loses it when it refuses, fails or falls
    // silent.
    std::vector<qint64> announced;
    for (const PeerConn *peer : peers)
        if (mayAskMetadata(peer) && answersMetadata(peer, t))
            announced.push_back(peer->metadataSize);
    const qint64 size = chooseMetadataSize(announced, metaSize);
    if (size == metaSize)
        return;
    metaPieces.clear();
    metaSources.clear();
    metaRequested.clear();
    metaSize = size;
}

void SessionCore::requestMetadata(PeerConn *peer)
{
    if (meta || peer->closed)
        return;
    const Seconds t = now();
    chooseMetadataSizeNow(t);
    // Only peers that announced the size of the set are asked for its pieces.
    if (metaSize == 0 || !mayAskMetadata(peer) || peer->metadataSize != metaSize)
        return;
    const qint64 n = (metaSize + wire::kMetadataPieceSize - 1) / wire::kMetadataPieceSize;
    for (qint64 i = 0; i < n; ++i) {
        if (metaPieces.count(i))
            continue;
        auto asked = metaRequested.find(i);
        if (asked != metaRequested.end() && !(t - asked->second > kMetadataRetry))
            continue;
        metaRequested[i] = t;
        peer->metadataAsked[i] = t;
        peer->send(wire::metadataRequestMsg(peer->utMetadata, i));
        return;
    }
}

void SessionCore::metadataRejected(PeerConn *peer, qint64 piece)
{
    if (meta || peer->metadataAsked.erase(piece) == 0)
        return;
    // A peer that rejects does not have the metadata (or will not give it):
    // it is not asked again, and the piece goes to another peer at once.
    peer->metadataRefused = true;
    metaRequested.erase(piece);
    // Peers waiting for no answer first: they are likely the quickest.
    for (const bool idle : {true, false})
        for (std::size_t i = 0; i < peers.size() && !meta && metaRequested.count(piece) == 0; ++i)
            if (peers[i] != peer && peers[i]->metadataAsked.empty() == idle)
                requestMetadata(peers[i]);
}

void SessionCore::forgiveMetadataPeers()
{
    if (meta || std::any_of(peers.begin(), peers.end(), [this](const PeerConn *p) { return mayAskMetadata(p); }))
        return;
    for (PeerConn *p : peers) {
        p->metadataBad = false;
        p->metadataRefused = false;
    }
}

void SessionCore::receiveMetadataPiece(PeerConn *peer, qint64 piece, QByteArrayView data)
{
    peer->metadataAsked.erase(piece);
    // A piece counts only from a peer that announced the size of the set:
    // another size means another set.
    if (meta || metaSize < 1 || peer->metadataBad || peer->metadataSize != metaSize)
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
    forgiveMetadataPeers();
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
