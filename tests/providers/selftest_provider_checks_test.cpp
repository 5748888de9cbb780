// The provider checks of the built-in "--selftest" run, reproduced as unit tests:
// the same configurations, hosts and expectations, so the runner only has to wire them.
#include "providers/provider_search.h"
#include "providers/search_aggregator.h"
#include "provider_test_support.h"
#include "storage/user_defaults.h"
#include "support/test_http_server.h"
#include "test_fixtures.h"

#include <gtest/gtest.h>

using namespace varmel;
using namespace varmel::test;

namespace {

const QString kDeadHost = QStringLiteral("dead-host.invalid");
const QString kHtmlHost = QStringLiteral("html-mirror.test");
const QString kGoodHost = QStringLiteral("good-mirror.test");
const QString kUnresolvableHost = QStringLiteral("unresolvable.invalid");
const QString kFirstStubHost = QStringLiteral("stub-one.test");
const QString kSecondStubHost = QStringLiteral("stub-two.test");

ProviderConfig ytsConfig(const QString &base, const QStringList &mirrors)
{
    return makeConfig(QStringLiteral("YTS"), ProviderKind::yts, base, mirrors);
}

StubTransport selfTestStub()
{
    StubTransport stub;
    stub.answer(kHtmlHost, StubAnswer::page("<html><body>Checking your browser</body></html>"));
    stub.answer(kGoodHost, StubAnswer::json(fixture("selftest_yts.json")));
    return stub; // the dead host fails its name lookup
}

TEST(SelfTestFailover, DeadDnsAndHtmlMirrorFailOverToTheThirdMirror)
{
    const ProviderConfig c1 = ytsConfig(QStringLiteral("https://") + kDeadHost,
                                        {QStringLiteral("https://") + kHtmlHost, QStringLiteral("https://") + kGoodHost});
    removeUserDefault(ProviderClient::lastWorkingKey(c1.id));
    StubTransport stub = selfTestStub();

    const QList<TorrentResult> first = await(ProviderSearch::run(c1, QStringLiteral("bunny"), stub.transport()));
    EXPECT_EQ(first.size(), 2);
    EXPECT_EQ(stub.hosts(), (QStringList{kDeadHost, kHtmlHost, kGoodHost}));
    EXPECT_EQ(ProviderClient::lastWorking(c1.id), QStringLiteral("https://") + kGoodHost);

    stub.clear();
    const QList<TorrentResult> second = await(ProviderSearch::run(c1, QStringLiteral("bunny"), stub.transport()));
    EXPECT_EQ(stub.hosts(), QStringList{kGoodHost});
    ASSERT_FALSE(second.isEmpty());
    EXPECT_EQ(second.first().baseTitle, QStringLiteral("Big Buck Bunny (2008)"));
}

TEST(SelfTestFailover, HtmlInsteadOfJsonGivesTheFriendlyMessage)
{
    StubTransport stub = selfTestStub();
    try {
        await(ProviderSearch::run(ytsConfig(QStringLiteral("https://") + kHtmlHost, {}), QStringLiteral("x"),
                                  stub.transport()));
        ADD_FAILURE() << "HTML instead of JSON throws";
    } catch (const ProviderError &e) {
        EXPECT_TRUE(e.description().contains(QStringLiteral("Provider returned a web page instead of API data")));
    }
}

TEST(SelfTestFailover, UnreachableBannerText)
{
    StubTransport stub = selfTestStub();
    const QString dead = QStringLiteral("https://") + kDeadHost;
    try {
        await(ProviderSearch::run(ytsConfig(dead, {dead}), QStringLiteral("x"), stub.transport()));
        ADD_FAILURE() << "All mirrors dead throws";
    } catch (const ProviderError &e) {
        EXPECT_EQ(e.description(), QStringLiteral("YTS unreachable at ") + kDeadHost
                                       + QStringLiteral(". Check the address in Settings \u2192 Providers"));
    }
}

TEST(SelfTestFailover, RealNetworkRefusedAndDnsFailureFailOverToLiveMirror)
{
    // Like the self-test's tiny server: the fixture for any request.
    TestHttpServer server;
    ASSERT_TRUE(server.isListening()) << "Local HTTP server for provider tests";
    server.setFallback([](const TestHttpServer::Request &) {
        return TestHttpServer::bytesReply(fixture("selftest_yts.json"), "application/json");
    });
    const QString port = QString::number(server.port());
    const ProviderConfig c4 = ytsConfig(QStringLiteral("http://127.0.0.1:1"),
                                        {QStringLiteral("http://") + kUnresolvableHost,
                                         QStringLiteral("http://127.0.0.1:") + port});

    const QList<TorrentResult> results =
        await(ProviderSearch::run(c4, QStringLiteral("bunny"), ProviderClient::liveTransport()));
    EXPECT_EQ(results.size(), 2);

    const QList<MirrorHealth> rows = await(ProviderHealthChecker::check(c4, ProviderClient::liveTransport()));
    QStringList details;
    for (const MirrorHealth &row : rows)
        details << row.detail;
    const std::string detail = details.join(QStringLiteral(" | ")).toStdString();
    ASSERT_EQ(rows.size(), 3) << detail;
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const MirrorHealth &row) { return !row.reachable; }), 2)
        << detail;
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

// The canned provider of the self-test: one result "h1", or its error.
class StubProvider : public TorrentSearchProvider {
public:
    StubProvider(ProviderConfig config, std::optional<ProviderError> fail)
        : m_config(std::move(config)), m_fail(std::move(fail))
    {
    }
    ProviderConfig config() const override { return m_config; }
    QCoro::Task<QList<TorrentResult>> search(QString, CancelToken) override
    {
        return answer(m_config.name, m_fail);
    }

private:
    static QCoro::Task<QList<TorrentResult>> answer(QString source, std::optional<ProviderError> fail)
    {
        if (fail)
            throw *fail;
        TorrentResult result;
        result.id = QStringLiteral("h1");
        result.title = QStringLiteral("Good");
        result.size = 1;
        result.seeders = 3;
        result.leechers = 1;
        result.sources = {source};
        result.infoHash = QStringLiteral("h1");
        co_return QList<TorrentResult>{result};
    }

    ProviderConfig m_config;
    std::optional<ProviderError> m_fail;
};

TEST(SelfTestProviders, ProviderDownWhileOthersSucceed)
{
    const auto p1 = std::make_shared<StubProvider>(
        makeConfig(QStringLiteral("YTS"), ProviderKind::yts, QStringLiteral("https://") + kSecondStubHost),
        ProviderError::unreachable(QStringLiteral("YTS"), kSecondStubHost, QString()));
    const auto p2 = std::make_shared<StubProvider>(
        makeConfig(QStringLiteral("ApiBay"), ProviderKind::apibay, QStringLiteral("https://") + kFirstStubHost),
        std::nullopt);
    SearchAggregator aggregator;
    aggregator.search(QStringLiteral("x"), {p1, p2});
    ASSERT_TRUE(waitUntil([&] { return !aggregator.isSearching(); }));

    QString message;
    bool offersSettings = false;
    for (const ProviderStatus &status : aggregator.statuses()) {
        if (status.name == QStringLiteral("YTS")) {
            if (status.state.kind == ProviderStatus::State::Kind::failed)
                message = status.state.message;
            offersSettings = status.offersSettings;
            break;
        }
    }
    EXPECT_EQ(aggregator.results().size(), 1) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("YTS unreachable at ") + kSecondStubHost)) << message.toStdString();
    EXPECT_TRUE(offersSettings);
}

} // namespace
