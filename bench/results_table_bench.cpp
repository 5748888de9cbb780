// The torrent results table with a large merged list: a new result list
// (titles parsed, collation ranks built, filtered and sorted), a filter
// change and a header click, as the screen does them on the GUI thread.

#include "screens/torrent_search/results_arrangement.h"
#include "screens/torrent_search/torrent_results_model.h"

#include <QRandomGenerator>

#include <benchmark/benchmark.h>

using namespace varmel;

namespace {

constexpr int kRows = 10000;

QList<TorrentResult> manyResults()
{
    static const char *const kTags[] = {"1080p BluRay x264", "720p WEB-DL", "2160p 4K HDR", "DVDRip XviD",
                                        "BRRip", "480p", "HDTV"};
    static const char *const kContainers[] = {"mkv", "mp4", "avi", "", "webm"};
    static const char *const kSources[] = {"YTS", "ApiBay", "Jackett", "Prowlarr"};
    QRandomGenerator random(42);
    QList<TorrentResult> results;
    results.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
        TorrentResult r;
        r.id = QStringLiteral("result-%1").arg(i);
        r.title = QStringLiteral("Film %1 (%2) %3 %4")
                      .arg(random.bounded(3000))
                      .arg(1950 + random.bounded(75))
                      .arg(QLatin1String(kTags[random.bounded(7)]))
                      .arg(QLatin1String(kContainers[random.bounded(5)]));
        if (random.bounded(10) != 0)
            r.size = qint64(random.bounded(40000)) * 1024 * 1024;
        if (random.bounded(8) != 0)
            r.seeders = random.bounded(500);
        if (random.bounded(8) != 0)
            r.leechers = random.bounded(200);
        r.sources = {QLatin1String(kSources[random.bounded(4)])};
        if (random.bounded(5) == 0)
            r.sources.append(QLatin1String(kSources[random.bounded(4)]));
        r.infoHash = QStringLiteral("%1").arg(i, 40, 16, QLatin1Char('0'));
        results.append(r);
    }
    return results;
}

// What a provider's answer costs: the whole list replaced and arranged.
void BM_NewResults(benchmark::State &state)
{
    const QList<TorrentResult> results = manyResults();
    TorrentResultsModel model;
    model.setResolution(QStringLiteral("1080p"));
    model.setMaxSizeGB(10);
    for (auto _ : state) {
        model.setResults(results);
        benchmark::DoNotOptimize(model.rowCount());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_NewResults)->Unit(benchmark::kMillisecond);

// The same with the table sorted by Title: the collation ranks are built too.
void BM_NewResultsSortedByTitle(benchmark::State &state)
{
    const QList<TorrentResult> results = manyResults();
    TorrentResultsModel model;
    model.sortByColumn(TorrentResultsModel::TitleColumn);
    for (auto _ : state) {
        model.setResults(results);
        benchmark::DoNotOptimize(model.rowCount());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_NewResultsSortedByTitle)->Unit(benchmark::kMillisecond);

// A filter choice: rows filtered and sorted again from the derived facts.
void BM_FilterChange(benchmark::State &state)
{
    TorrentResultsModel model;
    model.setResults(manyResults());
    bool toggle = false;
    for (auto _ : state) {
        model.setResolution(toggle ? QStringLiteral("720p") : ResultsArrangement::kAny);
        toggle = !toggle;
        benchmark::DoNotOptimize(model.rowCount());
    }
}
BENCHMARK(BM_FilterChange)->Unit(benchmark::kMillisecond);

// Header clicks on Title: the slowest key, every row shown.
void BM_SortByTitle(benchmark::State &state)
{
    TorrentResultsModel model;
    model.setResults(manyResults());
    for (auto _ : state) {
        model.sortByColumn(TorrentResultsModel::TitleColumn);
        benchmark::DoNotOptimize(model.rowCount());
    }
}
BENCHMARK(BM_SortByTitle)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
