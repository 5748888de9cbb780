// Who is blamed for a piece that fails its hash: the policy alone, as a
// table of piece outcomes and what they leave behind.

#include "engine/smart_ban.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

using namespace varmel;

namespace {

// One finished piece: which peer sent each block ('A', 'B', 'C') and which
// blocks were bad ('x'; '.' for a good one).
struct Outcome
{
    bool passed;
    std::uint32_t piece;
    const char *from;
    const char *bad;
};

struct Case
{
    const char *name;
    std::vector<Outcome> outcomes;
    std::map<char, int> failures;
    std::set<char> banned;
    // After the last outcome: pairs of piece and peer that are suspects.
    std::set<std::pair<std::uint32_t, char>> suspects;
    // The peers banned by the last outcome.
    std::set<char> bannedByLast;
};

PeerAddr addressOf(char peer)
{
    return {QStringLiteral("127.0.0.1"), quint16(6880 + peer)};
}

std::vector<BlockOrigin> origins(SmartBan &ban, const Outcome &o)
{
    std::vector<BlockOrigin> out;
    for (std::size_t b = 0; o.from[b] != '\0'; ++b) {
        const QByteArray digest = QByteArray(o.bad[b] == 'x' ? "bad" : "good") + QByteArray::number(qulonglong(b));
        out.push_back({ban.sourceId(addressOf(o.from[b])), digest});
    }
    return out;
}

TEST(SmartBan, BlamePolicy)
{
    const Case cases[] = {
        {"a failed piece of one peer is its fault at once",
         {{false, 1, "AAAA", "x..."}},
         {{'A', 1}},
         {},
         {{1, 'A'}},
         {}},
        {"a second one bans it",
         {{false, 1, "AAAA", "x..."}, {false, 2, "AAAA", ".x.."}},
         {{'A', 2}},
         {'A'},
         {{1, 'A'}, {2, 'A'}},
         {'A'}},
        {"a failed piece of two peers blames nobody yet, both are suspects",
         {{false, 1, "AABB", "..x."}},
         {{'A', 0}, {'B', 0}},
         {},
         {{1, 'A'}, {1, 'B'}},
         {}},
        {"once it passes, the peer whose blocks differed is at fault",
         {{false, 1, "AABB", "..x."}, {true, 1, "CCCC", "...."}},
         {{'A', 0}, {'B', 1}, {'C', 0}},
         {},
         {},
         {}},
        {"the honest peer of shared failures is never at fault, the other is banned",
         {{false, 1, "AB", ".x"}, {false, 2, "BA", "x."}, {true, 1, "AA", ".."}, {true, 2, "AA", ".."}},
         {{'A', 0}, {'B', 2}},
         {'B'},
         {},
         {'B'}},
        {"each shared attempt at the same piece counts once, however many bad blocks",
         {{false, 5, "ABAB", ".x.x"}, {false, 5, "BABA", "x.x."}, {true, 5, "CCCC", "...."}},
         {{'A', 0}, {'B', 2}, {'C', 0}},
         {'B'},
         {},
         {'B'}},
        {"a pass clears the suspects of that piece only",
         {{false, 1, "AB", ".x"}, {false, 2, "AC", ".x"}, {true, 1, "AA", ".."}},
         {{'A', 0}, {'B', 1}, {'C', 0}},
         {},
         {{2, 'A'}, {2, 'C'}},
         {}},
        {"a piece of one peer that passes proves nothing against others",
         {{false, 3, "A", "x"}, {true, 3, "B", "."}},
         {{'A', 1}, {'B', 0}},
         {},
         {},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SmartBan ban;
        std::vector<std::uint32_t> last;
        for (const Outcome &o : c.outcomes) {
            const std::vector<BlockOrigin> blocks = origins(ban, o);
            last = o.passed ? ban.piecePassed(o.piece, blocks) : ban.pieceFailed(o.piece, blocks);
        }
        for (const auto &[peer, count] : c.failures)
            EXPECT_EQ(ban.failures(ban.sourceId(addressOf(peer))), count) << peer;
        for (char peer : {'A', 'B', 'C'}) {
            EXPECT_EQ(ban.isBanned(addressOf(peer)), c.banned.count(peer) > 0) << peer;
            for (std::uint32_t piece : {1u, 2u, 3u, 5u})
                EXPECT_EQ(ban.isSuspect(piece, ban.sourceId(addressOf(peer))), c.suspects.count({piece, peer}) > 0)
                    << peer << " of piece " << piece;
        }
        std::set<char> bannedByLast;
        for (std::uint32_t source : last)
            bannedByLast.insert(char(ban.address(source).port - 6880));
        EXPECT_EQ(bannedByLast, c.bannedByLast);
    }
}

TEST(SmartBan, AddressesAndTheirNumbers)
{
    SmartBan ban;
    const PeerAddr a{QStringLiteral("10.0.0.1"), 6881};
    const PeerAddr samePortOtherHost{QStringLiteral("10.0.0.2"), 6881};
    const std::uint32_t id = ban.sourceId(a);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(ban.sourceId(a), id);
    EXPECT_NE(ban.sourceId(samePortOtherHost), id);
    EXPECT_EQ(ban.address(id), a);
    EXPECT_EQ(ban.address(0), PeerAddr{});
    EXPECT_EQ(ban.address(99), PeerAddr{});
    // Unknown addresses are neither banned nor given a number by asking.
    EXPECT_FALSE(ban.isBanned(PeerAddr{QStringLiteral("10.0.0.3"), 1}));
    EXPECT_EQ(ban.sourceId(PeerAddr{QStringLiteral("10.0.0.3"), 1}), 3u);
}

TEST(SmartBan, OnlyTheLatestSharedFailuresAreRemembered)
{
    SmartBan ban;
    const std::uint32_t a = ban.sourceId(addressOf('A'));
    const std::uint32_t b = ban.sourceId(addressOf('B'));
    const std::vector<BlockOrigin> shared{{a, "good0"}, {b, "bad1"}};
    const std::vector<BlockOrigin> good{{a, "good0"}, {a, "good1"}};
    const auto count = std::uint32_t(ban_limits::kRememberedPieces);
    for (std::uint32_t piece = 0; piece <= count; ++piece)
        ban.pieceFailed(piece, shared);
    // The oldest is forgotten: its pass blames nobody; the newest still tells.
    EXPECT_FALSE(ban.remembers(0));
    EXPECT_TRUE(ban.piecePassed(0, good).empty());
    EXPECT_EQ(ban.failures(b), 0);
    ASSERT_TRUE(ban.remembers(count));
    EXPECT_TRUE(ban.piecePassed(count, good).empty());
    EXPECT_EQ(ban.failures(b), 1);
    EXPECT_FALSE(ban.remembers(count));
}

} // namespace
