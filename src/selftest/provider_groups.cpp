/*
 * Runs the two provider groups. failover searches YTS configs through a stub transport to check
 * mirror order, the remembered working mirror and the error texts. It then searches through the
 * live transport against a TinyHTTP server on loopback and checks the per-mirror health rows.
 * providerDownOthersSucceed gives a SearchAggregator one stub provider that fails as unreachable
 * and one that succeeds, polls until it stops searching, then checks that the good result, the
 * failure message and the Settings shortcut all show.
 */
#include "providers/provider_search.h"
#include "providers/search_aggregator.h"
#include "selftest/groups.h"
#include "selftest/provider_fixtures.h"
#include "selftest/tiny_http.h"
#include "storage/user_defaults.h"

#include <QCoro/QCoroTimer>

#include <algorithm>

namespace varmel::SelfTests {

namespace {

const QString kHttps = QStringLiteral("https://");
const QString kHttp = QStringLiteral("http://");

// The provider-down group looks at the aggregator this often, this far apart.
constexpr int kAggregatorPolls = 50;
// Up to 50 polls 100 ms apart, about 5 s, within kProviderStepLimit.
constexpr std::chrono::milliseconds kPollInterval{100};

// E.g. "[dead-host.invalid, html-mirror.test]".
QString listText(const QStringList &items)
{
    return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Only meaningful inside a catch handler, where current_exception holds the error being handled.
QString currentErrorText()
{
    return errorDescription(std::current_exception());
}

// Searches `config` and reports the checks of a search that should succeed,
// or one failing line under `failName`. Returns whether it came back.
QCoro::Task<std::optional<QList<TorrentResult>>> searchOrFail(Report &report, ProviderConfig config, QString query,
                                                              ProviderTransport transport, QString failName)
{
    // Any exception becomes one failed line with its text; the nullopt then tells the caller to
    // skip the checks that need results.
    try {
        co_return co_await ProviderSearch::run(config, query, transport);
    } catch (...) {
        report.check(false, failName, currentErrorText());
    }
    co_return std::nullopt;
}

// Searches `config`, which must fail with a ProviderError, and gives its
// text; any other outcome is reported under one of the two names.
QCoro::Task<std::optional<QString>> providerErrorText(Report &report, ProviderConfig config,
                                                      ProviderTransport transport, QString noThrowName,
                                                      QString otherErrorName)
{
    // There are three outcomes. No throw and any non-provider error are each reported as failures
    // and give nullopt; only a ProviderError returns its text, for the caller to check.
    try {
        co_await ProviderSearch::run(config, QStringLiteral("x"), transport);
        report.check(false, noThrowName);
    } catch (const ProviderError &error) {
        co_return error.description();
    } catch (...) {
        report.check(false, otherErrorName, currentErrorText());
    }
    co_return std::nullopt;
}

// The base URL fails its lookup, the first mirror returns the HTML challenge and the second the
// JSON. The first search should therefore log all three hosts in that order and end on the good
// one.
ProviderConfig deadHtmlGoodConfig()
{
    return ytsConfig(kHttps + kDeadHost, {kHttps + kHtmlHost, kHttps + kGoodHost});
}

ProviderConfig htmlOnlyConfig()
{
    return ytsConfig(kHttps + kHtmlHost, {});
}

// The same dead host serves as base and mirror, so every attempt fails and the expected message
// names that host once.
ProviderConfig deadTwiceConfig()
{
    return ytsConfig(kHttps + kDeadHost, {kHttps + kDeadHost});
}

// Port 1 on loopback is expected to refuse and the .invalid mirror to fail its lookup, leaving the
// TinyHTTP port as the only live mirror.
ProviderConfig liveConfig(const QString &port)
{
    return ytsConfig(QStringLiteral("http://127.0.0.1:1"),
                     {kHttp + kUnresolvableHost, QStringLiteral("http://127.0.0.1:") + port});
}

void checkFirstSearch(Report &report, const QList<TorrentResult> &results, const Log &log, const ProviderConfig &c1)
{
    // The fixture holds two torrents, so two results means the good mirror's JSON was parsed.
    report.check(results.size() == 2, QStringLiteral("Failover: dead DNS + HTML mirror → third mirror parsed"),
                 QString::number(results.size()) + QStringLiteral(" results"));
    report.check(log.items() == QStringList{kDeadHost, kHtmlHost, kGoodHost}, QStringLiteral("Failover: tried in order"),
                 listText(log.items()));
    // The remembered mirror must be the good host's full https URL, which the second search then
    // tries first.
    report.check(ProviderClient::lastWorking(c1.id) == kHttps + kGoodHost,
                 QStringLiteral("Failover: last working remembered"));
}

void checkSecondSearch(Report &report, const QList<TorrentResult> &results, const Log &log)
{
    // The log was cleared before this search, so it must hold the good host alone, with no retry
    // of the dead or HTML hosts.
    report.check(log.items() == QStringList{kGoodHost}, QStringLiteral("Failover: remembered mirror tried first"),
                 listText(log.items()));
    // Both variants, not only the first, must carry the film's title.
    const bool shared = results.size() >= 2 && std::all_of(results.begin(), results.end(), [](const TorrentResult &r) {
        return r.baseTitle == QStringLiteral("Big Buck Bunny (2008)");
    });
    report.check(shared, QStringLiteral("YTS variants share a base title"));
}

void checkWebPageText(Report &report, const QString &description)
{
    // Only a substring is required, so extra wording around the message still passes.
    report.check(description.contains(QStringLiteral("Provider returned a web page instead of API data")),
                 QStringLiteral("HTML instead of JSON → friendly message"), description);
}

void checkUnreachableText(Report &report, const QString &description)
{
    report.check(description
                     == QStringLiteral("YTS unreachable at ") + kDeadHost
                         + QStringLiteral(". Check the address in Settings → Providers"),
                 QStringLiteral("Unreachable banner text"), description);
}

void checkMirrorRows(Report &report, const QList<MirrorHealth> &rows, const QString &port)
{
    QStringList details;
    for (const MirrorHealth &row : rows)
        details.append(row.detail);
    const auto live = std::find_if(rows.begin(), rows.end(),
                                   [&](const MirrorHealth &row) { return row.url.endsWith(QLatin1Char(':') + port); });
    const auto unreachable = std::count_if(rows.begin(), rows.end(), [](const MirrorHealth &row) { return !row.reachable; });
    // Passes only with three rows (base and two mirrors), exactly two unreachable, and the row
    // ending in ":port" reachable, timed and with a valid format.
    const bool ok = rows.size() == 3 && unreachable == 2 && live != rows.end() && live->reachable
        && live->millis.has_value() && live->formatOK;
    report.check(ok, QStringLiteral("Test Connection reports per-mirror reachability, time and format"),
                 details.join(QStringLiteral(" | ")));
}

QCoro::Task<> realNetworkChecks(Report &report, quint16 port)
{
    const QString portText = QString::number(port);
    const ProviderConfig c4 = liveConfig(portText);
    // Uses the live transport, so this search makes real connections and name lookups.
    const std::optional<QList<TorrentResult>> results = co_await searchOrFail(
        report, c4, QStringLiteral("bunny"), ProviderClient::liveTransport(), QStringLiteral("Real network failover"));
    if (results) {
        report.check(results->size() == 2,
                     QStringLiteral("Real network: refused + DNS failure fail over to live mirror (http loopback)"),
                     QString::number(results->size()));
    }
    report.step(QStringLiteral("Test Connection reports per-mirror reachability, time and format"), kProviderStepLimit);
    const QList<MirrorHealth> rows = co_await ProviderHealthChecker::check(c4, ProviderClient::liveTransport());
    checkMirrorRows(report, rows, portText);
}

} // namespace

QCoro::Task<> failover(Report &report)
{
    report.step(QStringLiteral("Failover"), kProviderStepLimit);
    const ProviderConfig c1 = deadHtmlGoodConfig();
    // Clears any remembered mirror for this id, so the first search starts from the base URL as
    // checkFirstSearch expects.
    removeUserDefault(ProviderClient::lastWorkingKey(c1.id));
    const auto log = std::make_shared<Log>();
    const ProviderTransport stub = stubTransport(log);

    const std::optional<QList<TorrentResult>> first =
        co_await searchOrFail(report, c1, QStringLiteral("bunny"), stub, QStringLiteral("Failover"));
    if (first) {
        checkFirstSearch(report, *first, *log, c1);
        // Clearing between searches leaves only the second search's hosts for checkSecondSearch.
        log->clear();
        const std::optional<QList<TorrentResult>> second =
            co_await searchOrFail(report, c1, QStringLiteral("bunny"), stub, QStringLiteral("Failover"));
        if (second)
            checkSecondSearch(report, *second, *log);
    }

    const std::optional<QString> webPage =
        co_await providerErrorText(report, htmlOnlyConfig(), stub, QStringLiteral("HTML instead of JSON throws"),
                                   QStringLiteral("HTML instead of JSON"));
    if (webPage)
        checkWebPageText(report, *webPage);

    const std::optional<QString> unreachable = co_await providerErrorText(
        report, deadTwiceConfig(), stub, QStringLiteral("All mirrors dead throws"), QStringLiteral("Unreachable"));
    if (unreachable)
        checkUnreachableText(report, *unreachable);

    report.step(QStringLiteral("Local HTTP server for provider tests"), kProviderStepLimit);
    // The local server answers with the same YTS fixture, so the live search should also give two
    // results.
    TinyHTTP server(ytsJSON());
    const std::optional<quint16> port = server.start();
    if (!port) {
        report.check(false, QStringLiteral("Local HTTP server for provider tests"));
        co_return;
    }
    report.step(QStringLiteral("Real network failover"), kProviderStepLimit);
    co_await realNetworkChecks(report, *port);
    server.stop();
}

QCoro::Task<> providerDownOthersSucceed(Report &report)
{
    const QString name = QStringLiteral("Provider down while others succeed (results kept, banner + Settings shortcut)");
    report.step(name, kProviderStepLimit);

    // The failing provider keeps the YTS name from ytsConfig, which the status lookup below
    // searches for. The other is renamed ApiBay so the two statuses differ.
    ProviderConfig down = ytsConfig(kHttps + kSecondStubHost, {});
    ProviderConfig up = ytsConfig(kHttps + kFirstStubHost, {});
    up.name = QStringLiteral("ApiBay");
    up.kind = ProviderKind::apibay;
    const auto p1 = std::make_shared<StubProvider>(
        down, ProviderError::unreachable(QStringLiteral("YTS"), kSecondStubHost, QString()));
    const auto p2 = std::make_shared<StubProvider>(up, std::nullopt);

    SearchAggregator aggregator;
    // The loop below waits while isSearching() holds, for up to 50 polls. If the search has not
    // ended by then, the checks run on whatever state the aggregator has.
    aggregator.search(QStringLiteral("x"), {p1, p2});
    for (int poll = 0; poll < kAggregatorPolls && aggregator.isSearching(); ++poll)
        co_await QCoro::sleepFor(kPollInterval);

    QString message;
    bool offersSettings = false;
    const auto status = std::find_if(aggregator.statuses().begin(), aggregator.statuses().end(),
                                     [](const ProviderStatus &s) { return s.name == QStringLiteral("YTS"); });
    // If no YTS status exists, message stays empty and offersSettings stays false, so the check
    // fails.
    if (status != aggregator.statuses().end()) {
        if (status->state.kind == ProviderStatus::State::Kind::failed)
            message = status->state.message;
        offersSettings = status->offersSettings();
    }
    // One result means the ApiBay stub's single h1 result was kept despite the YTS failure.
    report.check(aggregator.results().size() == 1
                     && message.contains(QStringLiteral("YTS unreachable at ") + kSecondStubHost) && offersSettings,
                 name, message);
}

} // namespace varmel::SelfTests
