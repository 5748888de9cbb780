/*
 * Tests VideoFileSelector on torrent file lists. select returns an Outcome that is single(index),
 * choose(indices) or none; candidates, subtitles, extension and naturalCompare are checked on
 * their own. The table pins the rules its cases show. Samples, extras and trailers are skipped
 * unless only they are left, and videos under a tenth of the largest drop out. A runner-up of at
 * least half the largest turns the result into a choice in natural name order. The last tests
 * prove naturalCompare is a strict weak order, because std::sort needs one.
 */
#include "playback/video_file_selector.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <algorithm>
#include <limits>

using namespace varmel;
namespace vfs = varmel::VideoFileSelector;
using Outcome = vfs::Outcome;

namespace {

constexpr qint64 kMiB = 1048576;

struct SelectCase
{
    const char *name;
    QList<TorrentFileEntry> files;
    Outcome expected;
};

class SelectTest : public testing::TestWithParam<SelectCase>
{
};

TEST_P(SelectTest, AnswersTheExpectedOutcome)
{
    const SelectCase &c = GetParam();
    const Outcome got = vfs::select(c.files);
    // toString puts the actual outcome in the failure message in readable form.
    EXPECT_EQ(got, c.expected) << got.toString().toStdString();
}

// Only index 0 is a film candidate: the entry under Sample is a sample, and the nfo and srt are
// not videos; the srt is index 3 for the subtitles test.
const QList<TorrentFileEntry> kFilmWithExtras = {
    {"Movie/movie.mkv", 4000 * kMiB},
    {"Movie/Sample/sample.mkv", 40 * kMiB},
    {"Movie/movie.nfo", 1000},
    {"Movie/movie.srt", 90000},
};

// Worked cases: 100 is exactly 1000/10 and stays, while 99 in the next case drops; 900 is at least
// half of 1000, so a, b and c are offered in name order. With qint64 max as the largest, max/2 + 1
// counts as half but max/2 does not; this must hold even though twice max/2 + 1 is past the qint64
// maximum. Episodes come as E1, E2, E10.
INSTANTIATE_TEST_SUITE_P(
    Lists, SelectTest,
    testing::Values(
        SelectCase{"sample_skipped", kFilmWithExtras, Outcome::single(0)},
        SelectCase{"extras_and_trailer_by_folder_and_name",
                   {{"M/movie.mp4", 1000 * kMiB},
                    {"M/Extras/making-of.mp4", 600 * kMiB},
                    {"M/trailer.mp4", 700 * kMiB}},
                   Outcome::single(0)},
        SelectCase{"under_a_tenth_dropped",
                   {{"a.mkv", 1000 * kMiB}, {"b.mkv", 99 * kMiB}},
                   Outcome::single(0)},
        SelectCase{"exactly_a_tenth_kept_and_offered",
                   {{"a.mkv", 1000}, {"b.mkv", 100}, {"c.mkv", 900}},
                   Outcome::choose({0, 1, 2})},
        SelectCase{"one_byte_under_a_tenth_dropped",
                   {{"a.mkv", 1000}, {"b.mkv", 99}, {"c.mkv", 900}},
                   Outcome::choose({0, 2})},
        SelectCase{"episodes_in_natural_order",
                   {{"S01E10.mkv", 500 * kMiB},
                    {"S01E2.mkv", 500 * kMiB},
                    {"S01E1.mkv", 480 * kMiB},
                    {"sample.mkv", 20 * kMiB}},
                   Outcome::choose({2, 1, 0})},
        SelectCase{"no_video", {{"a.iso", 5000 * kMiB}, {"b.txt", 5}}, Outcome::none()},
        SelectCase{"empty_list", {}, Outcome::none()},
        SelectCase{"lone_sample_still_plays", {{"Sample.mp4", 900 * kMiB}}, Outcome::single(0)},
        SelectCase{"only_samples_compete_by_size",
                   {{"x/sample-a.mkv", 10}, {"x/sample-b.mkv", 100}},
                   Outcome::single(1)},
        SelectCase{"exactly_half_offers_a_choice", {{"b.mkv", 1000}, {"a.mkv", 500}},
                   Outcome::choose({1, 0})},
        SelectCase{"just_under_half_plays_the_larger", {{"b.mkv", 499}, {"a.mkv", 1000}},
                   Outcome::single(1)},
        SelectCase{"choice_holds_every_candidate",
                   {{"c.mkv", 1000}, {"b.mkv", 600}, {"a.mkv", 150}},
                   Outcome::choose({2, 1, 0})},
        SelectCase{"equal_sizes_first_in_list_wins_the_tie",
                   {{"b.mkv", 1000}, {"a.mkv", 1000}, {"c.mkv", 10}},
                   Outcome::choose({1, 0})},
        SelectCase{"extension_case_ignored", {{"Film.MKV", 10}, {"Film.nfo", 10}},
                   Outcome::single(0)},
        SelectCase{"dot_in_folder_is_not_an_extension", {{"Film.mkv/readme", 10}},
                   Outcome::none()},
        SelectCase{"sizes_near_the_64_bit_limit_do_not_overflow",
                   {{"a.mkv", std::numeric_limits<qint64>::max()},
                    {"b.mkv", std::numeric_limits<qint64>::max() / 2 + 1}},
                   Outcome::choose({0, 1})},
        SelectCase{"large_runner_up_below_half_near_the_limit",
                   {{"a.mkv", std::numeric_limits<qint64>::max()},
                    {"b.mkv", std::numeric_limits<qint64>::max() / 2}},
                   Outcome::single(0)}),
    [](const testing::TestParamInfo<SelectCase> &info) { return std::string(info.param.name); });

TEST(VideoFileSelector, CandidatesAreTheVideosSelectConsiders)
{
    EXPECT_EQ(vfs::candidates(kFilmWithExtras), QList<int>{0});
    // The largest is b.m4v at 50, a tenth of which is 5: a.avi at 4 is left out, while d.ts and
    // e.mov at exactly 5 stay.
    EXPECT_EQ(vfs::candidates({{"a.avi", 4}, {"b.m4v", 50}, {"c.webm", 40}, {"d.ts", 5}, {"e.mov", 5}}),
              (QList<int>{1, 2, 3, 4}));
    EXPECT_TRUE(vfs::candidates({{"a.txt", 1}}).isEmpty());
}

TEST(VideoFileSelector, SubtitlesInListOrderWhateverTheCase)
{
    // Subtitles ignore sample names and sizes, so Subs/sample.srt is listed; .sub and .vtt count,
    // .txt does not.
    EXPECT_EQ(vfs::subtitles(kFilmWithExtras), QList<int>{3});
    EXPECT_EQ(vfs::subtitles({{"a.ass", 1}, {"b.SSA", 1}, {"c.sub", 1}, {"d.vtt", 1}, {"e.txt", 1}}),
              (QList<int>{0, 1, 2, 3}));
    EXPECT_EQ(vfs::subtitles({{"TestFilm/movie.en.srt", 1}, {"Subs/sample.srt", 1}}), (QList<int>{0, 1}));
}

TEST(VideoFileSelector, ExtensionIsTheLastComponentsSuffix)
{
    // The result is lower-case and comes only from the part after the last slash, so a dot in a
    // folder name gives no extension.
    EXPECT_EQ(vfs::extension(u"TestFilm/movie.en.srt"), QStringLiteral("srt"));
    EXPECT_EQ(vfs::extension(u"b.SSA"), QStringLiteral("ssa"));
    EXPECT_EQ(vfs::extension(u"dir.v2/README"), QString());
    EXPECT_EQ(vfs::extension(u"noext"), QString());
}

TEST(VideoFileSelector, OutcomeOffersOnlyWhatItListed)
{
    // offers checks membership in the outcome's own list. index is -1 for a choice, and choices is
    // empty for a single.
    EXPECT_TRUE(Outcome::single(3).offers(3));
    EXPECT_FALSE(Outcome::single(3).offers(0));
    EXPECT_TRUE(Outcome::choose({2, 1}).offers(1));
    EXPECT_FALSE(Outcome::choose({2, 1}).offers(0));
    EXPECT_FALSE(Outcome::choose({2, 1}).offers(-1));
    EXPECT_FALSE(Outcome::none().offers(0));
    EXPECT_EQ(Outcome::single(3).index(), 3);
    EXPECT_EQ(Outcome::choose({2, 1}).index(), -1);
    EXPECT_EQ(Outcome::choose({2, 1}).choices(), (QList<int>{2, 1}));
    EXPECT_TRUE(Outcome::single(2).choices().isEmpty());
}

TEST(VideoFileSelector, OutcomeTextForReports)
{
    EXPECT_EQ(Outcome::single(0).toString(), QStringLiteral("single(0)"));
    EXPECT_EQ(Outcome::choose({2, 1, 0}).toString(), QStringLiteral("choose([2, 1, 0])"));
    EXPECT_EQ(Outcome::none().toString(), QStringLiteral("none"));
    // Order counts in equality, and single(1) differs from a one-item choice.
    EXPECT_NE(Outcome::choose({1, 2}), Outcome::choose({2, 1}));
    EXPECT_NE(Outcome::single(1), Outcome::choose({1}));
}

struct OrderCase
{
    const char *a;
    const char *b;
    int sign;
};

TEST(NaturalOrder, Table)
{
    // Digit runs compare by value and letters ignore case, so E2 < E10 and e2 = E2. Runs of equal
    // value with different leading zeros are equal (a01 = a1), so a001b vs a1c is decided by b <
    // c. A prefix sorts first, x9 against x09z included. In v1.9 vs v1.10 the run after the dot
    // compares 9 < 10. '-' sorts before digits and '_' after them.
    const OrderCase cases[] = {
        {"S01E2.mkv", "S01E10.mkv", -1},
        {"E10", "E2", 1},
        {"e2", "E2", 0},
        {"Movie", "movie", 0},
        {"a01", "a1", 0},
        {"a001b", "a1c", -1},
        {"a0", "a00", 0},
        {"a", "a1", -1},
        {"a1", "a", 1},
        {"", "", 0},
        {"", "a", -1},
        {"x9", "x09z", -1},
        // Runs far beyond any integer type compare by their digits.
        {"ep99999999999999999999999999", "ep100000000000000000000000000", -1},
        {"ep123456789012345678901234567", "ep123456789012345678901234568", -1},
        {"v1.10", "v1.9", 1},
        {"B", "a", 1},
        {"a-1", "a1", -1},
        {"a_1", "a1", 1},
    };
    for (const OrderCase &c : cases) {
        const int got = vfs::naturalCompare(QString::fromUtf8(c.a), QString::fromUtf8(c.b));
        const int sign = (got > 0) - (got < 0);
        EXPECT_EQ(sign, c.sign) << c.a << " vs " << c.b;
        // Each pair is also checked in reverse, so the sign must flip, which tests antisymmetry.
        const int back = vfs::naturalCompare(QString::fromUtf8(c.b), QString::fromUtf8(c.a));
        EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
    }
}

// An inconsistent comparator lets std::sort run past its range; check the
// strict weak order laws exhaustively on names built to stress digit runs,
// leading zeros, case and prefixes.
TEST(NaturalOrder, IsAStrictWeakOrder)
{
    // 13 parts give 13 × 13 = 169 names, and the triple loop below tries 169³, about 4.8 million,
    // combinations.
    const QStringList parts = {"", "0", "00", "1", "01", "9", "10", "a", "A", "b", "-", "e", "99999999999999999999"};
    QStringList names;
    for (const QString &x : parts) {
        for (const QString &y : parts)
            names.append(x + y);
    }
    auto less = [](const QString &a, const QString &b) { return vfs::naturalCompare(a, b) < 0; };
    auto equiv = [&](const QString &a, const QString &b) { return !less(a, b) && !less(b, a); };
    for (const QString &a : names) {
        // Irreflexivity: no name is less than itself.
        ASSERT_FALSE(less(a, a)) << a.toStdString();
        for (const QString &b : names) {
            if (less(a, b)) {
                ASSERT_FALSE(less(b, a)) << a.toStdString() << " " << b.toStdString();
            }
            for (const QString &c : names) {
                if (less(a, b) && less(b, c)) {
                    ASSERT_TRUE(less(a, c)) << a.toStdString() << " " << b.toStdString() << " " << c.toStdString();
                }
                // Transitivity of equivalence needs its own check because leading zeros make
                // different strings equivalent, as with a01 and a1.
                if (equiv(a, b) && equiv(b, c)) {
                    ASSERT_TRUE(equiv(a, c)) << a.toStdString() << " " << b.toStdString() << " " << c.toStdString();
                }
            }
        }
    }
}

TEST(NaturalOrder, SortsManyRandomNamesIntoOrder)
{
    // A fixed seed gives the same names on every run.
    QRandomGenerator rng(42);
    // '0' appears three times, so zero runs and leading zeros come up often.
    const QString alphabet = QStringLiteral("0001239aAbB.-_");
    QStringList names;
    for (int i = 0; i < 5000; ++i) {
        QString name;
        const int length = rng.bounded(0, 40);
        for (int k = 0; k < length; ++k)
            name.append(alphabet[rng.bounded(alphabet.size())]);
        names.append(name);
    }
    std::sort(names.begin(), names.end(),
              [](const QString &a, const QString &b) { return vfs::naturalCompare(a, b) < 0; });
    // Checks every adjacent pair after the sort.
    for (qsizetype i = 1; i < names.size(); ++i)
        ASSERT_LE(vfs::naturalCompare(names[i - 1], names[i]), 0);
}

} // namespace
