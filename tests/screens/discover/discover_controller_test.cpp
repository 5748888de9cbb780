#include "screens/discover/discover_controller.h"

#include "screens/catalogue/catalogue_fixture.h"


using namespace varmel;
using namespace varmel::test;

using DiscoverControllerTest = CatalogueTest;

TEST(CollectionTest, TableAndEquality)
{
    const QList<Collection> &all = discoverCollections();
    ASSERT_EQ(all.size(), 8);
    EXPECT_EQ(all.first().id, QStringLiteral("feature_films"));
    EXPECT_EQ(all[6].title, QStringLiteral("Prelinger Archives"));
    EXPECT_EQ(all[6].query, QStringLiteral("collection:(prelinger)"));
    EXPECT_EQ(all.last().query, QStringLiteral("collection:(comedy_films)"));
    const Collection a{QStringLiteral("x"), QStringLiteral("One"), QStringLiteral("q")};
    const Collection b{QStringLiteral("x"), QStringLiteral("Two"), QStringLiteral("q")};
    EXPECT_NE(a, b);
}

TEST_F(DiscoverControllerTest, TheFirstAppearanceLoadsTheFirstCollectionALaterOneDoesNot)
{
    DiscoverController discover;
    server.setRoute(QStringLiteral("/advancedsearch.php"), jsonReply(searchReply({"c1"})));
    discover.appear();
    EXPECT_TRUE(discover.discoverLoading());
    EXPECT_EQ(discover.collectionId(), QStringLiteral("feature_films"));
    ASSERT_TRUE(waitUntil([&] { return !discover.discoverLoading(); }, 30'000));
    EXPECT_EQ(ids(discover.discoverResults()), QStringList{"c1"});
    EXPECT_TRUE(searchQuery(server.requests().last()).contains(QStringLiteral("collection:(feature_films)")));

    server.clearRequests();
    discover.appear();
    EXPECT_FALSE(discover.discoverLoading());
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(DiscoverControllerTest, TheMarkMovesAndTheChosenOneLoadsAgain)
{
    DiscoverController discover;
    CollectionListModel *buttons = discover.collectionsModel();
    server.setRoute(QStringLiteral("/advancedsearch.php"), jsonReply(searchReply({"c1"})));
    const auto chosen = [&](int row) { return buttons->index(row).data(CollectionListModel::ChosenRole).toBool(); };
    EXPECT_FALSE(chosen(0));

    run(discover.loadCollection(discoverCollections()[2]));
    EXPECT_TRUE(chosen(2));
    SignalLog<> changed(buttons, &QAbstractItemModel::dataChanged);
    run(discover.loadCollection(discoverCollections()[3]));
    EXPECT_FALSE(chosen(2));
    EXPECT_TRUE(chosen(3));
    EXPECT_EQ(changed.count(), 2);

    server.clearRequests();
    discover.choose(3);
    EXPECT_TRUE(discover.discoverLoading());
    ASSERT_TRUE(waitUntil([&] { return !discover.discoverLoading(); }, 30'000));
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(DiscoverControllerTest, OldItemsStayWhileLoadingAndAFailureShowsAnEmptyList)
{
    DiscoverController discover;
    server.setRoute(QStringLiteral("/advancedsearch.php"), jsonReply(searchReply({"c1"})));
    run(discover.loadCollection(discoverCollections()[2]));
    EXPECT_EQ(ids(discover.discoverResults()), QStringList{"c1"});

    TestHttpServer::Reply failure = uncached(TestHttpServer::statusReply(500));
    failure.delayMs = 300;
    server.setRoute(QStringLiteral("/advancedsearch.php"), failure);
    discover.choose(3);
    EXPECT_TRUE(discover.discoverLoading());
    EXPECT_EQ(ids(discover.discoverResults()), QStringList{"c1"});
    ASSERT_TRUE(waitUntil([&] { return !discover.discoverLoading(); }, 30'000));
    EXPECT_TRUE(discover.discoverResults().isEmpty());
}

// The collection answered before fails now: the list empties, nothing of the
// earlier answer stays, whatever the URL cache holds.
TEST_F(DiscoverControllerTest, ACollectionThatFailsNowShowsNoEarlierItems)
{
    for (const auto &[name, good] : storableJsonReplies(searchReply({"c1"}))) {
        SCOPED_TRACE(name);
        const UrlCacheInstalled urlCache;
        DiscoverController discover;
        server.setRoute(QStringLiteral("/advancedsearch.php"), good);
        run(discover.loadCollection(discoverCollections()[2]));
        ASSERT_EQ(ids(discover.discoverResults()), QStringList{"c1"});

        server.setRoute(QStringLiteral("/advancedsearch.php"), serverError());
        server.clearRequests();
        run(discover.loadCollection(discoverCollections()[2]));
        EXPECT_EQ(server.requests().size(), 1);
        EXPECT_TRUE(discover.discoverResults().isEmpty());
    }
}
