#include "playback/quality_picker.h"

#include <gtest/gtest.h>

using namespace varmel;
namespace qp = varmel::QualityPicker;

namespace {

// A result whose title yields `label` as its quality; `id` tells them apart.
TorrentResult result(const QString &id, const QString &label, std::optional<qint64> seeders = 1,
                     std::optional<QString> baseTitle = std::nullopt)
{
    TorrentResult r;
    r.id = id;
    r.title = QStringLiteral("T ") + label;
    r.seeders = seeders;
    r.infoHash = id;
    r.baseTitle = baseTitle;
    return r;
}

QStringList ids(const QList<TorrentResult> &results)
{
    QStringList out;
    for (const TorrentResult &r : results)
        out.append(r.id);
    return out;
}

TEST(QualityPicker, RankTable)
{
    const struct
    {
        const char *label;
        std::optional<int> rank;
    } cases[] = {
        {"480p", 480},   {"SD", 480},     {"sd", 480},          {"720p", 720},     {"HD", 720},
        {"1080P", 1080}, {"2160p", 2160}, {"4K", 2160},         {"1080", std::nullopt},
        {"1440p", std::nullopt},          {"720p ", std::nullopt}, {"—", std::nullopt}, {"", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qp::rank(QString::fromUtf8(c.label)), c.rank) << c.label;
}

struct PickCase
{
    const char *name;
    const char *preferred;
    QList<TorrentResult> results;
    std::optional<QString> expectedId;
};

class PickTest : public testing::TestWithParam<PickCase>
{
};

TEST_P(PickTest, PicksTheNearestVariant)
{
    const PickCase &c = GetParam();
    const std::optional<TorrentResult> got = qp::pick(QString::fromUtf8(c.preferred), c.results);
    ASSERT_EQ(got.has_value(), c.expectedId.has_value());
    if (got) {
        EXPECT_EQ(got->id, *c.expectedId);
        EXPECT_TRUE(c.results.contains(*got)) << "the pick must be one of the offered results";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ladder, PickTest,
    testing::Values(
        PickCase{"exact_match", "1080p",
                 {result("a", "720p"), result("b", "1080p"), result("c", "2160p")}, "b"},
        PickCase{"tie_falls_back_lower", "1080p", {result("a", "2160p"), result("b", "720p")}, "b"},
        PickCase{"nearest_available_below", "2160p", {result("a", "480p"), result("b", "720p")}, "b"},
        PickCase{"nearest_above", "480p", {result("a", "1080p"), result("b", "2160p")}, "a"},
        PickCase{"empty", "1080p", {}, std::nullopt},
        PickCase{"more_seeders_at_equal_quality", "1080p",
                 {result("a", "1080p", 5), result("b", "1080p", 9)}, "b"},
        PickCase{"first_among_exact_equals", "1080p",
                 {result("a", "1080p", 9), result("b", "1080p", 9)}, "a"},
        PickCase{"absent_seeders_count_as_zero", "720p",
                 {result("a", "720p", std::nullopt), result("b", "HD", 0), result("c", "720p", 1)}, "c"},
        // Titles naming DVDRip and BRRip give the labels SD and HD.
        PickCase{"labels_sd_and_hd_rank", "720p", {result("a", "DVDRip"), result("b", "BRRip")}, "b"},
        PickCase{"no_ranked_results_take_most_seeders", "720p",
                 {result("a", "x", 2), result("b", "y", 7), result("c", "z", 7)}, "b"},
        PickCase{"unranked_results_never_win_once_one_is_ranked", "720p",
                 {result("a", "x", 100), result("b", "2160p", 1)}, "b"},
        PickCase{"unknown_preference_takes_most_seeders", "1440p",
                 {result("a", "720p", 3), result("b", "1080p", 4)}, "b"},
        PickCase{"preference_label_case_ignored", "4K", {result("a", "1080p"), result("b", "2160p")}, "b"}),
    [](const testing::TestParamInfo<PickCase> &info) { return std::string(info.param.name); });

TEST(QualityPicker, BestIsTheEarliestWithMostSeeders)
{
    EXPECT_FALSE(qp::best({}).has_value());
    EXPECT_EQ(qp::best({result("a", "x", std::nullopt), result("b", "x", 0)})->id, QStringLiteral("a"));
    EXPECT_EQ(qp::best({result("a", "x", 1), result("b", "x", 4), result("c", "x", 4)})->id,
              QStringLiteral("b"));
}

TEST(QualityPicker, VariantsShareTheBaseTitleLowestFirst)
{
    const QString film = QStringLiteral("Film (2008)");
    const QList<TorrentResult> results = {
        result("a", "1080p", 1, film), result("b", "x", 1, QStringLiteral("Other")),
        result("c", "720p", 1, film),  result("d", "—", 1, film),
        result("e", "2160p", 1, QStringLiteral("film (2008)")), result("f", "720p", 1, film),
    };
    EXPECT_EQ(ids(qp::variants(results[0], results)), (QStringList{"d", "c", "f", "a"}));
}

TEST(QualityPicker, VariantsOfALoneResult)
{
    const TorrentResult plain = result("p", "720p");
    EXPECT_EQ(ids(qp::variants(plain, {result("a", "720p", 1, QStringLiteral("F"))})), QStringList{"p"});
    const TorrentResult stranger = result("s", "720p", 1, QStringLiteral("Nobody"));
    EXPECT_EQ(ids(qp::variants(stranger, {result("a", "720p", 1, QStringLiteral("F"))})), QStringList{"s"});
    // A result not in the list is not added to its group.
    const TorrentResult outside = result("o", "480p", 1, QStringLiteral("F"));
    EXPECT_EQ(ids(qp::variants(outside, {result("a", "720p", 1, QStringLiteral("F"))})), QStringList{"a"});
}

} // namespace
