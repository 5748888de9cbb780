/*
 * Gives each peer address a small numeric source id and decides which sources to ban from the
 * pieces they helped build. When a failed piece came from a single source, that source is blamed
 * at once. When it came from several, the block digests of that attempt are remembered instead.
 * Once the piece passes, each remembered attempt is compared block by block with the good digests,
 * and every source whose block differed is blamed. A source is banned on reaching kFailuresToBan
 * blames.
 */
#include "engine/smart_ban.h"

#include <algorithm>

namespace varmel {

using namespace ban_limits;

namespace {

// Each non-zero source is kept once, in order of first appearance; zero is skipped because ids
// start at 1, so it names no address.
std::vector<std::uint32_t> distinctSources(const std::vector<BlockOrigin> &blocks)
{
    std::vector<std::uint32_t> sources;
    for (const BlockOrigin &block : blocks)
        if (block.source != 0 && std::find(sources.begin(), sources.end(), block.source) == sources.end())
            sources.push_back(block.source);
    return sources;
}

} // namespace

std::uint32_t SmartBan::sourceId(const PeerAddr &addr)
{
    const auto found = m_ids.constFind(addr);
    if (found != m_ids.constEnd())
        return *found;
    m_addresses.push_back(addr);
    // Ids are 1-based: the first address gets 1 and is stored at m_addresses[0], which is why
    // address() subtracts one and treats 0 as no source.
    const auto id = std::uint32_t(m_addresses.size());
    m_ids.insert(addr, id);
    return id;
}

PeerAddr SmartBan::address(std::uint32_t source) const
{
    if (source == 0 || source > m_addresses.size())
        return {};
    return m_addresses[source - 1];
}

bool SmartBan::blame(std::uint32_t source)
{
    // True only on the blame that reaches kFailuresToBan exactly, so m_banned counts a source
    // once; with a threshold of 3, blames 1 and 2 return false, 3 returns true, and 4 returns
    // false while isBanned stays true.
    if (++m_failures[source] != kFailuresToBan)
        return false;
    ++m_banned;
    return true;
}

int SmartBan::failures(std::uint32_t source) const
{
    const auto found = m_failures.find(source);
    return found == m_failures.end() ? 0 : found->second;
}

bool SmartBan::isBanned(std::uint32_t source) const
{
    return failures(source) >= kFailuresToBan;
}

bool SmartBan::isBanned(const PeerAddr &addr) const
{
    const auto found = m_ids.constFind(addr);
    return found != m_ids.constEnd() && isBanned(*found);
}

bool SmartBan::isSuspect(std::uint32_t piece, std::uint32_t source) const
{
    const auto found = m_suspects.find(piece);
    return found != m_suspects.end()
        && std::find(found->second.begin(), found->second.end(), source) != found->second.end();
}

std::vector<std::uint32_t> SmartBan::pieceFailed(std::uint32_t piece, const std::vector<BlockOrigin> &blocks)
{
    const std::vector<std::uint32_t> sources = distinctSources(blocks);
    // Every source of a failed piece becomes a suspect for it, including one banned at once; the
    // list goes only when the piece passes.
    std::vector<std::uint32_t> &suspects = m_suspects[piece];
    for (std::uint32_t source : sources)
        if (std::find(suspects.begin(), suspects.end(), source) == suspects.end())
            suspects.push_back(source);
    std::vector<std::uint32_t> banned;
    // A piece whose blocks all carry source 0 blames and remembers nothing.
    if (sources.size() == 1) {
        if (blame(sources.front()))
            banned.push_back(sources.front());
    } else if (sources.size() > 1) {
        remember(piece, blocks);
    }
    return banned;
}

void SmartBan::remember(std::uint32_t piece, const std::vector<BlockOrigin> &blocks)
{
    auto &attempts = m_attempts[piece];
    if (attempts.empty())
        m_attemptOrder.push_back(piece);
    attempts.push_back(blocks);
    // Pieces are evicted in order of first failure: once more than kRememberedPieces are held, the
    // oldest loses all its attempts together.
    while (m_attemptOrder.size() > kRememberedPieces) {
        m_attempts.erase(m_attemptOrder.front());
        m_attemptOrder.pop_front();
    }
}

std::vector<std::uint32_t> SmartBan::piecePassed(std::uint32_t piece, const std::vector<BlockOrigin> &blocks)
{
    m_suspects.erase(piece);
    std::vector<std::uint32_t> banned;
    const auto found = m_attempts.find(piece);
    if (found == m_attempts.end())
        return banned;
    for (const std::vector<BlockOrigin> &attempt : found->second) {
        // A source is at fault once per attempt, however many of its blocks
        // were bad.
        std::vector<std::uint32_t> atFault;
        for (std::size_t b = 0; b < attempt.size() && b < blocks.size(); ++b) {
            const BlockOrigin &sent = attempt[b];
            if (sent.source != 0 && sent.digest != blocks[b].digest
                && std::find(atFault.begin(), atFault.end(), sent.source) == atFault.end())
                atFault.push_back(sent.source);
        }
        for (std::uint32_t source : atFault)
            if (blame(source))
                banned.push_back(source);
    }
    m_attempts.erase(found);
    // A piece present in m_attempts is always in m_attemptOrder, since both are added and removed
    // together.
    m_attemptOrder.erase(std::find(m_attemptOrder.begin(), m_attemptOrder.end(), piece));
    return banned;
}

} // namespace varmel
