/*
 * Tests the search screen's controller against the local test HTTP server of the catalogue
 * fixture, which it reuses under a new name. Each test routes the search endpoint to fixed,
 * failing, delayed or unanswered replies. It then checks the results, the error text and the
 * searching flag, including what happens when a newer search replaces one still running or a
 * repeated search fails after succeeding.
 */
#include "screens/search/search_controller.h"

#include "screens/catalogue/catalogue_fixture.h"

using namespace varmel;
using namespace varmel::test;

using SearchControllerTest = CatalogueTest;

TEST_F(SearchControllerTest, ABlankQueryChangesNothingAndAFailureEmptiesTheList)
{
    SearchController search;
    server.setRoute(QStringLiteral("/advancedsearch.php"), jsonReply(searchReply({"a", "b"})));
    // The query padded with blanks and a newline still reaches the server with its word in it.
    search.setSearchQuery(QStringLiteral("  metropolis \n"));
    run(search.runSearch());
    EXPECT_EQ(ids(search.searchResults()), (QStringList{"a", "b"}));
    EXPECT_TRUE(searchQuery(server.requests().last()).contains(QStringLiteral("metropolis")));

    server.clearRequests();
    // A blank query is stored as typed but starts nothing: no request, no searching state, and the
    // earlier results stay.
    search.searchFor(QStringLiteral("   "));
    EXPECT_EQ(search.searchQuery(), QStringLiteral("   "));
    EXPECT_FALSE(search.searching());
    EXPECT_EQ(ids(search.searchResults()), (QStringList{"a", "b"}));
    EXPECT_TRUE(server.requests().isEmpty());

    server.setRoute(QStringLiteral("/advancedsearch.php"), uncached(TestHttpServer::statusReply(404)));
    search.setSearchQuery(QStringLiteral("x"));
    run(search.runSearch());
    EXPECT_TRUE(search.searchResults().isEmpty());
    // A failure empties the list and the error reads HTTP followed by the status code.
    EXPECT_EQ(search.searchError(), QStringLiteral("HTTP 404"));
    EXPECT_TRUE(search.hasError());

    // The next search clears the error as it starts.
    server.setRoute(QStringLiteral("/advancedsearch.php"), jsonReply(searchReply({"c"}), 300));
    search.searchFor(QStringLiteral("y"));
    // searchFor returns at once with the search running, so the state at its start is seen before
    // the delayed reply lands.
    EXPECT_TRUE(search.searching());
    EXPECT_FALSE(search.hasError());
    ASSERT_TRUE(waitUntil([&] { return !search.searching(); }, 30'000));
    EXPECT_EQ(ids(search.searchResults()), QStringList{"c"});
}

TEST_F(SearchControllerTest, ASupersededSearchNeitherOverwritesNorReportsAnError)
{
    SearchController search;
    server.setHandler(QStringLiteral("/advancedsearch.php"), [](const TestHttpServer::Request &request) {
        // Only the query containing slow gets a 500 after 1.5 s; any other query is answered with
        // results at once.
        if (searchQuery(request).contains(QStringLiteral("slow"))) {
            TestHttpServer::Reply reply = uncached(TestHttpServer::statusReply(500));
            reply.delayMs = 1500;
            return reply;
        }
        return jsonReply(searchReply({"new"}));
    });
    search.setSearchQuery(QStringLiteral("slow"));
    bool slowDone = false;
    // An immediately invoked coroutine starts the slow search without awaiting it and flags its
    // end, so the test can wait for it after the fast one.
    [](SearchController *s, bool &done) -> QCoro::Task<> {
        co_await s->runSearch();
        done = true;
    }(&search, slowDone);
    search.setSearchQuery(QStringLiteral("fast"));
    run(search.runSearch());
    ASSERT_TRUE(waitUntil([&] { return slowDone; }, 30'000));
    // Once both finish, the fast results stand and the late failure sets no error and leaves
    // searching off.
    EXPECT_EQ(ids(search.searchResults()), QStringList{"new"});
    EXPECT_FALSE(search.searchError());
    EXPECT_FALSE(search.searching());
}

// A search the catalogue holds unanswered ends when a newer one starts and
// when the controller goes; nothing of either stays running.
TEST_F(SearchControllerTest, AHangingSearchEndsWhenSupersededOrWithItsController)
{
    TestHttpServer::Reply silent;
    silent.neverAnswer = true;
    server.setRoute(QStringLiteral("/advancedsearch.php"), silent);
    // Nothing may be in flight before, so the counts afterwards are this test's own.
    ASSERT_EQ(httpRequestsInFlight(), 0);
    auto search = std::make_unique<SearchController>();
    search->searchFor(QStringLiteral("first"));
    ASSERT_TRUE(waitUntil([&] { return server.requestCount(QStringLiteral("/advancedsearch.php")) == 1; }, 30'000));
    search->searchFor(QStringLiteral("second"));
    ASSERT_TRUE(waitUntil([&] { return server.requestCount(QStringLiteral("/advancedsearch.php")) == 2; }, 30'000));
    // With both requests received only one is in flight, so starting the second ended the first.
    EXPECT_EQ(httpRequestsInFlight(), 1);
    EXPECT_TRUE(search->searching());
    EXPECT_FALSE(search->hasError());
    search.reset();
    // Destroying the controller ends its remaining request at once.
    EXPECT_EQ(httpRequestsInFlight(), 0);
    // Releases the connections the silent route kept open.
    server.dropHeldConnections();
}

// The catalogue answers, then fails: the repeated search reads as the server
// said and shows none of the earlier rows, whatever the URL cache holds.
TEST_F(SearchControllerTest, ARepeatedSearchThatFailsShowsTheStatusAndNoEarlierRows)
{
    // Runs once for each storable good reply the fixture offers, with a URL cache installed per
    // round; after a success, the same query failing with 500 must reach the server exactly once
    // and leave no rows.
    for (const auto &[name, good] : storableJsonReplies(searchReply({"detour"}))) {
        SCOPED_TRACE(name);
        const UrlCacheInstalled urlCache;
        SearchController search;
        server.setRoute(QStringLiteral("/advancedsearch.php"), good);
        search.setSearchQuery(QStringLiteral("Detour"));
        run(search.runSearch());
        ASSERT_EQ(ids(search.searchResults()), QStringList{"detour"});

        server.setRoute(QStringLiteral("/advancedsearch.php"), serverError());
        server.clearRequests();
        run(search.runSearch());
        EXPECT_EQ(server.requests().size(), 1);
        EXPECT_EQ(search.searchError(), QStringLiteral("HTTP 500"));
        EXPECT_TRUE(search.searchResults().isEmpty());
    }
}
