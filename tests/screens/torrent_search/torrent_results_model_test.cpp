/*
 * Exercises the torrent search screen: the pure filtering, sorting and header-click functions of
 * ResultsArrangement, the ResultTexts formatting helpers, and the TorrentResultsModel,
 * SourceFilterModel and QualityVariantListModel Qt models. The helpers build TorrentResult values
 * whose infoHash equals their id, so each row's key is its id unless a test changes it.
 * arrangedIds runs facts, the title and source ranks, and arrange in that order over one list. The
 * model tests call setResults, the filter setters, select and sortByColumn, then read rows back.
 * Signal counters and a RowMirror, which rebuilds the row list from row signals alone, show how
 * each change was announced.
 */
#include "screens/torrent_search/result_texts.h"
#include "screens/torrent_search/results_arrangement.h"
#include "screens/torrent_search/quality_variant_model.h"
#include "screens/torrent_search/source_filter_model.h"
#include "screens/torrent_search/torrent_results_model.h"

#include <gtest/gtest.h>

#include <array>
#include <numeric>

#include <optional>

using namespace varmel;
using namespace varmel::ResultsArrangement;

namespace {

// Counts the emissions of a signal.
struct Counter {
    // Incremented by the lambda on each emission. The lambda captures this, so a Counter must stay
    // where it was built: a copy would not be counted.
    int count = 0;
    template <typename Sender, typename Signal>
    Counter(Sender *sender, Signal signal)
    {
        // The connection has no context object and the lambda takes no parameters, so a signal
        // with any arguments can be counted.
        QObject::connect(sender, signal, [this] { ++count; });
    }
};

// One binary gigabyte, 2^30 = 1073741824 bytes. With a 1 GB limit, kGiB is the largest size kept
// and kGiB + 1 the smallest size dropped.
constexpr qint64 kGiB = qint64(1) << 30;

// Sets only the fields the arrangement and texts read. The sources default to one name, so the
// source filter keeps the result unless a test passes an empty list. infoHash is copied from id,
// so both keys of a row agree.
TorrentResult result(const QString &id, const QString &title, std::optional<qint64> size = std::nullopt,
                     std::optional<qint64> seeders = std::nullopt,
                     QStringList sources = {QStringLiteral("YTS")})
{
    TorrentResult r;
    r.id = id;
    r.title = title;
    r.size = size;
    r.seeders = seeders;
    r.sources = sources;
    r.infoHash = id;
    return r;
}

// Maps row indices back to result ids, keeping the order of rows, which arrange returns already
// filtered and sorted.
QStringList ids(const QList<TorrentResult> &results, const std::vector<int> &rows)
{
    QStringList out;
    for (int row : rows)
        out.append(results[row].id);
    return out;
}

QStringList arrangedIds(const QList<TorrentResult> &results, const Filters &filters, const SortOrder &order)
{
    // The same steps in the same order for every arrangement test: per-row facts, then title ranks
    // and source ranks over those rows, then arrange with the filters and sort order.
    std::vector<RowFacts> rows = facts(results);
    rankTitles(results, rows);
    rankSources(results, rows);
    return ids(results, arrange(results, rows, filters, order));
}

QStringList modelIds(const TorrentResultsModel &model)
{
    QStringList out;
    // Reads the shown rows top to bottom through resultAt, so the list reflects the model's
    // current filters and sort order.
    for (int row = 0; row < model.rowCount(); ++row)
        out.append(model.resultAt(row).id);
    return out;
}

Filters withResolution(const QString &resolution)
{
    // Each with* helper changes one field of default Filters. The AnyShowsEverything case shows
    // that the defaults keep everything.
    Filters f;
    f.resolution = resolution;
    return f;
}

Filters withFormat(const QString &format)
{
    Filters f;
    f.format = format;
    return f;
}

Filters withMaxSize(int gigabytes)
{
    Filters f;
    f.maxSizeGB = gigabytes;
    return f;
}

Filters withHidden(QSet<QString> names)
{
    Filters f;
    f.hiddenSources = names;
    return f;
}

// One filter case. name becomes the gtest parameter name, result is checked alone, and shown is
// whether passes must keep it.
struct FilterCase {
    const char *name;
    TorrentResult result;
    Filters filters;
    bool shown;
};

// Lets gtest print a failing parameter by its case name rather than as raw bytes.
void PrintTo(const FilterCase &c, std::ostream *os)
{
    *os << c.name;
}

class FilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterTest, KeepsOrDrops)
{
    const FilterCase &c = GetParam();
    const QList<TorrentResult> list{c.result};
    // The facts come from a one-item list, so front() holds the facts of c.result.
    EXPECT_EQ(passes(c.result, facts(list).front(), c.filters), c.shown);
}

// A result with these two sources is used to check that hiding one source is not enough to hide
// the result.
const QStringList kTwoSources{QStringLiteral("YTS"), QStringLiteral("Bay")};

// Resolution uses the first keyword in the title: "720p from 1080p" is 720p. 4K counts as 2160p,
// DVDRip in any letter case is SD, and BRRip is not SD. A title with no keyword passes only under
// Any. Format matches regardless of case. The size limit is inclusive at N × 2^30 bytes, and
// results with a missing or negative size are kept. The 20 GiB case checks that the limit is
// computed without overflowing int. A result is dropped only when every one of its sources is
// hidden, and a result with no sources is never shown.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, FilterTest,
    ::testing::Values(
        FilterCase{"AnyShowsEverything", result("a", "Film"), Filters{}, true},
        FilterCase{"ExactLabel", result("a", "Film 1080p"), withResolution("1080p"), true},
        FilterCase{"OtherLabel", result("a", "Film 720p"), withResolution("1080p"), false},
        FilterCase{"FourKCountsAs2160p", result("a", "Film 4K HDR"), withResolution("2160p"), true},
        FilterCase{"DvdripUpperCaseIsSD", result("a", "Film DVDRip"), withResolution("SD"), true},
        FilterCase{"BrripIsNotSD", result("a", "Film BRRip"), withResolution("SD"), false},
        FilterCase{"BrripShowsUnderAny", result("a", "Film BRRip"), Filters{}, true},
        FilterCase{"FirstKeywordWins", result("a", "Film 720p from 1080p"), withResolution("720p"), false},
        FilterCase{"NoLabelOnlyUnderAny", result("a", "Film"), withResolution("480p"), false},
        FilterCase{"FormatMatches", result("a", "Film.1080p.MKV"), withFormat("mkv"), true},
        FilterCase{"FormatOgvOnlyUnderAny", result("a", "Film.ogv"), withFormat("mp4"), false},
        FilterCase{"SizeAtLimitKept", result("a", "Film", kGiB), withMaxSize(1), true},
        FilterCase{"SizeOneByteOverDropped", result("a", "Film", kGiB + 1), withMaxSize(1), false},
        FilterCase{"NoSizeAlwaysKept", result("a", "Film"), withMaxSize(1), true},
        FilterCase{"NegativeSizeKept", result("a", "Film", -5), withMaxSize(1), true},
        FilterCase{"TwentyGigabytesIsNotAnOverflow", result("a", "Film", 20 * kGiB), withMaxSize(20), true},
        FilterCase{"OneOfTwoSourcesHidden", result("a", "Film", {}, {}, kTwoSources), withHidden({"YTS"}), true},
        FilterCase{"BothSourcesHidden", result("a", "Film", {}, {}, kTwoSources), withHidden({"YTS", "Bay"}),
                   false},
        FilterCase{"NoSourcesNeverShown", result("a", "Film", {}, {}, {}), Filters{}, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ArrangeTest, InitialOrderIsSeedersDescendingWithMissingLast)
{
    // Seeders 9, 5 and 0 come first in descending order. The result with no seeder count comes
    // after zero.
    const QList<TorrentResult> list{result("none", "A"), result("five", "B", {}, 5), result("zero", "C", {}, 0),
                                    result("nine", "D", {}, 9)};
    EXPECT_EQ(arrangedIds(list, {}, kInitialOrder), (QStringList{"nine", "five", "zero", "none"}));
}

TEST(ArrangeTest, EqualKeysKeepTheAggregatorsOrder)
{
    QList<TorrentResult> list;
    // Twenty rows share a title and size, with odd ids getting 7 seeders and even ids 3. The sort
    // must be stable, so the odd ids 1, 3 … 19 come first in input order, then the even ids 0, 2 …
    // 18.
    for (int i = 0; i < 20; ++i)
        list.append(result(QString::number(i), QStringLiteral("Same"), 100, i % 2 ? 7 : 3));
    QStringList expected;
    for (int i = 1; i < 20; i += 2)
        expected.append(QString::number(i));
    for (int i = 0; i < 20; i += 2)
        expected.append(QString::number(i));
    EXPECT_EQ(arrangedIds(list, {}, kInitialOrder), expected);
    // Equal under every comparator: the published order, whatever the direction.
    EXPECT_EQ(arrangedIds(list, {}, {{SortKey::title, false}, {SortKey::size, true}}).first(), "0");
}

TEST(ArrangeTest, SizeAscendingPutsRowsWithoutSizeFirst)
{
    const QList<TorrentResult> list{result("big", "A", 9 * kGiB), result("none", "B"), result("small", "C", 1),
                                    result("negative", "D", -3)};
    // Traced order: the -3 byte size comes before the missing size, which comes before 1 byte and
    // then 9 GiB.
    EXPECT_EQ(arrangedIds(list, {}, {{SortKey::size, true}}), (QStringList{"negative", "none", "small", "big"}));
}

TEST(ArrangeTest, LaterComparatorsBreakTies)
{
    // a and b tie on 1 seeder, and the second key, size ascending, puts b (1 byte) before a (2
    // bytes). c leads with 2 seeders.
    const QList<TorrentResult> list{result("a", "A", 2, 1), result("b", "B", 1, 1), result("c", "C", 3, 2)};
    EXPECT_EQ(arrangedIds(list, {}, {{SortKey::seeders, false}, {SortKey::size, true}}),
              (QStringList{"c", "b", "a"}));
}

TEST(ArrangeTest, SourceSortUsesTheSortedJoinedNames)
{
    // A row's names are sorted before they are joined. Listing them as YTS, Bay therefore still
    // gives "Bay, YTS".
    const QList<TorrentResult> list{result("ab", "A", {}, {}, {"YTS", "Bay"}), result("b", "B", {}, {}, {"Bay"}),
                                    result("c", "C", {}, {}, {"Cat"})};
    // "Bay" < "Bay, YTS" < "Cat"
    EXPECT_EQ(arrangedIds(list, {}, {{SortKey::source, true}}), (QStringList{"b", "ab", "c"}));
}

TEST(ArrangeTest, TitlesIgnoreLetterCaseAndCompareNumbersByValue)
{
    // "alpha" sorts first. "Film 2" and "FILM 2" are equal once letter case is ignored, so they
    // keep their input order, b then B2. "film 10" comes last because 10 > 2, although the text
    // "1" sorts before "2".
    const QList<TorrentResult> list{result("10", "film 10"), result("b", "Film 2"), result("a", "alpha"),
                                    result("B2", "FILM 2")};
    EXPECT_EQ(arrangedIds(list, {}, {{SortKey::title, true}}), (QStringList{"a", "b", "B2", "10"}));
}

TEST(ArrangeTest, FilteredRowsKeepTheirSortOrder)
{
    const QList<TorrentResult> list{result("a", "A 720p", {}, 1), result("b", "B 1080p", {}, 2),
                                    result("c", "C 1080p", {}, 3)};
    // Filtering removes the 720p row, and the two 1080p rows stay seeders descending: c (3) before
    // b (2). No row matches 2160p, so the list is empty.
    EXPECT_EQ(arrangedIds(list, withResolution("1080p"), kInitialOrder), (QStringList{"c", "b"}));
    EXPECT_TRUE(arrangedIds(list, withResolution("2160p"), kInitialOrder).isEmpty());
}

// A sort order before the click, the key of the clicked column, and the order expected afterwards.
struct ClickCase {
    const char *name;
    SortOrder before;
    SortKey clicked;
    SortOrder after;
};

void PrintTo(const ClickCase &c, std::ostream *os)
{
    *os << c.name;
}

class HeaderClickTest : public ::testing::TestWithParam<ClickCase> {};

TEST_P(HeaderClickTest, NewOrder)
{
    EXPECT_EQ(afterHeaderClick(GetParam().before, GetParam().clicked), GetParam().after);
}

// kInitialOrder is seeders descending alone, as the first case shows. Clicking the leading key
// flips its direction. Clicking another key puts it first, ascending, with the old keys behind it.
// A key already in the order moves to the front ascending and is not listed twice. An empty order
// gains just the clicked key.
INSTANTIATE_TEST_SUITE_P(
    Clicks, HeaderClickTest,
    ::testing::Values(
        ClickCase{"SameKeyReverses", kInitialOrder, SortKey::seeders, {{SortKey::seeders, true}}},
        ClickCase{"NewKeyLeadsAscending", kInitialOrder, SortKey::size,
                  {{SortKey::size, true}, {SortKey::seeders, false}}},
        ClickCase{"SecondClickDescends", {{SortKey::size, true}, {SortKey::seeders, false}}, SortKey::size,
                  {{SortKey::size, false}, {SortKey::seeders, false}}},
        ClickCase{"EarlierKeyMovesToFront", {{SortKey::size, false}, {SortKey::seeders, false}}, SortKey::seeders,
                  {{SortKey::seeders, true}, {SortKey::size, false}}},
        ClickCase{"EmptyOrder", {}, SortKey::title, {{SortKey::title, true}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(AllSourcesTest, EveryNameOnceByCharacterCodes)
{
    const QList<TorrentResult> list{result("a", "A", {}, {}, {"yts", "Bay"}), result("b", "B", {}, {}, {"Bay"}),
                                    result("c", "C", {}, {}, {"Zed", "Äther"})};
    // Each name appears once, ordered by character code: uppercase ASCII before lowercase, and
    // "Äther" after every ASCII name.
    EXPECT_EQ(allSources(list), (QStringList{"Bay", "Zed", "yts", "Äther"}));
}

TEST(ResultTextsTest, SizesAndCountsOfAnyReply)
{
    // A missing or negative value shows a dash, down to the most negative qint64. 1234567890 bytes
    // shows as "1.23 GB", which means decimal units (10^9) with two decimals. The largest qint64
    // must still give some text.
    EXPECT_EQ(ResultTexts::size(std::nullopt), "—");
    EXPECT_EQ(ResultTexts::size(-1), "—");
    EXPECT_EQ(ResultTexts::size(std::numeric_limits<qint64>::min()), "—");
    EXPECT_EQ(ResultTexts::size(0), "0 KB");
    EXPECT_EQ(ResultTexts::size(1234567890), "1.23 GB");
    EXPECT_FALSE(ResultTexts::size(std::numeric_limits<qint64>::max()).isEmpty());
    EXPECT_EQ(ResultTexts::count(std::nullopt), "—");
    EXPECT_EQ(ResultTexts::count(-2), "—");
    EXPECT_EQ(ResultTexts::count(0), "0");
    // Counts print every digit with no grouping, even at the qint64 maximum.
    EXPECT_EQ(ResultTexts::count(std::numeric_limits<qint64>::max()), "9223372036854775807");
}

TEST(ResultTextsTest, SeedsAreGreenFromOne)
{
    // hasSeeders is true only for a known count of at least 1. Missing, zero and negative counts
    // are all false.
    EXPECT_FALSE(ResultTexts::hasSeeders(result("a", "A")));
    EXPECT_FALSE(ResultTexts::hasSeeders(result("a", "A", {}, 0)));
    EXPECT_FALSE(ResultTexts::hasSeeders(result("a", "A", {}, -4)));
    EXPECT_TRUE(ResultTexts::hasSeeders(result("a", "A", {}, 1)));
}

TEST(ResultTextsTest, LicenceLineOnlyForCatalogueResults)
{
    TorrentResult r = result("a", "A");
    // No archiveID gives no licence line. An archiveID without a licence gives the catalogue
    // wording, and a licence, once set, is shown verbatim.
    EXPECT_EQ(ResultTexts::licenceLine(r), "");
    r.archiveID = QStringLiteral("film_1");
    EXPECT_EQ(ResultTexts::licenceLine(r), "archive.org catalog item · license not stated");
    r.license = QStringLiteral("https://creativecommons.org/licenses/by/4.0/");
    EXPECT_EQ(ResultTexts::licenceLine(r), "Licensed: https://creativecommons.org/licenses/by/4.0/");
}

TEST(ResultTextsTest, VariantLabels)
{
    EXPECT_EQ(ResultTexts::variantLabel(result("a", "Film 720p")), "720p · — · seeds unknown");
    EXPECT_EQ(ResultTexts::variantLabel(result("a", "Film 1080p", 1500000000, 12)), "1080p · 1.5 GB · 12 seeds");
    EXPECT_EQ(ResultTexts::variantLabel(result("a", "Film 1080p", -1, -1)), "1080p · — · seeds unknown");
}

TEST(ResultTextsTest, CatalogueOnlyAndPlayable)
{
    // A result with only an id is not playable. An archiveID makes it playable and catalogue-only.
    TorrentResult r;
    r.id = QStringLiteral("x");
    EXPECT_FALSE(ResultTexts::isPlayable(r));
    r.archiveID = QStringLiteral("film_1");
    r.title = QStringLiteral("Film");
    r.year = QStringLiteral("1950");
    r.license = QStringLiteral("https://example.org/l");
    EXPECT_TRUE(ResultTexts::isPlayable(r));
    EXPECT_TRUE(ResultTexts::isCatalogueOnly(r));
    // catalogueItem takes the archiveID as the item id, along with the title, year and licence
    // URL. It leaves subjects empty, downloads at 0, and summary and creator unset.
    const MediaItem item = ResultTexts::catalogueItem(r);
    EXPECT_EQ(item.id, "film_1");
    EXPECT_EQ(item.title, "Film");
    EXPECT_EQ(item.year, "1950");
    EXPECT_EQ(item.licenseURL, "https://example.org/l");
    EXPECT_TRUE(item.subjects.isEmpty());
    EXPECT_EQ(item.downloads, 0);
    EXPECT_FALSE(item.summary || item.creator);
    // A magnet link means the result is no longer catalogue-only. A torrentURL alone, with no
    // archiveID, still makes it playable.
    r.magnet = QUrl(QStringLiteral("magnet:?xt=urn:btih:0000000000000000000000000000000000000000"));
    EXPECT_FALSE(ResultTexts::isCatalogueOnly(r));
    r.magnet.reset();
    r.torrentURL = QUrl(QStringLiteral("http://127.0.0.1/a.torrent"));
    r.archiveID.reset();
    EXPECT_TRUE(ResultTexts::isPlayable(r));
}

TEST(TorrentResultsModelTest, CellsOfARowWithoutCounts)
{
    TorrentResultsModel model;
    // One row with no size, seeders or peers. Its quality and format come from the title, and its
    // sources are given unsorted.
    model.setResults({result("a", "Film.1080p.mkv", std::nullopt, std::nullopt, {"YTS", "Bay"})});
    ASSERT_EQ(model.rowCount(), 1);
    ASSERT_EQ(model.columnCount(), TorrentResultsModel::ColumnCount);
    // Reads row 0 at a column in the given role, DisplayRole by default.
    const auto cell = [&](int column, int role = Qt::DisplayRole) { return model.index(0, column).data(role); };
    EXPECT_EQ(cell(TorrentResultsModel::TitleColumn).toString(), "Film.1080p.mkv");
    EXPECT_EQ(cell(TorrentResultsModel::SizeColumn).toString(), "—");
    EXPECT_EQ(cell(TorrentResultsModel::SeedsColumn).toString(), "—");
    EXPECT_EQ(cell(TorrentResultsModel::PeersColumn).toString(), "—");
    EXPECT_EQ(cell(TorrentResultsModel::QualityColumn).toString(), "1080p");
    EXPECT_EQ(cell(TorrentResultsModel::FormatColumn).toString(), "mkv");
    EXPECT_EQ(cell(TorrentResultsModel::SourceColumn).toString(), "Bay, YTS");
    EXPECT_FALSE(cell(TorrentResultsModel::SeedsColumn, TorrentResultsModel::SeedsPositiveRole).toBool());
    EXPECT_EQ(cell(TorrentResultsModel::TitleColumn, TorrentResultsModel::SubtitleRole).toString(), "");
}

TEST(TorrentResultsModelTest, HeaderTitlesWidthsAndSortable)
{
    TorrentResultsModel model;
    // The three lists are indexed by column number. The first and last columns have no title and
    // cannot be sorted, and Title's fixed width is 0.
    const QStringList titles{"", "Title", "Size", "Seeds", "Peers", "Quality", "Fmt", "Source", ""};
    const QList<int> widths{60, 0, 80, 56, 56, 60, 46, 110, 34};
    const QList<bool> sortable{false, true, true, true, true, false, false, true, false};
    for (int column = 0; column < TorrentResultsModel::ColumnCount; ++column) {
        EXPECT_EQ(model.headerData(column, Qt::Horizontal).toString(), titles[column]) << column;
        EXPECT_EQ(model.columnWidth(column), widths[column]) << column;
        EXPECT_EQ(model.isSortable(column), sortable[column]) << column;
    }
    // A new model sorts by seeders, descending, matching kInitialOrder.
    EXPECT_EQ(model.sortColumn(), TorrentResultsModel::SeedsColumn);
    EXPECT_FALSE(model.sortAscending());
}

// A wide table draws the fixed widths; a narrower one narrows the others, in
// proportion to what each can spare, so Title keeps a readable width; the play
// and menu columns keep theirs.
TEST(TorrentResultsModelTest, NarrowTablesGiveTitleWhatTheOthersCanSpare)
{
    // The table width given, and the width expected for every column.
    struct Case {
        int tableWidth;
        std::array<int, TorrentResultsModel::ColumnCount> widths;
    };
    // The columns other than Title add up to 502 px, so at 1400 px Title gets 1400 − 502 = 898. At
    // 802 px the others give up 60 px, to 442, and Title keeps 360. At 741 px they give up 72 px,
    // to 430, and Title gets 741 − 430 = 311. Below that the others stay at 430 while Title
    // shrinks, down to 120. Size, Seeds and Fmt never narrow.
    const Case cases[] = {
        {1400, {60, 898, 80, 56, 56, 60, 46, 110, 34}},
        {862, {60, 360, 80, 56, 56, 60, 46, 110, 34}},  // Title just comfortable
        {802, {55, 360, 80, 56, 49, 56, 46, 68, 32}},   // 60 px given
        {741, {54, 311, 80, 56, 48, 56, 46, 60, 30}},   // a 980 px window: all 72 px given
        {600, {54, 170, 80, 56, 48, 56, 46, 60, 30}},
        {300, {54, 120, 80, 56, 48, 56, 46, 60, 30}},   // Title keeps its least
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tableWidth);
        const auto widths = TorrentResultsModel::columnWidths(c.tableWidth);
        EXPECT_EQ(widths, c.widths);
        TorrentResultsModel model;
        for (int column = 0; column < TorrentResultsModel::ColumnCount; ++column)
            EXPECT_EQ(model.shownColumnWidth(column, c.tableWidth), c.widths[size_t(column)]) << column;
        // Only from 600 px up do the widths fill the table exactly (600 = 430 + 170). At 300 px
        // Title's floor of 120 makes the total 550.
        if (c.tableWidth >= 600) {
            EXPECT_EQ(std::accumulate(widths.begin(), widths.end(), 0), c.tableWidth);
        }
    }
}

TEST(TorrentResultsModelTest, HeaderClicksSortAndIgnoreUnsortableColumns)
{
    TorrentResultsModel model;
    model.setResults({result("a", "A", 3, 1), result("b", "B", 1, 1), result("c", "C", 2, 5)});
    Counter orderSpy(&model, &TorrentResultsModel::sortOrderChanged);
    // Quality is not sortable, so the click is ignored and no signal is sent. The rows stay
    // seeders descending: c (5), then a and b, which tie on 1 seeder and keep their input order.
    model.sortByColumn(TorrentResultsModel::QualityColumn);
    EXPECT_EQ(orderSpy.count, 0);
    EXPECT_EQ(modelIds(model), (QStringList{"c", "a", "b"}));

    // A new key sorts ascending by size, b, c, a, and a second click reverses it. Each of the two
    // accepted clicks emits sortOrderChanged once.
    model.sortByColumn(TorrentResultsModel::SizeColumn);
    EXPECT_EQ(model.sortColumn(), TorrentResultsModel::SizeColumn);
    EXPECT_TRUE(model.sortAscending());
    EXPECT_EQ(modelIds(model), (QStringList{"b", "c", "a"}));
    model.sortByColumn(TorrentResultsModel::SizeColumn);
    EXPECT_FALSE(model.sortAscending());
    EXPECT_EQ(modelIds(model), (QStringList{"a", "c", "b"}));
    EXPECT_EQ(orderSpy.count, 2);

    // Titles are ranked again for every new list.
    model.sortByColumn(TorrentResultsModel::TitleColumn);
    EXPECT_EQ(modelIds(model), (QStringList{"a", "b", "c"}));
    model.setResults({result("z", "Zulu"), result("m", "mike"), result("a", "Alpha")});
    // The new list is sorted by title ignoring letter case: Alpha, mike, Zulu.
    EXPECT_EQ(modelIds(model), (QStringList{"a", "m", "z"}));
}

TEST(TorrentResultsModelTest, FiltersCountAndHiddenSourcesSurviveNewResults)
{
    TorrentResultsModel model;
    model.setResults({result("a", "A 720p", {}, {}, {"YTS"}), result("b", "B 1080p", {}, {}, {"Bay"}),
                      result("c", "C 1080p", {}, {}, {"YTS", "Bay"})});
    // countText reports shown rows against the total received.
    EXPECT_EQ(model.countText(), "3 of 3 results");
    model.setResolution(QStringLiteral("1080p"));
    EXPECT_EQ(model.countText(), "2 of 3 results");
    // Hiding Bay drops b but keeps c, whose other source, YTS, is still shown.
    model.setSourceShown(QStringLiteral("Bay"), false);
    EXPECT_EQ(modelIds(model), (QStringList{"c"}));
    model.setResolution(QStringLiteral("2160p"));
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.countText(), "0 of 3 results");

    model.setResolution(ResultsArrangement::kAny);
    // The hidden source survives the new list, so d, whose only source is Bay, is dropped. Showing
    // Bay again brings d back.
    model.setResults({result("d", "D", {}, {}, {"Bay"}), result("e", "E", {}, {}, {"YTS"})});
    EXPECT_EQ(modelIds(model), (QStringList{"e"}));
    model.setSourceShown(QStringLiteral("Bay"), true);
    EXPECT_EQ(model.rowCount(), 2);
}

TEST(TorrentResultsModelTest, SelectionAndActivation)
{
    TorrentResultsModel model;
    model.setResults({result("a", "A", {}, 3), result("b", "B", {}, 2), result("c", "C", {}, 1)});
    // With nothing selected there is no row to play.
    EXPECT_EQ(model.activationRow(), -1);
    model.select(2);
    EXPECT_EQ(model.activationRow(), 2);
    // select with true toggles one row in the selection; select with one argument replaces it.
    model.select(1, true);
    EXPECT_EQ(model.selection().size(), 2);
    // Two selected rows: exactly one is played.
    EXPECT_EQ(model.activationRow(), 1);
    EXPECT_TRUE(model.index(1, 3).data(TorrentResultsModel::SelectedRole).toBool());
    // Toggling row 1 again removes it, leaving row 2 as the only selected row.
    model.select(1, true);
    EXPECT_EQ(model.activationRow(), 2);
    model.select(0);
    // The selection holds result ids rather than rows.
    EXPECT_EQ(model.selection(), QSet<QString>{"a"});
    // A selected row that the filters hide is never played.
    model.setMaxSizeGB(1);
    // The selection keeps "a" even though "a" is not in the new list. The only new row, z, is over
    // the 1 GB limit, so nothing is shown.
    model.setResults({result("z", "Z", 5 * kGiB, 1)});
    EXPECT_EQ(model.activationRow(), -1);
    // Out-of-range rows, including -1, leave the selection unchanged and do not clear it.
    model.select(-1);
    model.select(7);
    EXPECT_EQ(model.selection(), QSet<QString>{"a"});
}

TEST(TorrentResultsModelTest, VariantsNeedTwoResultsOfOneFilm)
{
    TorrentResult lone = result("lone", "Lone 720p", {}, 9);
    TorrentResult hd = result("hd", "Film 720p", {}, 8);
    TorrentResult fhd = result("fhd", "Film 1080p", {}, 7);
    TorrentResult blank = result("blank", "Blank", {}, 6);
    // Only hd and fhd share a non-empty baseTitle. lone's title is unique, and the two blanks
    // share an empty one.
    hd.baseTitle = fhd.baseTitle = QStringLiteral("Film (1999)");
    lone.baseTitle = QStringLiteral("Lone (2001)");
    blank.baseTitle = QString();
    // blank2 gets its own id and infoHash so it forms a separate row. It ties with blank on
    // seeders and stays after it.
    TorrentResult blank2 = blank;
    blank2.id = blank2.title = QStringLiteral("blank2");
    blank2.infoHash = blank2.id;
    TorrentResultsModel model;
    model.setResults({lone, hd, fhd, blank, blank2});
    QList<bool> shown;
    for (int row = 0; row < model.rowCount(); ++row)
        shown.append(model.index(row, 0).data(TorrentResultsModel::HasVariantsRole).toBool());
    // Rows keep the input order (seeders 9 down to 6). Only the two results of one film report
    // variants, and an empty baseTitle never groups results.
    EXPECT_EQ(shown, (QList<bool>{false, true, true, false, false}));
}

TEST(TorrentResultsModelTest, FiltersResetTheRowsAndAnswersDoNot)
{
    TorrentResultsModel model;
    Counter arranged(&model, &TorrentResultsModel::rowsArranged);
    Counter reset(&model, &QAbstractItemModel::modelReset);
    Counter inserted(&model, &QAbstractItemModel::rowsInserted);
    // The first list on an empty model arrives as inserted rows, not as a reset.
    model.setResults({result("a", "A")});
    EXPECT_EQ(reset.count, 0);
    EXPECT_EQ(inserted.count, 1);
    // Only the first setFormat changes the filters. It resets the rows once and emits
    // rowsArranged, which brings rowsArranged to two counting setResults. The repeated format and
    // the negative limit emit nothing.
    model.setFormat(QStringLiteral("mkv"));
    model.setFormat(QStringLiteral("mkv"));
    model.setMaxSizeGB(-3); // read as no limit, unchanged
    EXPECT_EQ(arranged.count, 2);
    EXPECT_EQ(reset.count, 1);
}

// The ids a view holds when it follows only the model's row signals.
struct RowMirror {
    explicit RowMirror(TorrentResultsModel *model)
    {
        // Reads a row's id through ResultIdRole, so the mirror depends only on the model's data().
        const auto id = [model](int row) {
            return model->index(row, 0).data(TorrentResultsModel::ResultIdRole).toString();
        };
        // Inserted rows are read once the insertion is done, in ascending order, so each id goes
        // straight to its final index.
        QObject::connect(model, &QAbstractItemModel::rowsInserted,
                         [this, id](const QModelIndex &, int first, int last) {
                             for (int row = first; row <= last; ++row)
                                 ids.insert(row, id(row));
                         });
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex &, int first, int last) {
            ids.remove(first, last - first + 1);
        });
        // Qt gives the destination as a row of the layout before the move. When the block moves
        // down, the destination is lowered by the block's length once the block is removed. For
        // example, moving row 0 of [a,b,c,d] to destination 3 removes a to give [b,c,d], then
        // inserts it at 3 − 1 = 2, giving [b,c,a,d].
        QObject::connect(model, &QAbstractItemModel::rowsMoved,
                         [this](const QModelIndex &, int first, int last, const QModelIndex &, int destination) {
                             const QStringList moving = ids.mid(first, last - first + 1);
                             ids.remove(first, last - first + 1);
                             const int at = destination > first ? destination - int(moving.size()) : destination;
                             for (qsizetype i = 0; i < moving.size(); ++i)
                                 ids.insert(at + i, moving[i]);
                         });
        // A reset rebuilds the list from scratch and is counted, so tests can require that no
        // reset happened.
        QObject::connect(model, &QAbstractItemModel::modelReset, [this, model, id] {
            ++resets;
            ids.clear();
            for (int row = 0; row < model->rowCount(); ++row)
                ids.append(id(row));
        });
    }

    QStringList ids;
    int resets = 0;
};

QStringList shownIds(const TorrentResultsModel &model)
{
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row)
        out.append(model.index(row, 0).data(TorrentResultsModel::ResultIdRole).toString());
    return out;
}

TEST(TorrentResultsModelTest, EachAnswerInsertsMovesAndRemovesRowsKeepingTheSelection)
{
    TorrentResultsModel model;
    RowMirror mirror(&model);
    // Seeders descending: each answer as the aggregator merges it.
    const QList<QList<TorrentResult>> answers{
        {result("a", "A", kGiB, 5), result("b", "B", kGiB, 3)},
        {result("a", "A", kGiB, 5), result("b", "B", kGiB, 3), result("c", "C", kGiB, 10), result("d", "D", kGiB, 1)},
        {result("c", "C", kGiB, 10), result("a", "A", kGiB, 20), result("d", "D", kGiB, 1)},
        {result("e", "E", kGiB, 7), result("f", "F", kGiB, 6), result("d", "D", kGiB, 30), result("a", "A", kGiB, 20)},
        {},
        {result("g", "G", kGiB, 2), result("a", "A", kGiB, 20)},
    };
    const QList<QStringList> expected{{"a", "b"}, {"c", "a", "b", "d"}, {"a", "c", "d"}, {"d", "a", "e", "f"}, {},
                                      {"a", "g"}};
    for (qsizetype i = 0; i < answers.size(); ++i) {
        model.setResults(answers[i]);
        EXPECT_EQ(shownIds(model), expected[i]) << "answer " << i;
        EXPECT_EQ(mirror.ids, expected[i]) << "answer " << i;
        if (i == 0)
            model.select(0); // "a"
        if (!expected[i].isEmpty()) {
            // The selection made on answer 0 follows "a" to each new row and outlasts the empty
            // answer.
            EXPECT_EQ(model.activationRow(), expected[i].indexOf("a")) << "answer " << i;
            EXPECT_TRUE(model.index(int(expected[i].indexOf("a")), 0).data(TorrentResultsModel::SelectedRole).toBool());
        }
    }
    // Every answer was applied with inserts, moves and removals alone.
    EXPECT_EQ(mirror.resets, 0);
    // A changed count reaches the row that stayed.
    EXPECT_EQ(model.index(0, TorrentResultsModel::SeedsColumn).data().toString(), QStringLiteral("20"));
}

TEST(TorrentResultsModelTest, RepeatedIdsResetTheRows)
{
    TorrentResultsModel model;
    RowMirror mirror(&model);
    // Two results share the id "a", so the row changes cannot be worked out by id. The model
    // resets and keeps both rows.
    model.setResults({result("a", "A", kGiB, 5), result("a", "A", kGiB, 3)});
    EXPECT_EQ(mirror.resets, 1);
    EXPECT_EQ(mirror.ids, (QStringList{"a", "a"}));
}

} // namespace

namespace {

TEST(TorrentResultsModelTest, RowStatesByRowKey)
{
    // hashed has a real info hash and bare has none. idle keeps the infoHash "id-3" set by the
    // helper.
    TorrentResult hashed = result("id-1", "Hashed", {}, 3);
    hashed.infoHash = QStringLiteral("ABCDEF0123456789ABCDEF0123456789ABCDEF01");
    TorrentResult bare = result("id-2", "Bare", {}, 2);
    bare.infoHash.reset();
    TorrentResult idle = result("id-3", "Idle", {}, 1);
    TorrentResultsModel model;
    model.setResults({hashed, bare, idle});
    Counter changed(&model, &QAbstractItemModel::dataChanged);
    // The info hash as the result holds it, not lower-cased; else the id.
    model.setRowStates({{QStringLiteral("ABCDEF0123456789ABCDEF0123456789ABCDEF01"),
                         RowState::makeFailed(QStringLiteral("The stream stalled."))},
                        {QStringLiteral("id-2"), RowState::makeStarting()},
                        {QStringLiteral("id-1"), RowState::makePlaying()}});
    // Three rows change state in one update, which emits a single dataChanged.
    EXPECT_EQ(changed.count, 1);
    const auto role = [&](int row, int r) { return model.index(row, 0).data(r).toString(); };
    // Row 0 matches its hash. The "id-1" entry does not apply to it because the row has an info
    // hash.
    EXPECT_EQ(role(0, TorrentResultsModel::RowStateRole), "failed");
    EXPECT_EQ(role(0, TorrentResultsModel::RowMessageRole), "The stream stalled.");
    // A failed row's help text puts its message after the Retry label.
    EXPECT_EQ(role(0, TorrentResultsModel::PlayHelpRole), "Retry — The stream stalled.");
    EXPECT_EQ(role(1, TorrentResultsModel::RowStateRole), "starting");
    EXPECT_EQ(role(1, TorrentResultsModel::PlayHelpRole), "Stream now");
    EXPECT_EQ(role(2, TorrentResultsModel::RowStateRole), "idle");
    EXPECT_EQ(role(2, TorrentResultsModel::PlayHelpRole), "Stream now");
    // A new map replaces the whole set of states, so row 0, which is missing from this map,
    // returns to idle.
    model.setRowStates({{QStringLiteral("id-3"), RowState::makePlaying()}});
    EXPECT_EQ(role(2, TorrentResultsModel::PlayHelpRole), "Now playing");
    EXPECT_EQ(role(0, TorrentResultsModel::RowStateRole), "idle");
}

TEST(TorrentResultsModelTest, MaxSizeChoices)
{
    TorrentResultsModel model;
    EXPECT_EQ(TorrentResultsModel::maxSizeLabels(),
              (QStringList{"Any", "≤ 1 GB", "≤ 2 GB", "≤ 5 GB", "≤ 10 GB", "≤ 20 GB"}));
    // Index 0 is Any. Index 3 maps to 5 GB, and index 9 is out of range and ignored, leaving 5.
    EXPECT_EQ(model.maxSizeIndex(), 0);
    model.setMaxSizeIndex(3);
    EXPECT_EQ(model.maxSizeGB(), 5);
    model.setMaxSizeIndex(9);
    EXPECT_EQ(model.maxSizeGB(), 5);

    EXPECT_EQ(model.resolutionIndex(), 0);
    // Resolution index 5 is SD and format index 2 is mp4. A negative format index is ignored, like
    // the out-of-range size index.
    model.setResolutionIndex(5);
    EXPECT_EQ(model.resolution(), "SD");
    model.setFormatIndex(2);
    EXPECT_EQ(model.format(), "mp4");
    EXPECT_EQ(model.formatIndex(), 2);
    model.setFormatIndex(-1);
    EXPECT_EQ(model.format(), "mp4");
    EXPECT_EQ(model.columnTitle(TorrentResultsModel::FormatColumn), "Fmt");
}

TEST(SourceFilterModelTest, ListsEveryNameAndSwitchesItsResults)
{
    TorrentResultsModel results;
    // Follows the given results model: lists its sources and switches their visibility in it.
    SourceFilterModel sources(&results);
    EXPECT_EQ(sources.rowCount(), 0);
    results.setResults({result("a", "A", {}, {}, {"YTS", "Bay"}), result("b", "B", {}, {}, {"Bay"})});
    ASSERT_EQ(sources.rowCount(), 2);
    // The source rows are in the order of allSources, each name once.
    EXPECT_EQ(sources.index(0).data(SourceFilterModel::NameRole).toString(), "Bay");
    EXPECT_EQ(sources.index(1).data(SourceFilterModel::NameRole).toString(), "YTS");
    // Hiding Bay keeps a, which also has YTS, and drops b. Hiding YTS as well leaves nothing
    // shown.
    sources.setShown(0, false);
    EXPECT_FALSE(sources.index(0).data(SourceFilterModel::ShownRole).toBool());
    EXPECT_EQ(modelIds(results), QStringList{"a"});
    sources.setShown(1, false);
    EXPECT_EQ(results.rowCount(), 0);
    // A later search without Bay's results: the name leaves the menu but stays hidden.
    results.setResults({result("c", "C", {}, {}, {"YTS"})});
    // Only YTS remains, now at row 0. Showing it again changes nothing for c, while Bay stays in
    // hiddenSources.
    EXPECT_EQ(sources.rowCount(), 1);
    EXPECT_TRUE(results.hiddenSources().contains(QStringLiteral("Bay")));
    sources.setShown(0, true);
    EXPECT_EQ(modelIds(results), QStringList{"c"});
}

TEST(QualityVariantListModelTest, Labels)
{
    QualityVariantListModel variants;
    // The variant list labels its rows with the same text as ResultTexts::variantLabel.
    variants.setVariants({result("a", "Film 720p"), result("b", "Film 1080p", 1500000000, 12)});
    ASSERT_EQ(variants.rowCount(), 2);
    EXPECT_EQ(variants.index(0).data(QualityVariantListModel::LabelRole).toString(), "720p · — · seeds unknown");
    EXPECT_EQ(variants.index(1).data(QualityVariantListModel::LabelRole).toString(), "1080p · 1.5 GB · 12 seeds");
}

} // namespace
