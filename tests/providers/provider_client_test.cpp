/*
 * Tests ProviderClient's single request, its short failure texts, the candidate address list, and
 * the mirror walk that ProviderSearch::run performs over that list. StubTransport answers by host
 * and records the hosts it is asked, so each test can check both the outcome and which requests
 * were sent. ProviderClient keeps the last address that answered for each config id in user
 * defaults. run reads that address to order the candidates and writes it on success, and later
 * searches in the same test depend on that write. Deadlines and cancellation come in through a
 * CancelToken shared by the caller and the transport.
 */
#include "providers/provider_client.h"
#include "providers/provider_search.h"
#include "provider_test_support.h"
#include "storage/user_defaults.h"
#include "test_fixtures.h"
#include "support/wait_until.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

using namespace varmel;
using namespace varmel::test;

namespace {

// Valid JSON with an empty movie list, for cases where only the kind of body matters.
const QByteArray kApiJson = "{\"data\":{\"movies\":[]}}";
const QByteArray kRss = "<?xml version=\"1.0\"?><rss><channel></channel></rss>";
// HTML sent with a page content type, standing for a mirror that shows a browser check instead of
// API data.
const QByteArray kPage = "<html><body>Checking your browser</body></html>";
// A root-level error document; the attempt cases accept it as an answer only when XML is expected.
const QByteArray kIndexerError =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<error code=\"429\" description=\"Request limit reached\" />";

// --- one attempt -------------------------------------------------------------------

struct AttemptCase {
    const char *name;
    StubAnswer answer;
    ExpectedFormat expect;
    std::optional<ProviderFailure> failure; // nullopt: success
};

class AttemptTest : public ::testing::TestWithParam<AttemptCase> {};

// attempt must either return the body unchanged or throw exactly the expected ProviderFailure. Any
// other exception type escapes and fails the case.
TEST_P(AttemptTest, ClassifiesBeforeLookingAtTheStatus)
{
    const AttemptCase c = GetParam();
    StubTransport stub;
    stub.answer(QStringLiteral("a.test"), c.answer);
    try {
        const QByteArray body = await(ProviderClient::attempt(
            QStringLiteral("https://a.test"), QStringLiteral("/x"), {}, c.expect, stub.transport()));
        EXPECT_FALSE(c.failure.has_value()) << c.name;
        EXPECT_EQ(body, c.answer.body);
    } catch (const ProviderFailure &f) {
        ASSERT_TRUE(c.failure.has_value()) << c.name;
        EXPECT_EQ(f, *c.failure) << c.name;
    }
}

// The cases show the order of checks: the kind of body is judged before the status. A challenge
// page sent with 503 is html, not HTTP 503, and XML sent where JSON is expected is notJSON even
// with status 200. A non-2xx status is passed over only for a root-level error element when XML is
// expected. An error element nested inside rss, or the same document where JSON is expected,
// reports the status instead.
INSTANTIATE_TEST_SUITE_P(
    Answers, AttemptTest,
    ::testing::Values(AttemptCase{"json ok", StubAnswer::json(kApiJson), ExpectedFormat::json, std::nullopt},
                      AttemptCase{"xml ok", StubAnswer::xml(kRss), ExpectedFormat::xml, std::nullopt},
                      AttemptCase{"api 404", StubAnswer::json(kApiJson, 404), ExpectedFormat::json,
                                  ProviderFailure::httpStatus(404)},
                      AttemptCase{"page 200", StubAnswer::page(kPage), ExpectedFormat::json, ProviderFailure::html()},
                      AttemptCase{"challenge 503", StubAnswer::json(fixture("challenge.html"), 503),
                                  ExpectedFormat::json, ProviderFailure::html()},
                      AttemptCase{"xml for json", StubAnswer::xml(kRss), ExpectedFormat::json,
                                  ProviderFailure::notJSON()},
                      AttemptCase{"json for xml", StubAnswer::json(kApiJson), ExpectedFormat::xml,
                                  ProviderFailure::notJSON()},
                      AttemptCase{"plain text", StubAnswer::json("OK"), ExpectedFormat::json,
                                  ProviderFailure::notJSON()},
                      // An indexer's error document is its answer whatever the status.
                      AttemptCase{"torznab error 429", StubAnswer::xml(kIndexerError, 429), ExpectedFormat::xml,
                                  std::nullopt},
                      AttemptCase{"torznab error 400", StubAnswer::xml("<error code=\"100\"/>", 400),
                                  ExpectedFormat::xml, std::nullopt},
                      AttemptCase{"other xml 400", StubAnswer::xml(kRss, 400), ExpectedFormat::xml,
                                  ProviderFailure::httpStatus(400)},
                      AttemptCase{"error element inside 400", StubAnswer::xml("<rss><error/></rss>", 400),
                                  ExpectedFormat::xml, ProviderFailure::httpStatus(400)},
                      AttemptCase{"torznab error for json 400", StubAnswer::xml(kIndexerError, 400),
                                  ExpectedFormat::json, ProviderFailure::httpStatus(400)}),
                         varmel::test::caseName<AttemptCase>);

TEST(AttemptTest, InvalidAddressSendsNothing)
{
    StubTransport stub;
    // The address is rejected before the transport is called, so the stub records no host, and
    // humanize passes the failure's own text through.
    try {
        await(ProviderClient::attempt(QStringLiteral("no address"), QStringLiteral("/x"), {},
                                               ExpectedFormat::json, stub.transport()));
        ADD_FAILURE();
    } catch (const ProviderFailure &f) {
        EXPECT_EQ(f, ProviderFailure::network(QStringLiteral("invalid address")));
        EXPECT_EQ(ProviderClient::humanize(std::current_exception()), QStringLiteral("invalid address"));
    }
    EXPECT_TRUE(stub.hosts().isEmpty());
}

TEST(AttemptTest, TransportErrorsPassUnchanged)
{
    StubTransport stub;
    stub.answer(QStringLiteral("a.test"), StubAnswer::fail(UrlError::Code::cannotConnectToHost));
    // A connection failure stays a UrlError with its code rather than being wrapped in a
    // ProviderFailure.
    try {
        await(ProviderClient::attempt(QStringLiteral("http://a.test"), {}, {}, ExpectedFormat::json,
                                               stub.transport()));
        ADD_FAILURE();
    } catch (const UrlError &e) {
        EXPECT_EQ(e.code(), UrlError::Code::cannotConnectToHost);
    }
}

// --- failure texts -----------------------------------------------------------------

TEST(HumanizeTest, ShortReasons)
{
    // Wraps each error in an exception_ptr, the form humanize takes.
    const auto text = [](auto error) { return ProviderClient::humanize(std::make_exception_ptr(error)); };
    EXPECT_EQ(text(ProviderFailure::httpStatus(503)), QStringLiteral("HTTP 503"));
    EXPECT_EQ(text(ProviderFailure::html()), QStringLiteral("returned a web page"));
    EXPECT_EQ(text(ProviderFailure::notJSON()), QStringLiteral("returned a non-API response"));
    EXPECT_EQ(text(UrlError(UrlError::Code::cannotFindHost)), QStringLiteral("DNS lookup failed"));
    EXPECT_EQ(text(UrlError(UrlError::Code::cannotConnectToHost)), QStringLiteral("connection refused"));
    EXPECT_EQ(text(UrlError(UrlError::Code::timedOut)), QStringLiteral("timed out"));
    EXPECT_EQ(text(UrlError(UrlError::Code::secureConnectionFailed)), QStringLiteral("TLS error"));
    // A code without a short text of its own falls back to the error's full description.
    EXPECT_EQ(text(UrlError(UrlError::Code::networkConnectionLost)),
              UrlError(UrlError::Code::networkConnectionLost).description());
    // NetError::http reads the same as ProviderFailure::httpStatus.
    EXPECT_EQ(text(NetError::http(404)), QStringLiteral("HTTP 404"));
}

TEST(ProviderErrorTest, Sentences)
{
    EXPECT_EQ(ProviderError::notConfigured(QStringLiteral("YTS")).description(),
              QStringLiteral("YTS has no address yet. Set one in Settings \u2192 Providers"));
    // The third argument, the detail, does not appear in the sentence; only the name and the host
    // do.
    EXPECT_EQ(ProviderError::unreachable(QStringLiteral("YTS"), QStringLiteral("h.invalid"), QStringLiteral("d"))
                  .description(),
              QStringLiteral("YTS unreachable at h.invalid. Check the address in Settings \u2192 Providers"));
    EXPECT_EQ(ProviderError::webPage(QStringLiteral("YTS"), QStringLiteral("h")).description(),
              QStringLiteral("Provider returned a web page instead of API data (YTS at h). Try another mirror in "
                             "Settings \u2192 Providers"));
    EXPECT_EQ(ProviderError::notJSON(QStringLiteral("YTS"), QStringLiteral("h")).description(),
              QStringLiteral("YTS at h didn't return API data. Check the address in Settings \u2192 Providers"));
    EXPECT_EQ(ProviderError::unexpectedFormat(QStringLiteral("ApiBay")).description(),
              QStringLiteral("ApiBay answered, but not in the expected API format. Check the provider type and "
                             "address in Settings \u2192 Providers"));
}

// --- candidates --------------------------------------------------------------------

TEST(CandidatesTest, TrimsValidatesAndDropsRepeats)
{
    const ProviderConfig config = makeConfig(
        QStringLiteral("P"), ProviderKind::yts, QStringLiteral(" https://a.test "),
        {QStringLiteral("ftp://b.test"), QStringLiteral("https://a.test"), QStringLiteral("https://c.test\n"),
         QString(), QStringLiteral("https://C.test")});
    EXPECT_EQ(ProviderClient::candidates(config),
              (QStringList{QStringLiteral("https://a.test"), QStringLiteral("https://c.test"),
                           QStringLiteral("https://C.test")}));
}

TEST(CandidatesTest, RememberedAddressLeadsOnlyWhileConfigured)
{
    ProviderConfig config = makeConfig(QStringLiteral("P"), ProviderKind::yts, QStringLiteral("https://a.test"),
                                       {QStringLiteral(" https://b.test "), QStringLiteral("https://c.test")});
    // Stored trimmed, configured with blanks around it: it still leads.
    ProviderClient::setLastWorking(config.id, QStringLiteral("https://b.test"));
    EXPECT_EQ(ProviderClient::lastWorking(config.id), QStringLiteral("https://b.test"));
    // The remembered address moves to the front and its own entry later in the list is dropped, so
    // a.test slips to second.
    EXPECT_EQ(ProviderClient::candidates(config),
              (QStringList{QStringLiteral("https://b.test"), QStringLiteral("https://a.test"),
                           QStringLiteral("https://c.test")}));

    // With the remembered address no longer among the candidates, candidates falls back to config
    // order: the base, then the mirrors.
    ProviderClient::setLastWorking(config.id, QStringLiteral("https://gone.test"));
    EXPECT_EQ(ProviderClient::candidates(config),
              (QStringList{QStringLiteral("https://a.test"), QStringLiteral("https://b.test"),
                           QStringLiteral("https://c.test")}));
    // Ignored, not deleted.
    EXPECT_EQ(ProviderClient::lastWorking(config.id), QStringLiteral("https://gone.test"));
    // lastWorking is stored in user defaults under "lastWorking." followed by the text of the
    // config id.
    EXPECT_EQ(userDefault(QStringLiteral("lastWorking.") + uuidText(config.id)).toString(),
              QStringLiteral("https://gone.test"));
}

// --- mirror failover with the stub transport ---------------------------------------

TEST(FetchTest, FailsOverAndRemembersTheMirrorThatAnswered)
{
    // dead.invalid has no stub answer, and an unanswered host fails as a DNS lookup failure (see
    // the "same dead address twice" case below). html.test returns a page, and good.test returns
    // the YTS fixture, which reads as four results.
    StubTransport stub;
    stub.answer(QStringLiteral("html.test"), StubAnswer::page(kPage));
    stub.answer(QStringLiteral("good.test"), StubAnswer::json(fixture("yts_list_movies.json")));
    const ProviderConfig config =
        makeConfig(QStringLiteral("YTS"), ProviderKind::yts, QStringLiteral("https://dead.invalid"),
                   {QStringLiteral("https://html.test"), QStringLiteral("https://good.test")});

    const QList<TorrentResult> first =
        await(ProviderSearch::run(config, QStringLiteral("bunny"), stub.transport()));
    EXPECT_EQ(first.size(), 4);
    EXPECT_EQ(stub.hosts(), (QStringList{QStringLiteral("dead.invalid"), QStringLiteral("html.test"),
                                         QStringLiteral("good.test")}));
    // Only the address that gave usable data is stored, so the second run asks good.test alone.
    EXPECT_EQ(ProviderClient::lastWorking(config.id), QStringLiteral("https://good.test"));

    // clear resets the recorded hosts but keeps the answers, since the second run still gets the
    // fixture from good.test.
    stub.clear();
    const QList<TorrentResult> second =
        await(ProviderSearch::run(config, QStringLiteral("bunny"), stub.transport()));
    EXPECT_EQ(stub.hosts(), QStringList{QStringLiteral("good.test")});
    ASSERT_FALSE(second.isEmpty());
    EXPECT_EQ(second.first().baseTitle, QStringLiteral("Big Buck Bunny (2008)"));
}

struct FetchFailureCase {
    const char *name;
    QList<QPair<QString, StubAnswer>> answers;
    QStringList addresses; // base first
    ProviderError expected;
};

class FetchFailureTest : public ::testing::TestWithParam<FetchFailureCase> {};

// Each case must end in a ProviderError equal to the expected one, and a failed walk stores no
// remembered address.
TEST_P(FetchFailureTest, NamesTheFirstHostAndTheStrongestReason)
{
    const FetchFailureCase c = GetParam();
    StubTransport stub;
    for (const auto &[host, answer] : c.answers)
        stub.answer(host, answer);
    // value(0) gives an empty base when the list is empty, and mid(1) gives the rest as mirrors.
    const ProviderConfig config = makeConfig(QStringLiteral("YTS"), ProviderKind::yts, c.addresses.value(0),
                                             c.addresses.mid(1));
    try {
        await(ProviderSearch::run(config, QStringLiteral("x"), stub.transport()));
        ADD_FAILURE() << c.name;
    } catch (const ProviderError &e) {
        EXPECT_EQ(e, c.expected) << c.name << ": " << e.description().toStdString();
    }
    EXPECT_FALSE(ProviderClient::lastWorking(config.id).has_value()) << c.name;
}

// The cases rank the reasons. A web page beats a non-API answer even when it comes later, and a
// non-API answer beats an unreachable host. A status failure such as 500 counts as unreachable. In
// every case here the error names the first address's host, without port or path, and the detail
// carries the last reason as "host: text". In "web page last", rest.test sends the RSS body as
// JSON, which reads as notJSON. "  " trims to nothing and "yts.test" has no http(s) scheme, so no
// candidate is left and the error is notConfigured.
INSTANTIATE_TEST_SUITE_P(
    Mirrors, FetchFailureTest,
    ::testing::Values(
        FetchFailureCase{"web page last still wins",
                         {{QStringLiteral("rest.test"), StubAnswer::json(kRss)},
                          {QStringLiteral("html.test"), StubAnswer::page(kPage)}},
                         {QStringLiteral("https://dead.invalid"), QStringLiteral("https://rest.test"),
                          QStringLiteral("https://html.test")},
                         ProviderError::webPage(QStringLiteral("YTS"), QStringLiteral("dead.invalid"))},
        FetchFailureCase{"non-API answer beats unreachable",
                         {{QStringLiteral("rest.test"), StubAnswer::json("plain text")}},
                         {QStringLiteral("https://dead.invalid"), QStringLiteral("https://rest.test")},
                         ProviderError::notJSON(QStringLiteral("YTS"), QStringLiteral("dead.invalid"))},
        FetchFailureCase{"same dead address twice is tried once",
                         {},
                         {QStringLiteral("https://dead.invalid"), QStringLiteral("https://dead.invalid")},
                         ProviderError::unreachable(QStringLiteral("YTS"), QStringLiteral("dead.invalid"),
                                                    QStringLiteral("dead.invalid: DNS lookup failed"))},
        FetchFailureCase{"status failures count as unreachable; detail is the last reason",
                         {{QStringLiteral("a.test"), StubAnswer::json(kApiJson, 500)},
                          {QStringLiteral("b.test"), StubAnswer::fail(UrlError::Code::timedOut)}},
                         {QStringLiteral("https://a.test:8443/api"), QStringLiteral("https://b.test")},
                         ProviderError::unreachable(QStringLiteral("YTS"), QStringLiteral("a.test"),
                                                    QStringLiteral("b.test: timed out"))},
        FetchFailureCase{"no usable address",
                         {},
                         {QStringLiteral("  "), QStringLiteral("yts.test")},
                         ProviderError::notConfigured(QStringLiteral("YTS"))}),
                         varmel::test::caseName<FetchFailureCase>);

TEST(FetchTest, UnreachableSentenceOfTheSelfTest)
{
    StubTransport stub;
    // The mirror equals the base, so only one request is sent, and the sentence names only the
    // host.
    const ProviderConfig config = makeConfig(QStringLiteral("YTS"), ProviderKind::yts,
                                             QStringLiteral("https://dead.invalid"),
                                             {QStringLiteral("https://dead.invalid")});
    try {
        await(ProviderSearch::run(config, QStringLiteral("x"), stub.transport()));
        ADD_FAILURE();
    } catch (const ProviderError &e) {
        EXPECT_EQ(e.description(),
                  QStringLiteral("YTS unreachable at dead.invalid. Check the address in Settings \u2192 Providers"));
    }
    EXPECT_EQ(stub.hosts(), QStringList{QStringLiteral("dead.invalid")});
}

TEST(FetchTest, CancelledBeforeAnyCandidateSendsNothing)
{
    StubTransport stub;
    stub.answer(QStringLiteral("good.test"), StubAnswer::json(kApiJson));
    const ProviderConfig config =
        makeConfig(QStringLiteral("YTS"), ProviderKind::yts, QStringLiteral("https://good.test"));
    const CancelToken cancel = makeCancelToken();
    // The token is cancelled before run starts, so run throws CancellationError without asking any
    // host.
    cancel->cancel();
    EXPECT_THROW(await(ProviderSearch::run(config, QStringLiteral("x"), stub.transport(), cancel)),
                 CancellationError);
    EXPECT_TRUE(stub.hosts().isEmpty());
}

TEST(FetchTest, CancelledRequestEndsTheWalkBeforeTheNextCandidate)
{
    const CancelToken cancel = makeCancelToken();
    auto log = std::make_shared<QStringList>();
    // The first request is cancelled while in flight and surfaces as a cancelled URL error.
    const ProviderTransport transport = [cancel, log](QUrl url) -> QCoro::Task<TransportResponse> {
        return [](QUrl url, CancelToken cancel, std::shared_ptr<QStringList> log) -> QCoro::Task<TransportResponse> {
            log->append(url.host());
            cancel->cancel();
            throw UrlError(UrlError::Code::cancelled);
            // The co_return makes the inner lambda a coroutine, so the throw is stored in the task
            // and rethrown when run awaits it.
            co_return TransportResponse{};
        }(std::move(url), cancel, log);
    };
    const ProviderConfig config = makeConfig(QStringLiteral("YTS"), ProviderKind::yts, QStringLiteral("https://a.test"),
                                             {QStringLiteral("https://b.test")});
    // Because the token is cancelled, the cancelled UrlError becomes a CancellationError, and
    // b.test is never asked.
    EXPECT_THROW(await(ProviderSearch::run(config, QStringLiteral("x"), transport, cancel)),
                 CancellationError);
    EXPECT_EQ(*log, QStringList{QStringLiteral("a.test")});
}

} // namespace

TEST(FetchTest, ASearchTriesAtMostTheCapOfAddresses)
{
    StubTransport stub;
    QStringList mirrors;
    // Forty mirrors plus the base make 41 addresses, far above the cap.
    for (int i = 1; i <= 40; ++i)
        mirrors.append(QStringLiteral("https://dead%1.invalid").arg(i));
    const ProviderConfig config =
        makeConfig(QStringLiteral("YTS"), ProviderKind::yts, QStringLiteral("https://dead0.invalid"), mirrors);
    try {
        await(ProviderSearch::run(config, QStringLiteral("x"), stub.transport()));
        ADD_FAILURE();
    } catch (const ProviderError &e) {
        EXPECT_EQ(e.kind, ProviderError::Kind::unreachable);
        EXPECT_EQ(e.host, QStringLiteral("dead0.invalid"));
    }
    // Only the first kMaxAddressesPerSearch candidates are tried, starting with the base.
    ASSERT_EQ(stub.hosts().size(), ProviderClient::kMaxAddressesPerSearch);
    EXPECT_EQ(stub.hosts().first(), QStringLiteral("dead0.invalid"));

    // The remembered mirror leads, and so is always among those tried.
    ProviderClient::setLastWorking(config.id, mirrors.last());
    // With dead40 remembered, it is tried first even though it is last in config order, so the cap
    // cannot keep it out.
    stub.clear();
    EXPECT_THROW(await(ProviderSearch::run(config, QStringLiteral("x"), stub.transport())), ProviderError);
    ASSERT_EQ(stub.hosts().size(), ProviderClient::kMaxAddressesPerSearch);
    EXPECT_EQ(stub.hosts().first(), QStringLiteral("dead40.invalid"));
}

// A deadline that passes ends the walk as a time-out of the address being
// tried; the user's cancellation stays a cancellation.
TEST(FetchTest, AnExpiredSearchEndsAsTimedOut)
{
    const CancelToken deadline = makeCancelToken();
    auto log = std::make_shared<QStringList>();
    // Same transport shape as the cancellation test, but the token is expired instead of
    // cancelled.
    const ProviderTransport transport = [deadline, log](QUrl url) -> QCoro::Task<TransportResponse> {
        return [](QUrl url, CancelToken deadline, std::shared_ptr<QStringList> log) -> QCoro::Task<TransportResponse> {
            log->append(url.host());
            deadline->expire();
            throw UrlError(UrlError::Code::cancelled);
            co_return TransportResponse{};
        }(std::move(url), deadline, log);
    };
    const ProviderConfig config = makeConfig(QStringLiteral("YTS"), ProviderKind::yts, QStringLiteral("https://a.test"),
                                             {QStringLiteral("https://b.test")});
    try {
        await(ProviderSearch::run(config, QStringLiteral("x"), transport, deadline));
        ADD_FAILURE();
    } catch (const ProviderError &e) {
        // Expiry becomes an unreachable error whose detail is a time-out of the address in flight,
        // a.test, and the walk stops there.
        EXPECT_EQ(e.kind, ProviderError::Kind::unreachable);
        EXPECT_EQ(e.detail, QStringLiteral("a.test: timed out"));
    }
    EXPECT_EQ(*log, QStringList{QStringLiteral("a.test")});

    // A deadline token follows its parent's cancellation, not as a time-out.
    const CancelToken parent = makeCancelToken();
    // withDeadline makes a child token: cancelling the parent cancels the child without marking it
    // expired.
    const CancelToken bounded = ProviderClient::withDeadline(parent, std::chrono::hours(1));
    parent->cancel();
    EXPECT_TRUE(bounded->isCancelled());
    EXPECT_FALSE(bounded->hasExpired());
    // With no parent, the token expires on its own once its duration passes, and waitUntil waits
    // for that.
    const CancelToken quick = ProviderClient::withDeadline({}, std::chrono::milliseconds(1));
    EXPECT_TRUE(waitUntil([&] { return quick->hasExpired(); }));
}
