#include "providers/provider_registry.h"
#include "providers/search_aggregator.h"
#include "providers/torrent_providers.h"
#include "provider_test_support.h"
#include "storage/settings_store.h"
#include "support/test_http_server.h"
#include "test_fixtures.h"

#include <QCoro/QCoroSignal>
#include <gtest/gtest.h>

using namespace varmel;
using namespace varmel::test;

namespace {

using Kind = ProviderStatus::State::Kind;

// Opens once; every provider waiting on it then answers.
class Gate : public QObject {
    Q_OBJECT
public:
    void open()
    {
        m_open = true;
        emit opened();
    }
    bool isOpen() const { return m_open; }
signals:
    void opened();

private:
    bool m_open = false;
};

// A provider that answers only when its gate opens, with a canned list or error.
class GatedProvider : public TorrentSearchProvider {
public:
    GatedProvider(ProviderConfig config, QList<TorrentResult> results, std::exception_ptr error = {})
        : m_config(std::move(config)), m_results(std::move(results)), m_error(error)
    {
    }

    ProviderConfig config() const override { return m_config; }
    QCoro::Task<QList<TorrentResult>> search(QString query, CancelToken cancel) override
    {
        return answer(gate, query, cancel, m_results, m_error, queries, sawCancel);
    }

    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::shared_ptr<QStringList> queries = std::make_shared<QStringList>();
    std::shared_ptr<bool> sawCancel = std::make_shared<bool>(false);

private:
    static QCoro::Task<QList<TorrentResult>> answer(std::shared_ptr<Gate> gate, QString query, CancelToken cancel,
                                                    QList<TorrentResult> results, std::exception_ptr error,
                                                    std::shared_ptr<QStringList> queries,
                                                    std::shared_ptr<bool> sawCancel)
    {
        queries->append(query);
        if (!gate->isOpen())
            co_await qCoro(gate.get(), &Gate::opened);
        *sawCancel = isCancelled(cancel);
        if (error)
            std::rethrow_exception(error);
        co_return results;
    }

    ProviderConfig m_config;
    QList<TorrentResult> m_results;
    std::exception_ptr m_error;
};

TorrentResult result(const QString &id, std::optional<QString> hash, const QString &source)
{
    TorrentResult r;
    r.id = id;
    r.title = id;
    r.infoHash = hash;
    r.sources = {source};
    return r;
}

std::shared_ptr<GatedProvider> gated(const QString &name, ProviderKind kind, QList<TorrentResult> results,
                                     std::exception_ptr error = {})
{
    return std::make_shared<GatedProvider>(makeConfig(name, kind, QStringLiteral("https://%1.test").arg(name)),
                                           std::move(results), error);
}

const ProviderStatus *statusNamed(const SearchAggregator &aggregator, const QString &name)
{
    for (const ProviderStatus &status : aggregator.statuses()) {
        if (status.name == name)
            return &status;
    }
    return nullptr;
}

// --- merging ---------------------------------------------------------------------

TEST(MergeTest, SameTorrentFromTwoIndexesBecomesOneRow)
{
    TorrentResult first = result(QStringLiteral("a"), QStringLiteral("ABCDEF"), QStringLiteral("YTS"));
    first.seeders = 5;
    first.size = 100;
    TorrentResult second = result(QStringLiteral("b"), QStringLiteral("abcdef"), QStringLiteral("ApiBay"));
    second.seeders = 9;
    second.leechers = 2;
    second.size = 200;
    second.magnet = QUrl(QStringLiteral("magnet:?xt=urn:btih:abcdef"));
    second.sources = {QStringLiteral("YTS"), QStringLiteral("ApiBay")};
    const TorrentResult catalogue = result(QStringLiteral("archive:abcdef"), std::nullopt, QStringLiteral("archive.org"));
    const TorrentResult noHashOne = result(QStringLiteral("guid-1"), std::nullopt, QStringLiteral("Jackett"));
    TorrentResult noHashTwo = result(QStringLiteral("guid-1"), std::nullopt, QStringLiteral("Prowlarr"));
    noHashTwo.leechers = 4;

    const QList<TorrentResult> merged = SearchAggregator::merge({first, catalogue, second, noHashOne, noHashTwo});
    ASSERT_EQ(merged.size(), 3);
    EXPECT_EQ(merged[0].id, QStringLiteral("a"));
    EXPECT_EQ(merged[0].infoHash, QStringLiteral("ABCDEF"));
    EXPECT_EQ(merged[0].sources, (QStringList{QStringLiteral("ApiBay"), QStringLiteral("YTS")}));
    EXPECT_EQ(merged[0].seeders, 9);
    EXPECT_EQ(merged[0].leechers, 2);
    EXPECT_EQ(merged[0].size, 100);
    EXPECT_EQ(merged[0].magnet, second.magnet);
    EXPECT_EQ(merged[1], catalogue);
    EXPECT_EQ(merged[2].sources, (QStringList{QStringLiteral("Jackett"), QStringLiteral("Prowlarr")}));
    EXPECT_EQ(merged[2].leechers, 4);
    EXPECT_EQ(merged[2].seeders, std::nullopt);
}

TEST(MergeTest, SourcesSortByCodePoints)
{
    // U+FB01 comes before U+1D504, although its UTF-16 unit is the larger one.
    const QString ligature = QString::fromUtf8("\xEF\xAC\x81 index");
    const QString fraktur = QString::fromUtf8("\xF0\x9D\x94\x84 index");
    const QList<TorrentResult> merged = SearchAggregator::merge(
        {result(QStringLiteral("a"), QStringLiteral("h"), fraktur), result(QStringLiteral("b"), QStringLiteral("H"), ligature),
         result(QStringLiteral("c"), QStringLiteral("h"), QStringLiteral("Z"))});
    ASSERT_EQ(merged.size(), 1);
    EXPECT_EQ(merged[0].sources, (QStringList{QStringLiteral("Z"), ligature, fraktur}));
}

// --- searching -------------------------------------------------------------------

TEST(SearchAggregatorTest, ProviderDownWhileOthersSucceed)
{
    const auto yts = gated(QStringLiteral("YTS"), ProviderKind::yts, {},
                           std::make_exception_ptr(ProviderError::unreachable(
                               QStringLiteral("YTS"), QStringLiteral("yts.test"), QString())));
    const auto apibay = gated(QStringLiteral("ApiBay"), ProviderKind::apibay,
                              {result(QStringLiteral("h1"), QStringLiteral("h1"), QStringLiteral("ApiBay"))});
    SearchAggregator aggregator;
    QStringList events;
    QObject::connect(&aggregator, &SearchAggregator::statusesChanged, [&] {
        for (const ProviderStatus &status : aggregator.statuses()) {
            if (status.state.kind != Kind::pending && !events.contains(status.name))
                events.append(status.name);
        }
    });

    aggregator.search(QStringLiteral("  bunny \n"), {yts, apibay});
    EXPECT_TRUE(aggregator.isSearching());
    EXPECT_EQ(aggregator.lastQuery(), QStringLiteral("bunny"));
    ASSERT_EQ(aggregator.statuses().size(), 2);
    EXPECT_EQ(aggregator.statuses()[0].name, QStringLiteral("YTS"));
    EXPECT_EQ(aggregator.statuses()[0].state.kind, Kind::pending);

    // The second provider answers first: its result shows while the first is pending.
    ASSERT_TRUE(waitUntil([&] { return apibay->queries->size() == 1 && yts->queries->size() == 1; }));
    EXPECT_EQ(*apibay->queries, QStringList{QStringLiteral("bunny")});
    apibay->gate->open();
    ASSERT_TRUE(waitUntil([&] { return aggregator.results().size() == 1; }));
    EXPECT_EQ(statusNamed(aggregator, QStringLiteral("ApiBay"))->state, ProviderStatus::State::ok(1));
    EXPECT_EQ(statusNamed(aggregator, QStringLiteral("YTS"))->state.kind, Kind::pending);
    EXPECT_TRUE(aggregator.isSearching());

    yts->gate->open();
    ASSERT_TRUE(waitUntil([&] { return !aggregator.isSearching(); }));
    const ProviderStatus *down = statusNamed(aggregator, QStringLiteral("YTS"));
    ASSERT_NE(down, nullptr);
    EXPECT_EQ(down->state.kind, Kind::failed);
    EXPECT_TRUE(down->state.message.startsWith(QStringLiteral("YTS unreachable at yts.test")));
    EXPECT_TRUE(down->offersSettings());
    EXPECT_EQ(down->mend, SettingsMend::address);
    ASSERT_EQ(aggregator.results().size(), 1);
    EXPECT_EQ(aggregator.results()[0].id, QStringLiteral("h1"));
    EXPECT_EQ(events, (QStringList{QStringLiteral("ApiBay"), QStringLiteral("YTS")}));
}

TEST(SearchAggregatorTest, FailureMessages)
{
    using Failure = SearchAggregator::Failure;
    const auto failure = [](auto error) {
        return SearchAggregator::failure(QStringLiteral("Jackett"), std::make_exception_ptr(error));
    };
    EXPECT_EQ(failure(UrlError(UrlError::Code::timedOut)), (Failure{QStringLiteral("Timed out"), false}));
    EXPECT_EQ(failure(NetError::http(500)), (Failure{QStringLiteral("HTTP 500"), false}));
    // The indexer's own error names its index and is mended in its settings.
    EXPECT_EQ(failure(TorznabError{100, QStringLiteral("Invalid API Key")}),
              (Failure{QStringLiteral("Jackett: Invalid API Key"), true}));
    EXPECT_EQ(failure(ProviderError::notConfigured(QStringLiteral("X"))),
              (Failure{QStringLiteral("X has no address yet. Set one in Settings \u2192 Providers"), true}));
}

TEST(SearchAggregatorTest, AnIndexersOwnErrorNamesTheIndexAndOffersSettings)
{
    TestHttpServer server;
    ASSERT_TRUE(server.isListening());
    server.setRoute(QStringLiteral("/api"),
                    TestHttpServer::bytesReply(QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                                 "<error code=\"100\" description=\"Invalid API Key\"/>"),
                                               "application/xml", 400));
    const QString root = server.baseUrl().toString(QUrl::StripTrailingSlash) + QStringLiteral("/api");
    const auto torznab =
        std::make_shared<TorznabProvider>(makeConfig(QStringLiteral("My Jackett"), ProviderKind::torznab, root));
    SearchAggregator aggregator;
    aggregator.search(QStringLiteral("night"), {torznab});
    ASSERT_TRUE(waitUntil([&] { return !aggregator.isSearching(); }));
    ASSERT_EQ(aggregator.statuses().size(), 1);
    EXPECT_EQ(aggregator.statuses()[0].state,
              ProviderStatus::State::failed(QStringLiteral("My Jackett: Invalid API Key")));
    EXPECT_TRUE(aggregator.statuses()[0].offersSettings());
    EXPECT_EQ(aggregator.statuses()[0].mend, SettingsMend::apiKey);
}

// Where Settings mends each failure: a provider's own failure in its address
// and mirrors, an indexer's error in its key when it speaks of the account,
// else in the provider as a whole; the others not there at all. Exactly
// those offer Settings.
TEST(SearchAggregatorTest, FailuresSayWhereSettingsMendThem)
{
    const QString name = QStringLiteral("Jackett");
    const QString host = QStringLiteral("jackett.test");
    const struct {
        const char *name;
        std::exception_ptr error;
        SettingsMend mend;
    } cases[] = {
        {"no address", std::make_exception_ptr(ProviderError::notConfigured(name)), SettingsMend::address},
        {"unreachable", std::make_exception_ptr(ProviderError::unreachable(name, host, QStringLiteral("refused"))),
         SettingsMend::address},
        {"a web page", std::make_exception_ptr(ProviderError::webPage(name, host)), SettingsMend::address},
        {"not JSON", std::make_exception_ptr(ProviderError::notJSON(name, host)), SettingsMend::address},
        {"another format", std::make_exception_ptr(ProviderError::unexpectedFormat(name)), SettingsMend::address},
        {"wrong key", std::make_exception_ptr(TorznabError{100, QStringLiteral("Invalid API Key")}),
         SettingsMend::apiKey},
        {"account suspended", std::make_exception_ptr(TorznabError{101, QStringLiteral("Account suspended")}),
         SettingsMend::apiKey},
        {"last account code", std::make_exception_ptr(TorznabError{199, QStringLiteral("Account")}),
         SettingsMend::apiKey},
        {"missing parameter", std::make_exception_ptr(TorznabError{200, QStringLiteral("Missing parameter")}),
         SettingsMend::provider},
        {"request limit", std::make_exception_ptr(TorznabError{500, QStringLiteral("Request limit reached")}),
         SettingsMend::provider},
        {"below the account codes", std::make_exception_ptr(TorznabError{99, QStringLiteral("Odd")}),
         SettingsMend::provider},
        {"no code", std::make_exception_ptr(TorznabError{0, QStringLiteral("Indexer error")}),
         SettingsMend::provider},
        {"timed out", std::make_exception_ptr(UrlError(UrlError::Code::timedOut)), SettingsMend::none},
        {"HTTP status", std::make_exception_ptr(NetError::http(500)), SettingsMend::none},
        {"unreadable JSON", std::make_exception_ptr(JsonSyntaxError{QStringLiteral("bad")}), SettingsMend::none},
        {"unreadable XML", std::make_exception_ptr(XmlSyntaxError{QStringLiteral("bad")}), SettingsMend::none},
        {"cancelled", std::make_exception_ptr(CancellationError()), SettingsMend::none},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(settingsMend(c.error), c.mend) << c.name;
        EXPECT_EQ(SearchAggregator::failure(name, c.error).offersSettings, c.mend != SettingsMend::none) << c.name;
    }
    EXPECT_EQ(settingsMend(std::exception_ptr()), SettingsMend::none);
}

TEST(SearchAggregatorTest, ANewSearchSupersedesTheRunningOne)
{
    const auto slow = gated(QStringLiteral("Slow"), ProviderKind::yts,
                            {result(QStringLiteral("old"), QStringLiteral("old"), QStringLiteral("Slow"))});
    const auto fresh = gated(QStringLiteral("Fresh"), ProviderKind::apibay,
                             {result(QStringLiteral("new"), QStringLiteral("new"), QStringLiteral("Fresh"))});
    SearchAggregator aggregator;
    aggregator.search(QStringLiteral("first"), {slow});
    ASSERT_TRUE(waitUntil([&] { return slow->queries->size() == 1; }));

    aggregator.search(QStringLiteral("second"), {fresh});
    EXPECT_EQ(aggregator.lastQuery(), QStringLiteral("second"));
    ASSERT_EQ(aggregator.statuses().size(), 1);
    EXPECT_EQ(aggregator.statuses()[0].name, QStringLiteral("Fresh"));

    // The old provider answers late: nothing of it shows, and it was told to stop.
    int resultsChanges = 0;
    QObject::connect(&aggregator, &SearchAggregator::resultsChanged, [&] { ++resultsChanges; });
    slow->gate->open();
    QCoreApplication::processEvents();
    EXPECT_TRUE(*slow->sawCancel);
    EXPECT_EQ(resultsChanges, 0);
    EXPECT_TRUE(aggregator.isSearching());

    fresh->gate->open();
    ASSERT_TRUE(waitUntil([&] { return !aggregator.isSearching(); }));
    ASSERT_EQ(aggregator.results().size(), 1);
    EXPECT_EQ(aggregator.results()[0].id, QStringLiteral("new"));
    EXPECT_EQ(aggregator.statuses()[0].state, ProviderStatus::State::ok(1));
}

TEST(SearchAggregatorTest, ABlankQueryStartsNothing)
{
    const auto provider = gated(QStringLiteral("A"), ProviderKind::yts,
                                {result(QStringLiteral("x"), QStringLiteral("x"), QStringLiteral("A"))});
    provider->gate->open();
    SearchAggregator aggregator;
    aggregator.search(QStringLiteral("x"), {provider});
    ASSERT_TRUE(waitUntil([&] { return !aggregator.isSearching(); }));
    const QList<ProviderStatus> statuses = aggregator.statuses();

    aggregator.search(QStringLiteral(" \n\t"), {provider});
    EXPECT_FALSE(aggregator.isSearching());
    EXPECT_EQ(aggregator.lastQuery(), QStringLiteral("x"));
    EXPECT_EQ(aggregator.results().size(), 1);
    EXPECT_EQ(aggregator.statuses(), statuses);

    // Blank while a search runs: it stops, and what was pending says so.
    const auto pending = gated(QStringLiteral("B"), ProviderKind::apibay, {});
    aggregator.search(QStringLiteral("y"), {pending});
    aggregator.search(QString(), {pending});
    EXPECT_FALSE(aggregator.isSearching());
    EXPECT_EQ(aggregator.lastQuery(), QStringLiteral("y"));
    ASSERT_EQ(aggregator.statuses().size(), 1);
    EXPECT_EQ(aggregator.statuses()[0].state, ProviderStatus::State::failed(SearchAggregator::kStoppedMessage));
    pending->gate->open();
    QCoreApplication::processEvents();
    EXPECT_FALSE(aggregator.isSearching());
}

TEST(SearchAggregatorTest, NoProvidersEndsAtOnce)
{
    SearchAggregator aggregator;
    int searchingChanges = 0;
    QObject::connect(&aggregator, &SearchAggregator::isSearchingChanged, [&] { ++searchingChanges; });
    aggregator.search(QStringLiteral("x"), {});
    EXPECT_TRUE(aggregator.isSearching());
    EXPECT_TRUE(aggregator.statuses().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !aggregator.isSearching(); }));
    EXPECT_EQ(searchingChanges, 2);
}

TEST(SearchAggregatorTest, SlowCatalogueTimesOutWhileAnIndexAnswers)
{
    TestHttpServer server;
    ASSERT_TRUE(server.isListening());
    TestHttpServer::Reply silent;
    silent.neverAnswer = true;
    server.setRoute(QStringLiteral("/advancedsearch.php"), silent);
    server.setRoute(QStringLiteral("/q.php"), TestHttpServer::bytesReply(fixture("apibay_q.json"), "application/json"));
    const QString root = server.baseUrl().toString(QUrl::StripTrailingSlash);

    const auto catalogue = std::make_shared<ArchiveSearchProvider>(
        makeConfig(QStringLiteral("archive.org"), ProviderKind::archiveOrg, root),
        ArchiveOrgProvider(root, std::chrono::milliseconds(300)));
    const auto apibay =
        std::make_shared<ApiBayProvider>(makeConfig(QStringLiteral("ApiBay"), ProviderKind::apibay, root));
    SearchAggregator aggregator;
    aggregator.search(QStringLiteral("night"), {catalogue, apibay});
    ASSERT_TRUE(waitUntil([&] { return !aggregator.isSearching(); }));

    EXPECT_EQ(aggregator.statuses()[0].state, ProviderStatus::State::failed(QStringLiteral("Timed out")));
    EXPECT_FALSE(aggregator.statuses()[0].offersSettings());
    EXPECT_EQ(aggregator.statuses()[0].mend, SettingsMend::none);
    EXPECT_EQ(aggregator.statuses()[1].state, ProviderStatus::State::ok(3));
    EXPECT_EQ(aggregator.results().size(), 3);
}

TEST(ArchiveSearchProviderTest, CatalogueItemsBecomeResults)
{
    TestHttpServer server;
    server.setRoute(QStringLiteral("/advancedsearch.php"),
                    TestHttpServer::bytesReply(fixture("archive_search.json"), "application/json"));
    const QString root = server.baseUrl().toString(QUrl::StripTrailingSlash);
    ArchiveSearchProvider provider(makeConfig(QStringLiteral("archive.org"), ProviderKind::archiveOrg, root),
                                   ArchiveOrgProvider(root));
    const QList<TorrentResult> results = await(provider.search(QStringLiteral("night"), {}));
    ASSERT_EQ(results.size(), 4);
    const TorrentResult &night = results[0];
    EXPECT_EQ(night.id, QStringLiteral("archive:night_of_the_living_dead"));
    EXPECT_EQ(night.archiveID, QStringLiteral("night_of_the_living_dead"));
    EXPECT_EQ(night.sources, QStringList{QStringLiteral("archive.org")});
    EXPECT_EQ(night.year, QStringLiteral("1968"));
    EXPECT_EQ(night.license, QStringLiteral("http://creativecommons.org/publicdomain/mark/1.0/"));
    ASSERT_TRUE(night.pageURL.has_value());
    EXPECT_FALSE(night.infoHash || night.magnet || night.torrentURL || night.seeders || night.size || night.baseTitle);
    const QString query = server.requests().value(0).query;
    EXPECT_EQ(decodedValues(query, QStringLiteral("sort[]")), QStringList{QStringLiteral("downloads desc")});
    EXPECT_EQ(decodedValues(query, QStringLiteral("rows")), QStringList{QStringLiteral("30")});
    EXPECT_EQ(decodedValues(query, QStringLiteral("page")), QStringList{QStringLiteral("1")});
}

// --- registry --------------------------------------------------------------------

TEST(ProviderRegistryTest, EnabledProvidersAndEdits)
{
    SettingsStore settings;
    const ProviderConfig torznab = makeConfig(QStringLiteral("Jackett"), ProviderKind::torznab, QString());
    ProviderConfig disabled = makeConfig(QStringLiteral("Off"), ProviderKind::yts, QString());
    disabled.enabled = false;
    const ProviderConfig catalogue = makeConfig(QStringLiteral("archive.org"), ProviderKind::archiveOrg, QString());
    settings.setProviders({torznab, disabled, catalogue});

    ProviderRegistry registry(&settings);
    int changes = 0;
    QObject::connect(&registry, &ProviderRegistry::changed, [&] { ++changes; });
    QList<TorrentSearchProviderPtr> providers = registry.enabledProviders();
    ASSERT_EQ(providers.size(), 2);
    EXPECT_NE(dynamic_cast<TorznabProvider *>(providers[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<ArchiveSearchProvider *>(providers[1].get()), nullptr);
    EXPECT_EQ(providers[0]->config(), torznab);

    registry.setEnabled(disabled.id, true);
    providers = registry.enabledProviders();
    ASSERT_EQ(providers.size(), 3);
    EXPECT_NE(dynamic_cast<YTSProvider *>(providers[1].get()), nullptr);

    const QList<ProviderConfig> before = settings.providers();
    registry.setEnabled(QUuid::createUuid(), false);
    EXPECT_EQ(settings.providers(), before);
    EXPECT_EQ(changes, 2);

    registry.add(torznab); // same id twice: both kept
    EXPECT_EQ(settings.providers().size(), 4);
    registry.remove(torznab.id);
    EXPECT_EQ(settings.providers(), (QList<ProviderConfig>{{before[1], before[2]}}));
    EXPECT_EQ(changes, 4);

    // Stored at once: a fresh store reads the same list.
    SettingsStore reread;
    EXPECT_EQ(reread.providers(), settings.providers());
}

} // namespace

#include "search_aggregator_test.moc"
