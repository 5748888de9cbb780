// The provider checks of the built-in "--selftest" run, reproduced as unit tests
// on the self-test's own fixtures: the same configurations, hosts, stubs and
// expectations, so the runner only has to wire them.
#include "providers/provider_search.h"
#include "providers/search_aggregator.h"
#include "provider_test_support.h"
#include "selftest/provider_fixtures.h"
#include "storage/user_defaults.h"
#include "support/test_http_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace varmel;
using namespace varmel::test;
using namespace varmel::SelfTests;

namespace {

// The primary fails DNS, the first fallback answers HTML and only the third mirror gives JSON. The
// first run must walk all three in that order and remember the third, and the second run must go
// straight to it.
TEST(SelfTestFailover, DeadDnsAndHtmlMirrorFailOverToTheThirdMirror)
{
    const ProviderConfig c1 = ytsConfig(QStringLiteral("https://") + kDeadHost,
                                        {QStringLiteral("https://") + kHtmlHost, QStringLiteral("https://") + kGoodHost});
    // Forgets any remembered mirror so the first run starts from the configured primary and not
    // from one left by an earlier test.
    removeUserDefault(ProviderClient::lastWorkingKey(c1.id));
    // The log is shared with the stub transport, which appends each host it is asked for, in
    // order.
    const auto log = std::make_shared<Log>();

    const QList<TorrentResult> first = await(ProviderSearch::run(c1, QStringLiteral("bunny"), stubTransport(log)));
    EXPECT_EQ(first.size(), 2);
    EXPECT_EQ(log->items(), (QStringList{kDeadHost, kHtmlHost, kGoodHost}));
    EXPECT_EQ(ProviderClient::lastWorking(c1.id), QStringLiteral("https://") + kGoodHost);

    // Emptying the log keeps only the second run's requests, so the next check proves the
    // remembered mirror is tried first and alone.
    log->clear();
    const QList<TorrentResult> second = await(ProviderSearch::run(c1, QStringLiteral("bunny"), stubTransport(log)));
    EXPECT_EQ(log->items(), QStringList{kGoodHost});
    ASSERT_FALSE(second.isEmpty());
    // The title shows the results were parsed from the good host's JSON and not merely returned.
    EXPECT_EQ(second.first().baseTitle, QStringLiteral("Big Buck Bunny (2008)"));
}

// With no fallbacks the HTML host is the only mirror tried, so the run must throw a ProviderError
// carrying the friendly wording.
TEST(SelfTestFailover, HtmlInsteadOfJsonGivesTheFriendlyMessage)
{
    try {
        await(ProviderSearch::run(ytsConfig(QStringLiteral("https://") + kHtmlHost, {}), QStringLiteral("x"),
                                  stubTransport(std::make_shared<Log>())));
        // Reached only if the run returned instead of throwing.
        ADD_FAILURE() << "HTML instead of JSON throws";
    } catch (const ProviderError &e) {
        EXPECT_TRUE(e.description().contains(QStringLiteral("Provider returned a web page instead of API data")));
    }
}

// The dead host is both primary and only fallback, so every mirror fails; the exact text names the
// bare host, without its scheme, and points to Settings.
TEST(SelfTestFailover, UnreachableBannerText)
{
    const QString dead = QStringLiteral("https://") + kDeadHost;
    try {
        await(ProviderSearch::run(ytsConfig(dead, {dead}), QStringLiteral("x"),
                                  stubTransport(std::make_shared<Log>())));
        ADD_FAILURE() << "All mirrors dead throws";
    } catch (const ProviderError &e) {
        EXPECT_EQ(e.description(), QStringLiteral("YTS unreachable at ") + kDeadHost
                                       + QStringLiteral(". Check the address in Settings \u2192 Providers"));
    }
}

// Uses the live transport on real sockets: loopback port 1 is expected to refuse, the unresolvable
// host fails DNS, and the local server answers.
TEST(SelfTestFailover, RealNetworkRefusedAndDnsFailureFailOverToLiveMirror)
{
    // Like the self-test's tiny server: the fixture for any request.
    TestHttpServer server;
    ASSERT_TRUE(server.isListening()) << "Local HTTP server for provider tests";
    // Any path gets the same fixture JSON, whatever path the search or health check asks for.
    server.setFallback([](const TestHttpServer::Request &) {
        return TestHttpServer::bytesReply(ytsJSON(), "application/json");
    });
    const QString port = QString::number(server.port());
    const ProviderConfig c4 = ytsConfig(QStringLiteral("http://127.0.0.1:1"),
                                        {QStringLiteral("http://") + kUnresolvableHost,
                                         QStringLiteral("http://127.0.0.1:") + port});

    const QList<TorrentResult> results =
        await(ProviderSearch::run(c4, QStringLiteral("bunny"), ProviderClient::liveTransport()));
    EXPECT_EQ(results.size(), 2);

    // The health check gives one row per mirror; the details are joined so a failed assertion
    // prints how each mirror was judged.
    const QList<MirrorHealth> rows = await(ProviderHealthChecker::check(c4, ProviderClient::liveTransport()));
    QStringList details;
    for (const MirrorHealth &row : rows)
        details << row.detail;
    const std::string detail = details.join(QStringLiteral(" | ")).toStdString();
    ASSERT_EQ(rows.size(), 3) << detail;
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const MirrorHealth &row) { return !row.reachable; }), 2)
        << detail;
    // The live row is found by its port, because it shares the loopback address with the refused
    // mirror.
    const auto live = std::find_if(rows.begin(), rows.end(), [&](const MirrorHealth &row) {
        return row.url.endsWith(QLatin1Char(':') + port);
    });
    ASSERT_NE(live, rows.end()) << detail;
    EXPECT_TRUE(live->reachable);
    EXPECT_TRUE(live->millis.has_value());
    EXPECT_TRUE(live->formatOK);
    // The live server was remembered, so it leads the rows.
    EXPECT_EQ(live, rows.begin());
}

TEST(SelfTestProviders, ProviderDownWhileOthersSucceed)
{
    // The second constructor argument is the error the stub raises; p2 gets nullopt and succeeds.
    const auto p1 = std::make_shared<StubProvider>(
        makeConfig(QStringLiteral("YTS"), ProviderKind::yts, QStringLiteral("https://") + kSecondStubHost),
        ProviderError::unreachable(QStringLiteral("YTS"), kSecondStubHost, QString()));
    const auto p2 = std::make_shared<StubProvider>(
        makeConfig(QStringLiteral("ApiBay"), ProviderKind::apibay, QStringLiteral("https://") + kFirstStubHost),
        std::nullopt);
    SearchAggregator aggregator;
    aggregator.search(QStringLiteral("x"), {p1, p2});
    // The search runs asynchronously; the assert stops the test if waitUntil gives up before it
    // ends.
    ASSERT_TRUE(waitUntil([&] { return !aggregator.isSearching(); }));

    QString message;
    bool offersSettings = false;
    // The message stays empty unless the YTS row is in the failed state, so the contains check
    // below also proves that state.
    for (const ProviderStatus &status : aggregator.statuses()) {
        if (status.name == QStringLiteral("YTS")) {
            if (status.state.kind == ProviderStatus::State::Kind::failed)
                message = status.state.message;
            offersSettings = status.offersSettings();
            break;
        }
    }
    // The YTS message is printed so a wrong count shows why that provider failed.
    EXPECT_EQ(aggregator.results().size(), 1) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("YTS unreachable at ") + kSecondStubHost)) << message.toStdString();
    EXPECT_TRUE(offersSettings);
}

} // namespace
