#pragma once

#include "engine/peer_addr.h"

#include <QByteArray>
#include <QHash>

#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

namespace varmel {

namespace ban_limits {
// Pieces that failed their hash because of a peer's blocks before it is
// disconnected and never tried again: one failure may be a line error or bad
// luck, a second one is a pattern.
inline constexpr int kFailuresToBan = 2;
// Failed pieces of several peers whose blocks are remembered until the piece
// passes and tells who sent the bad ones; the oldest go first.
inline constexpr std::size_t kRememberedPieces = 64;
} // namespace ban_limits

// Who sent a piece's blocks, and what: block i of a piece came from
// source[i] and had the given digest (of its bytes).
struct BlockOrigin
{
    std::uint32_t source = 0;
    QByteArray digest;
    friend bool operator==(const BlockOrigin &, const BlockOrigin &) = default;
};

// Blames peers for pieces that fail their hash. A piece whose every block
// came from one peer is that peer's fault at once. A piece of several peers
// proves nothing by itself: its blocks are remembered, and once the piece
// passes from a later download the peers whose blocks differed from the good
// ones are at fault. Peers that sent blocks of a failed piece are its
// suspects: the piece is asked of others first. A peer at fault for
// kFailuresToBan pieces is banned for the session.
//
// Peers are known by address; sourceId() gives each address a small number
// (never 0) to tag blocks with, so that a piece in assembly does not hold an
// address per block.
class SmartBan
{
public:
    std::uint32_t sourceId(const PeerAddr &addr);
    PeerAddr address(std::uint32_t source) const;

    // A piece failed its hash; blocks holds every block's origin in order.
    // Returns the sources banned by it.
    std::vector<std::uint32_t> pieceFailed(std::uint32_t piece, const std::vector<BlockOrigin> &blocks);
    // A piece passed; blocks holds the origins of its good blocks. Returns
    // the sources banned by what it proves about earlier failures.
    std::vector<std::uint32_t> piecePassed(std::uint32_t piece, const std::vector<BlockOrigin> &blocks);
    // Whether piecePassed() needs the digests of this piece's blocks.
    bool remembers(std::uint32_t piece) const { return m_attempts.count(piece) > 0; }

    bool isBanned(std::uint32_t source) const;
    bool isBanned(const PeerAddr &addr) const;
    bool isSuspect(std::uint32_t piece, std::uint32_t source) const;
    bool hasSuspects() const { return !m_suspects.empty(); }
    int failures(std::uint32_t source) const;
    int bannedCount() const { return m_banned; }

private:
    // Counts one failure against source; true when that bans it.
    bool blame(std::uint32_t source);
    void remember(std::uint32_t piece, const std::vector<BlockOrigin> &blocks);

    QHash<PeerAddr, std::uint32_t> m_ids;
    std::vector<PeerAddr> m_addresses; // by source - 1
    std::unordered_map<std::uint32_t, int> m_failures;
    int m_banned = 0;
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> m_suspects; // by piece
    // Failed attempts at pieces of several sources, by piece, and the order
    // in which they were first remembered.
    std::unordered_map<std::uint32_t, std::vector<std::vector<BlockOrigin>>> m_attempts;
    std::deque<std::uint32_t> m_attemptOrder;
};

} // namespace varmel
