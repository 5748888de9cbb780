/*
 * Tests ProviderSearch, ProviderHealthChecker and SearchAggregator, first against a stub transport
 * and then against TestHttpServer on 127.0.0.1. providerRequest turns a kind, a query and an API
 * key into a path, query items and an expected format. run walks the candidates with that request
 * and parses the answer by kind. check probes the same candidates one row at a time and stores
 * nothing. The live tests follow error texts through three outlets, the search error, the health
 * row and the aggregator's status message, and check that an indexer's words arrive cut to length
 * and with the API key hidden.
 */
#include "providers/provider_search.h"
#include "providers/api_key_text.h"
#include "providers/shown_text.h"
#include "providers/search_aggregator.h"
#include "providers/torrent_providers.h"
#include "provider_test_support.h"
#include "test_fixtures.h"
#include "support/test_http_server.h"

#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace varmel;
using namespace varmel::test;

namespace {

// --- the request table -------------------------------------------------------------

TEST(RequestTableTest, PathsItemsAndFormats)
{
    // The catalogue kind has no request of its own, so it gets nullopt.
    EXPECT_FALSE(providerRequest(ProviderKind::archiveOrg, QStringLiteral("x"), {}).has_value());

    const auto apibay = providerRequest(ProviderKind::apibay, QStringLiteral("big buck"), QStringLiteral("K"));
    ASSERT_TRUE(apibay);
    EXPECT_EQ(apibay->path, QStringLiteral("/q.php"));
    // ApiBay's items leave the key out even when one is given, and the space in the query is sent
    // as %20.
    EXPECT_EQ(encodeQueryItems(apibay->items), QStringLiteral("q=big%20buck&cat=200"));
    EXPECT_EQ(apibay->expect, ExpectedFormat::json);

    const auto yts = providerRequest(ProviderKind::yts, QStringLiteral("bunny"), {});
    ASSERT_TRUE(yts);
    EXPECT_EQ(yts->path, QStringLiteral("/api/v2/list_movies.json"));
    EXPECT_EQ(encodeQueryItems(yts->items), QStringLiteral("query_term=bunny&limit=30"));

    const auto torznab = providerRequest(ProviderKind::torznab, QStringLiteral("x"), {});
    ASSERT_TRUE(torznab);
    // Torznab adds no path: the configured address's own path is used, with the query items after
    // it.
    EXPECT_EQ(torznab->path, QString());
    EXPECT_EQ(encodeQueryItems(torznab->items), QStringLiteral("t=search&q=x"));
    EXPECT_EQ(torznab->expect, ExpectedFormat::xml);
    // The key is appended as apikey only when one is given.
    const auto keyed = providerRequest(ProviderKind::torznab, QStringLiteral("x"), QStringLiteral("K"));
    EXPECT_EQ(encodeQueryItems(keyed->items), QStringLiteral("t=search&q=x&apikey=K"));
}

TEST(ProviderSearchTest, CatalogueKindSendsNothing)
{
    StubTransport stub;
    const ProviderConfig catalogue =
        makeConfig(QStringLiteral("archive.org"), ProviderKind::archiveOrg, QStringLiteral("https://archive.test"));
    // An archiveOrg config gets no results from run and one fixed row from check, and neither call
    // asks the stub.
    EXPECT_TRUE(await(ProviderSearch::run(catalogue, QStringLiteral("x"), stub.transport())).isEmpty());
    const QList<MirrorHealth> rows = await(ProviderHealthChecker::check(catalogue, stub.transport()));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0], (MirrorHealth{QStringLiteral("Built-in catalog"), true, std::nullopt, true,
                                     QStringLiteral("archive.org catalog uses a fixed built-in host")}));
    EXPECT_TRUE(stub.hosts().isEmpty());
}

struct FormatCase {
    const char *name;
    ProviderKind kind;
    StubAnswer answer;
};

class UnexpectedFormatTest : public ::testing::TestWithParam<FormatCase> {};

// Each body parses as the wrong shape: an object where ApiBay expects a list, cut-off JSON, or a
// YTS answer without data. The reader's failure becomes unexpectedFormat, naming the config's
// name.
TEST_P(UnexpectedFormatTest, UnreadableAnswersNameTheProvider)
{
    const FormatCase c = GetParam();
    StubTransport stub;
    stub.answer(QStringLiteral("a.test"), c.answer);
    const ProviderConfig config = makeConfig(QStringLiteral("ApiBay"), c.kind, QStringLiteral("https://a.test"));
    try {
        await(ProviderSearch::run(config, QStringLiteral("x"), stub.transport()));
        ADD_FAILURE() << c.name;
    } catch (const ProviderError &e) {
        EXPECT_EQ(e.description(), QStringLiteral("ApiBay answered, but not in the expected API format. Check the "
                                                  "provider type and address in Settings \u2192 Providers"))
            << c.name;
    }
    // The address answered, so it is remembered even though the answer was unreadable.
    EXPECT_EQ(ProviderClient::lastWorking(config.id), QStringLiteral("https://a.test"));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, UnexpectedFormatTest,
    ::testing::Values(FormatCase{"object for a list", ProviderKind::apibay, StubAnswer::json("{\"rows\":[]}")},
                      FormatCase{"broken JSON", ProviderKind::apibay, StubAnswer::json("{\"rows\": [")},
                      FormatCase{"YTS without data", ProviderKind::yts, StubAnswer::json("{\"status\":\"error\"}")}),
                         varmel::test::caseName<FormatCase>);

TEST(ProviderSearchTest, IndexerErrorReachesTheUserWithItsOwnWords)
{
    StubTransport stub;
    // The error document comes from StubAnswer::xml with no status given, and XML is expected, so
    // the attempt succeeds. The Torznab reader then throws TorznabError, which run lets through as
    // it is instead of turning it into a ProviderError.
    stub.answer(QStringLiteral("jackett.test"), StubAnswer::xml(fixture("torznab_error.xml")));
    const ProviderConfig config =
        makeConfig(QStringLiteral("Jackett"), ProviderKind::torznab, QStringLiteral("https://jackett.test/api"));
    try {
        await(ProviderSearch::run(config, QStringLiteral("x"), stub.transport()));
        ADD_FAILURE();
    } catch (const TorznabError &e) {
        EXPECT_EQ(e.description, QStringLiteral("Invalid API Key"));
        EXPECT_EQ(errorDescription(std::current_exception()), QStringLiteral("Invalid API Key"));
    }
}

// Large answers are read on the thread pool; what comes back is what the
// reader gives, failures included.
TEST(ProviderSearchTest, ReadingInTheBackgroundGivesTheReadersResults)
{
    // Builds an RSS body of 2000 items. Parsing the same bytes directly must give an equal list in
    // the same order.
    QByteArray xml = "<rss><channel>";
    for (int i = 0; i < 2000; ++i)
        xml += "<item><title>Film " + QByteArray::number(i) + "</title><guid>g" + QByteArray::number(i)
            + "</guid><enclosure url=\"http://127.0.0.1/dl/" + QByteArray::number(i) + "\" length=\"9\"/></item>";
    xml += "</channel></rss>";
    const QString source = QStringLiteral("Jackett");
    const QList<TorrentResult> background =
        await(ProviderSearch::parseInBackground(ProviderKind::torznab, xml, source));
    EXPECT_EQ(background.size(), 2000);
    EXPECT_EQ(background, ProviderSearch::parse(ProviderKind::torznab, xml, source));

    // Errors thrown on the pool reach the awaiting code with their own types.
    EXPECT_THROW(await(ProviderSearch::parseInBackground(ProviderKind::torznab, fixture("torznab_error.xml"), source)),
                 TorznabError);
    EXPECT_THROW(await(ProviderSearch::parseInBackground(ProviderKind::torznab, "<rss><item>", source)),
                 XmlSyntaxError);
    // An object where ApiBay expects a list fails as NetError.
    EXPECT_THROW(await(ProviderSearch::parseInBackground(ProviderKind::apibay, "{\"a\":1}", source)), NetError);
}

TEST(ProviderSearchTest, ResultsComeBackUncut)
{
    QByteArray rows = "[";
    for (int i = 0; i < 40; ++i) {
        // Forty rows. Each info_hash is i+1 padded on the left with 'a' to 40 characters, so row 0
        // gets 39 'a's then "1", and no two hashes match.
        rows += (i ? "," : "") + QByteArray("{\"name\":\"r") + QByteArray::number(i)
            + "\",\"info_hash\":\"" + QByteArray::number(i + 1).rightJustified(40, 'a') + "\",\"seeders\":\"1\"}";
    }
    rows += "]";
    StubTransport stub;
    stub.answer(QStringLiteral("a.test"), StubAnswer::json(rows));
    const ProviderConfig config = makeConfig(QStringLiteral("ApiBay"), ProviderKind::apibay, QStringLiteral("https://a.test"));
    // All 40 rows come back, none trimmed.
    EXPECT_EQ(await(ProviderSearch::run(config, QStringLiteral("x"), stub.transport())).size(), 40);
}

TEST(HealthCheckTest, NoUsableAddress)
{
    StubTransport stub;
    // Builds a config with only a base address and returns the single health row check gives for
    // it.
    const auto row = [&](const QString &base) {
        const QList<MirrorHealth> rows = await(ProviderHealthChecker::check(
            makeConfig(QStringLiteral("YTS"), ProviderKind::yts, base), stub.transport()));
        EXPECT_EQ(rows.size(), 1);
        return rows.value(0);
    };
    // An empty base is shown as "(no address)", marked neither reachable nor format OK, and has no
    // time.
    EXPECT_EQ(row(QString()),
              (MirrorHealth{QStringLiteral("(no address)"), false, std::nullopt, false,
                            QStringLiteral("Not a valid http(s) address")}));
    // A blank base keeps its text as typed in the row.
    EXPECT_EQ(row(QStringLiteral("   ")).url, QStringLiteral("   "));
    EXPECT_TRUE(stub.hosts().isEmpty());
}

// --- against real sockets on 127.0.0.1 ---------------------------------------------

class LiveProviderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // All routes end in the YTS path under different prefixes, so each prefix acts as a
        // separate mirror on one server. good gives the fixture, page gives the challenge with
        // 503, missing gives a 404, and silent never replies.
        ASSERT_TRUE(server.isListening());
        server.setRoute(QStringLiteral("/good/api/v2/list_movies.json"),
                        TestHttpServer::bytesReply(fixture("yts_list_movies.json"), "application/json"));
        server.setRoute(QStringLiteral("/page/api/v2/list_movies.json"),
                        TestHttpServer::bytesReply(fixture("challenge.html"), "text/html; charset=UTF-8", 503));
        server.setRoute(QStringLiteral("/missing/api/v2/list_movies.json"),
                        TestHttpServer::bytesReply("{\"status\":\"error\"}", "application/json", 404));
        TestHttpServer::Reply silent;
        silent.neverAnswer = true;
        server.setRoute(QStringLiteral("/silent/api/v2/list_movies.json"), silent);
    }

    // Builds the full server URL for a path prefix, used as a mirror address.
    QString address(const char *path) const { return server.url(QString::fromLatin1(path)).toString(); }

    TestHttpServer server;
};

TEST_F(LiveProviderTest, RefusedAndUnresolvableMirrorsFailOverToTheLiveOne)
{
    // refusedPort() supplies the port for an address that refuses connections, and mirror.invalid
    // does not resolve. Neither reaches the server, so it records only two requests.
    const QString refused = QStringLiteral("http://127.0.0.1:%1").arg(refusedPort());
    const QString unresolvable = QStringLiteral("http://mirror.invalid");
    const ProviderConfig config = makeConfig(QStringLiteral("YTS"), ProviderKind::yts, refused,
                                             {unresolvable, address("/page"), address("/good")});

    const QList<TorrentResult> results =
        await(ProviderSearch::run(config, QStringLiteral("bunny"), ProviderClient::liveTransport()));
    EXPECT_EQ(results.size(), 4);
    EXPECT_EQ(ProviderClient::lastWorking(config.id), address("/good"));
    ASSERT_EQ(server.requests().size(), 2); // the web page, then the good mirror
    EXPECT_EQ(server.requests()[0].path, QStringLiteral("/page/api/v2/list_movies.json"));
    EXPECT_EQ(server.requests()[1].path, QStringLiteral("/good/api/v2/list_movies.json"));
    EXPECT_EQ(server.requests()[1].query, QStringLiteral("query_term=bunny&limit=30"));
    // The live transport sends a fixed User-Agent header.
    EXPECT_EQ(server.requests()[1].header("user-agent"), QByteArray("VarmelApp/1.0 (Linux)"));

    // The next search goes to the remembered mirror first.
    server.clearRequests();
    await(ProviderSearch::run(config, QStringLiteral("bunny"), ProviderClient::liveTransport()));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].path, QStringLiteral("/good/api/v2/list_movies.json"));

    // The health check lists every candidate, the remembered one first, and writes nothing.
    ProviderClient::setLastWorking(config.id, refused);
    // setLastWorking puts the refused address first. check probes all four candidates in that
    // order, and its outcome leaves the stored address untouched.
    const QList<MirrorHealth> rows = await(ProviderHealthChecker::check(config, ProviderClient::liveTransport()));
    ASSERT_EQ(rows.size(), 4);
    // A failed connection gives no time and is neither reachable nor format OK.
    EXPECT_EQ(rows[0], (MirrorHealth{refused, false, std::nullopt, false, QStringLiteral("Failed: connection refused")}));
    EXPECT_EQ(rows[1],
              (MirrorHealth{unresolvable, false, std::nullopt, false, QStringLiteral("Failed: DNS lookup failed")}));
    EXPECT_EQ(rows[2].url, address("/page"));
    EXPECT_TRUE(rows[2].reachable);
    EXPECT_TRUE(rows[2].millis.has_value());
    EXPECT_FALSE(rows[2].formatOK);
    // The 503 challenge page counts as reachable with a time, but not as format OK.
    EXPECT_EQ(rows[2].detail, QStringLiteral("Provider returned a web page instead of API data"));
    EXPECT_EQ(rows[3].url, address("/good"));
    EXPECT_TRUE(rows[3].reachable);
    EXPECT_TRUE(rows[3].millis.has_value());
    EXPECT_TRUE(rows[3].formatOK);
    EXPECT_EQ(rows[3].detail, QStringLiteral("Reachable, API format OK"));
    EXPECT_EQ(ProviderClient::lastWorking(config.id), refused);
}

TEST_F(LiveProviderTest, HealthRowsForAnErrorStatusAndAnUnreadableAnswer)
{
    // A 200 answer whose body lacks the data a YTS list needs.
    server.setRoute(QStringLiteral("/odd/api/v2/list_movies.json"),
                    TestHttpServer::bytesReply("{\"status\":\"error\"}", "application/json"));
    // Qt files 400 under its protocol errors; it is an answer all the same.
    server.setRoute(QStringLiteral("/bad/api/v2/list_movies.json"),
                    TestHttpServer::bytesReply("{\"status\":\"error\"}", "application/json", 400));
    // Rows follow config order: missing as the base, then odd, then bad.
    const ProviderConfig config = makeConfig(QStringLiteral("YTS"), ProviderKind::yts, address("/missing"),
                                             {address("/odd"), address("/bad")});
    const QList<MirrorHealth> rows = await(ProviderHealthChecker::check(config, ProviderClient::liveTransport()));
    ASSERT_EQ(rows.size(), 3);
    EXPECT_TRUE(rows[2].reachable);
    EXPECT_TRUE(rows[2].millis.has_value());
    EXPECT_EQ(rows[2].detail, QStringLiteral("Failed: HTTP 400"));
    // An error status still counts as reachable and timed, but the detail gives the status, not a
    // format verdict.
    EXPECT_TRUE(rows[0].reachable);
    EXPECT_TRUE(rows[0].millis.has_value());
    EXPECT_FALSE(rows[0].formatOK);
    EXPECT_EQ(rows[0].detail, QStringLiteral("Failed: HTTP 404"));
    EXPECT_TRUE(rows[1].reachable);
    EXPECT_FALSE(rows[1].formatOK);
    EXPECT_EQ(rows[1].detail, QStringLiteral("Reachable, but the response doesn't match the expected API format"));
}

TEST_F(LiveProviderTest, AServerThatNeverAnswersTimesOut)
{
    const ProviderConfig config = makeConfig(QStringLiteral("YTS"), ProviderKind::yts, address("/silent"));
    // A 300 ms per-request time-out makes the silent route fail quickly.
    const ProviderTransport quick = ProviderClient::liveTransport(std::chrono::milliseconds(300));
    try {
        await(ProviderSearch::run(config, QStringLiteral("x"), quick));
        ADD_FAILURE();
    } catch (const ProviderError &e) {
        EXPECT_EQ(e.kind, ProviderError::Kind::unreachable);
        // The host is the server's address, without port or path.
        EXPECT_EQ(e.host, QStringLiteral("127.0.0.1"));
        EXPECT_EQ(e.detail, QStringLiteral("127.0.0.1: timed out"));
    }
    const QList<MirrorHealth> rows = await(ProviderHealthChecker::check(config, quick));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_FALSE(rows[0].reachable);
    EXPECT_EQ(rows[0].detail, QStringLiteral("Failed: timed out"));
}

TEST_F(LiveProviderTest, CancellingAbortsTheRequestInFlight)
{
    const ProviderConfig config = makeConfig(QStringLiteral("YTS"), ProviderKind::yts, address("/silent"),
                                             {address("/good")});
    const CancelToken cancel = makeCancelToken();
    bool done = false;
    std::exception_ptr error;
    // The search runs in a detached coroutine so the test can cancel it while it is in flight.
    // done and error are locals that outlive the coroutine because the test waits on done. The
    // same token goes to the transport, to abort the request, and to run, to stop the walk.
    [](ProviderConfig config, CancelToken cancel, bool &done, std::exception_ptr &error) -> QCoro::Task<> {
        try {
            co_await ProviderSearch::run(config, QStringLiteral("x"),
                                         ProviderClient::liveTransport(ProviderClient::kRequestTimeout, cancel),
                                         cancel);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    }(config, cancel, done, error);
    // Cancelling only after the silent route has one request makes the cancellation hit a request
    // in flight.
    ASSERT_TRUE(waitUntil([&] { return server.requestCount(QStringLiteral("/silent/api/v2/list_movies.json")) == 1; }));
    cancel->cancel();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_THROW(std::rethrow_exception(error), CancellationError);
    // The walk ends at the cancelled address, and the good mirror is never asked.
    EXPECT_EQ(server.requestCount(QStringLiteral("/good/api/v2/list_movies.json")), 0);
}

TEST_F(LiveProviderTest, AnOversizedAnswerIsRefused)
{
    // kMaxResponseBytes plus one MiB of spaces between brackets. Read whole, it would be a valid
    // empty array, so its size is the only reason for it to fail.
    QByteArray huge(ProviderClient::kMaxResponseBytes + 1024 * 1024, ' ');
    huge[0] = '[';
    huge[huge.size() - 1] = ']';
    server.setRoute(QStringLiteral("/huge/q.php"), TestHttpServer::bytesReply(huge, "application/json"));
    const ProviderConfig config = makeConfig(QStringLiteral("ApiBay"), ProviderKind::apibay, address("/huge"));
    try {
        await(ProviderSearch::run(config, QStringLiteral("x"), ProviderClient::liveTransport()));
        ADD_FAILURE();
    } catch (const ProviderError &e) {
        EXPECT_EQ(e.kind, ProviderError::Kind::unreachable);
        // The size limit comes from the transport as badServerResponse and is reported as an
        // unreachable address.
        EXPECT_EQ(e.detail, QStringLiteral("127.0.0.1: ")
                                + UrlError(UrlError::Code::badServerResponse).description());
    }
}

TEST_F(LiveProviderTest, QueryTextReachesTheServerAsTyped)
{
    server.setRoute(QStringLiteral("/q.php"), TestHttpServer::bytesReply("[]", "application/json"));
    // With address "/", the path /q.php is appended straight to the server root.
    const ProviderConfig config = makeConfig(QStringLiteral("ApiBay"), ProviderKind::apibay, address("/"));
    EXPECT_TRUE(await(ProviderSearch::run(config, QStringLiteral("C++ & Co #1"), ProviderClient::liveTransport()))
                    .isEmpty());
    ASSERT_EQ(server.requests().size(), 1);
    const QUrlQuery query(server.requests()[0].query);
    // The plus signs, ampersand and hash survive encoding: decoded, the value is the typed text,
    // and cat is left intact.
    EXPECT_EQ(query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded), QStringLiteral("C++ & Co #1"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("cat")), QStringLiteral("200"));
}

// Jackett and Prowlarr send an indexer's failure as a Torznab error document
// with 400, 410 or 429; the user reads the indexer's words, never "unreachable",
// and never the key when the indexer repeats it.
TEST_F(LiveProviderTest, IndexerErrorsAreShownWhateverTheStatus)
{
    const QString key = QStringLiteral("S3CRETKEY");
    struct Case {
        const char *name;
        int status;
        QByteArray body;
        QString shown;
    };
    // Each body is sent with its case's status. The description must reach all three outlets
    // unchanged, except the key, which shows as "•••" wherever the indexer repeats it.
    const Case cases[] = {
        {"Jackett indexer failure", 400,
         R"x(<?xml version="1.0" encoding="UTF-8"?><error code="900" description="Indexer Example: Request to https://tracker.example/ failed (Error NotFound)" />)x",
         QStringLiteral("Indexer Example: Request to https://tracker.example/ failed (Error NotFound)")},
        {"Prowlarr gone", 410, R"(<?xml version="1.0" encoding="utf-8"?><error code="410" description="Indexer is disabled till 12/14/2026 21:00:00 due to recent failures." />)",
         QStringLiteral("Indexer is disabled till 12/14/2026 21:00:00 due to recent failures.")},
        {"rate limit", 429, R"(<error code="429" description="Request limit reached" />)",
         QStringLiteral("Request limit reached")},
        {"key repeated", 400, R"(<error code="100" description="Invalid API Key: S3CRETKEY" />)",
         QStringLiteral("Invalid API Key: •••")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The route is replaced on each pass, so each iteration sees only its own body.
        server.setRoute(QStringLiteral("/indexer/api"), TestHttpServer::bytesReply(c.body, "application/rss+xml", c.status));
        const ProviderConfig config =
            makeConfig(QStringLiteral("Jackett"), ProviderKind::torznab, address("/indexer/api"), {}, key);
        try {
            await(ProviderSearch::run(config, QStringLiteral("x"), ProviderClient::liveTransport()));
            ADD_FAILURE();
        } catch (const TorznabError &e) {
            EXPECT_EQ(errorDescription(std::current_exception()), c.shown);
        }
        const QList<MirrorHealth> rows = await(ProviderHealthChecker::check(config, ProviderClient::liveTransport()));
        ASSERT_EQ(rows.size(), 1);
        EXPECT_TRUE(rows[0].reachable);
        EXPECT_FALSE(rows[0].formatOK);
        // The health row puts "Failed: " in front of the same text.
        EXPECT_EQ(rows[0].detail, QStringLiteral("Failed: ") + c.shown);

        SearchAggregator aggregator;
        // The aggregator runs on its own, and waitUntil holds the test until isSearching turns
        // false.
        aggregator.search(QStringLiteral("x"), {std::make_shared<TorznabProvider>(config, ProviderClient::liveTransport())});
        ASSERT_TRUE(waitUntil([&] { return !aggregator.isSearching(); }));
        ASSERT_EQ(aggregator.statuses().size(), 1);
        // The status message carries the text after a prefix, which the next test pins down as the
        // name and a colon, so only containment is checked here.
        EXPECT_TRUE(aggregator.statuses()[0].state.message.contains(c.shown))
            << aggregator.statuses()[0].state.message.toStdString();
    }
}

// An index's error text of any length reaches the search banner and the
// test row cut, and the key is hidden before the cut, so no piece of it
// is left at the end.
TEST_F(LiveProviderTest, ALongIndexerErrorIsCutAfterTheKeyIsHidden)
{
    const QString key = QStringLiteral("S3CRETKEY");
    // One mebibyte of 'W' with no spaces; the expected text is whatever ShownText::cut makes of
    // it.
    const QString unbroken(1024 * 1024, QLatin1Char('W'));
    // The key starts just before the cut.
    const QString keyAtTheCut = QString(ShownText::kMaxChars - 4, QLatin1Char('x')) + u' ' + key + QStringLiteral(" tail");
    struct Case {
        const char *name;
        QString description;
        QString shown;
    };
    // In the second case the key starts kMaxChars - 3 characters in, so a cut made first near
    // kMaxChars would split it. The piece left would no longer match the key and would stay
    // visible. Hiding first replaces the key whole, and the expected text ends with the hidden
    // marker and an ellipsis.
    const Case cases[] = {
        {"a megabyte without spaces", unbroken, ShownText::cut(unbroken)},
        {"the key at the cut", keyAtTheCut,
         QString(ShownText::kMaxChars - 4, QLatin1Char('x')) + u' ' + QString::fromUtf16(kHiddenApiKey) + QChar(0x2026)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The description goes into the attribute raw; neither text holds quotes or markup
        // characters.
        const QByteArray body = R"(<error code="100" description=")" + c.description.toUtf8() + R"(" />)";
        server.setRoute(QStringLiteral("/indexer/api"), TestHttpServer::bytesReply(body, "application/rss+xml", 400));
        const ProviderConfig config =
            makeConfig(QStringLiteral("Jackett"), ProviderKind::torznab, address("/indexer/api"), {}, key);
        try {
            await(ProviderSearch::run(config, QStringLiteral("x"), ProviderClient::liveTransport()));
            ADD_FAILURE();
        } catch (const TorznabError &e) {
            EXPECT_EQ(e.description, c.shown);
        }
        const QList<MirrorHealth> rows = await(ProviderHealthChecker::check(config, ProviderClient::liveTransport()));
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows[0].detail, QStringLiteral("Failed: ") + c.shown);

        SearchAggregator aggregator;
        aggregator.search(QStringLiteral("x"), {std::make_shared<TorznabProvider>(config, ProviderClient::liveTransport())});
        ASSERT_TRUE(waitUntil([&] { return !aggregator.isSearching(); }));
        ASSERT_EQ(aggregator.statuses().size(), 1);
        // Here the whole message is fixed: the config name, a colon and a space, then the cut
        // text.
        EXPECT_EQ(aggregator.statuses()[0].state.message, QStringLiteral("Jackett: ") + c.shown);
    }
}

TEST_F(LiveProviderTest, AnApiKeyNeverShowsInAnyText)
{
    const QString key = QStringLiteral("S3CRETKEY");
    server.setRoute(QStringLiteral("/torznab/api"),
                    TestHttpServer::bytesReply(fixture("challenge.html"), "text/html", 403));
    server.setRoute(QStringLiteral("/torznab404/api"), TestHttpServer::bytesReply("<rss/>", "application/xml", 404));
    // After the silent base, each of the four mirrors fails a different way: a refused connection,
    // an unresolvable host, XML with 404, and an HTML page with 403. The key sits in every
    // request's query, so any text built from a URL could carry it.
    const QStringList mirrors = {QStringLiteral("http://127.0.0.1:%1/api").arg(refusedPort()),
                                 QStringLiteral("http://indexer.invalid/api"), address("/torznab404/api"),
                                 address("/torznab/api")};
    const ProviderConfig config =
        makeConfig(QStringLiteral("Jackett"), ProviderKind::torznab, address("/silent"), mirrors, key);
    // Only the silent address is to time out: the 403 page must answer
    // within the limit on a loaded machine too.
    const ProviderTransport quick = ProviderClient::liveTransport(std::chrono::seconds(2));

    // Collects texts from the search error, the health rows' URLs and details, and the
    // aggregator's message.
    QStringList texts;
    try {
        await(ProviderSearch::run(config, QStringLiteral("x"), quick));
        ADD_FAILURE();
    } catch (const ProviderError &e) {
        // Of the five failures, the web page ranks highest, so the overall error is webPage.
        EXPECT_EQ(e.kind, ProviderError::Kind::webPage);
        texts << e.description() << e.detail << errorDescription(std::current_exception());
    }
    for (const MirrorHealth &row : await(ProviderHealthChecker::check(config, quick)))
        texts << row.url << row.detail;
    SearchAggregator aggregator;
    aggregator.search(QStringLiteral("x"), {std::make_shared<TorznabProvider>(config, quick)});
    ASSERT_TRUE(waitUntil([&] { return !aggregator.isSearching(); }));
    ASSERT_EQ(aggregator.statuses().size(), 1);
    EXPECT_EQ(aggregator.statuses()[0].state.kind, ProviderStatus::State::Kind::failed);
    texts << aggregator.statuses()[0].state.message;
    // The key did go to the servers, as the indexer needs it.
    EXPECT_TRUE(server.requestsFor(QStringLiteral("/torznab/api")).value(0).query.contains(key));
    for (const QString &text : texts)
        EXPECT_FALSE(text.contains(key)) << text.toStdString();
}

} // namespace

// An index that trickles a byte now and then never trips the time-out
// without progress: the search's deadline ends it as timed out, and the
// addresses after it are not tried.
TEST_F(LiveProviderTest, ATricklingIndexEndsAsTimedOutAtTheSearchDeadline)
{
    // Sends 4096 spaces slowly. trickleMs spaces out the pieces, so the request keeps making
    // progress and the per-request time-out never fires.
    TestHttpServer::Reply trickle = TestHttpServer::bytesReply(QByteArray(4096, ' '), "application/json");
    trickle.trickleMs = 50;
    server.setRoute(QStringLiteral("/trickle/api/v2/list_movies.json"), trickle);
    const ProviderConfig config = makeConfig(QStringLiteral("YTS"), ProviderKind::yts, address("/trickle"),
                                             {address("/good")});

    YTSProvider provider(config, {}, std::chrono::milliseconds(500));
    try {
        await(provider.search(QStringLiteral("x"), makeCancelToken()));
        ADD_FAILURE();
    } catch (const ProviderError &e) {
        EXPECT_EQ(e.kind, ProviderError::Kind::unreachable);
        EXPECT_EQ(e.detail, QStringLiteral("127.0.0.1: timed out"));
    }
    EXPECT_EQ(server.requestCount(QStringLiteral("/good/api/v2/list_movies.json")), 0);

    // Through the aggregator: the provider's status fails, the search ends.
    SearchAggregator aggregator;
    // The same setup through the aggregator, which marks the provider's status failed.
    aggregator.search(QStringLiteral("x"), {std::make_shared<YTSProvider>(config, ProviderTransport{},
                                                                          std::chrono::milliseconds(500))});
    ASSERT_TRUE(waitUntil([&] { return !aggregator.isSearching(); }));
    ASSERT_EQ(aggregator.statuses().size(), 1);
    EXPECT_EQ(aggregator.statuses()[0].state.kind, ProviderStatus::State::Kind::failed);

    // Test Connection: each probe has a deadline of its own, so the
    // trickling address gets its row and the next one is probed (and
    // answers within its deadline on a loaded machine too).
    const ProviderTransport quick =
        ProviderClient::liveTransport(ProviderClient::kRequestTimeout, {}, std::chrono::seconds(2));
    // The third argument of liveTransport gives each probe its own 2 s deadline, so the trickling
    // route fails on its own and /good still gets probed.
    const QList<MirrorHealth> rows = await(ProviderHealthChecker::check(config, quick));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_FALSE(rows[0].reachable);
    EXPECT_EQ(rows[0].detail, QStringLiteral("Failed: timed out"));
    EXPECT_TRUE(rows[1].formatOK);
}

// A test probes what a search would try and no more: a list of thousands of
// mirrors would hold it for hours.
TEST(HealthCheckTest, ProbesAtMostTheAddressesASearchTries)
{
    StubTransport stub;
    QStringList mirrors;
    // m1 to m19 plus the base m0 make 20 addresses.
    for (int i = 1; i < 20; ++i)
        mirrors.append(QStringLiteral("https://m%1.invalid").arg(i));
    const ProviderConfig config =
        makeConfig(QStringLiteral("YTS"), ProviderKind::yts, QStringLiteral("https://m0.invalid"), mirrors);
    const QList<MirrorHealth> rows = await(ProviderHealthChecker::check(config, stub.transport()));
    ASSERT_EQ(rows.size(), ProviderClient::kMaxAddressesPerSearch);
    // Rows follow config order from m0, so the last row being m7 ties the cap to eight.
    EXPECT_EQ(rows.last().url, QStringLiteral("https://m7.invalid"));
    EXPECT_EQ(stub.hosts().size(), ProviderClient::kMaxAddressesPerSearch);
}

TEST(HealthCheckTest, RowsComeOneByOneAndCancelStopsTheProbes)
{
    StubTransport stub;
    const ProviderConfig config = makeConfig(QStringLiteral("YTS"), ProviderKind::yts, QStringLiteral("https://a.invalid"),
                                             {QStringLiteral("https://b.invalid"), QStringLiteral("https://c.invalid"),
                                              QStringLiteral("https://d.invalid")});
    const CancelToken cancel = makeCancelToken();
    QStringList seen;
    const QList<MirrorHealth> rows =
        await(ProviderHealthChecker::check(config, stub.transport(), cancel, [&](const MirrorHealth &row) {
            seen.append(row.url);
            if (seen.size() == 2)
                cancel->cancel();
        }));
    EXPECT_EQ(seen, (QStringList{"https://a.invalid", "https://b.invalid"}));
    // The returned list holds only the rows probed before the cancel, and b.invalid's row shows
    // the stub's DNS failure for an unanswered host.
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[1].detail, QStringLiteral("Failed: DNS lookup failed"));
    EXPECT_EQ(stub.hosts(), (QStringList{"a.invalid", "b.invalid"}));
}
