// Torznab indexes behind one proxy address (a local Jackett or Prowlarr with
// many indexers), searched through the aggregator and the live transport.

#include "providers/search_aggregator.h"
#include "providers/torrent_providers.h"
#include "provider_test_support.h"
#include "support/test_http_server.h"
#include "support/wait_until.h"
#include "test_fixtures.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <gtest/gtest.h>

#include <memory>

using namespace varmel;
using namespace varmel::test;
using namespace std::chrono_literals;

namespace {

using Kind = ProviderStatus::State::Kind;

// More indexes on one address than the six requests a network manager sends
// to one host and port at a time.
constexpr int kIndexCount = 8;
// The aggregator hands on a result it has in far less than this; an index
// held back behind others would wait for them instead.
constexpr qint64 kPromptMs = 1000;
// Only guards against a hang.
constexpr int kGenerousWaitMs = 60'000;

const QByteArray kFeedType = "application/rss+xml";

QByteArray feed()
{
    return fixture("torznab_search.xml");
}

QString indexPath(int index)
{
    return QStringLiteral("/api/v2.0/indexers/index%1/results/torznab/api").arg(index);
}

std::shared_ptr<TorznabProvider> torznabAt(const TestHttpServer &server, int index, const QString &name,
                                           ProviderTransport transport = {})
{
    const QString address = server.baseUrl().toString(QUrl::StripTrailingSlash) + indexPath(index);
    return std::make_shared<TorznabProvider>(makeConfig(name, ProviderKind::torznab, address), std::move(transport));
}

// When the stub answered each path, and when the aggregator showed each
// provider's results, on one clock.
struct Timeline {
    QElapsedTimer clock;
    QMutex mutex;
    QHash<QString, qint64> answered; // by path; written on the stub's thread
    QHash<QString, qint64> shown;    // by provider name

    Timeline() { clock.start(); }
    void answer(const QString &path)
    {
        QMutexLocker lock(&mutex);
        answered.insert(path, clock.elapsed());
    }
    std::optional<qint64> answeredAt(const QString &path)
    {
        QMutexLocker lock(&mutex);
        const auto found = answered.constFind(path);
        return found == answered.cend() ? std::nullopt : std::optional<qint64>(*found);
    }
};

bool isReportedUnreachable(const ProviderStatus &status)
{
    return status.state.message.contains(QStringLiteral(" unreachable at "));
}

} // namespace

// Six indexes hold their answers and two answer at once: the two are asked
// at once, and their results show as soon as they answer, while the six
// still hold theirs. Every provider uses the program's own limits.
TEST(IndexesOnOneAddressTest, SlowIndexesHoldNoOtherIndexBack)
{
    const auto timeline = std::make_shared<Timeline>();
    TestHttpServer server(TestHttpServer::OwnThread);
    ASSERT_TRUE(server.isListening());
    const QByteArray body = feed();
    const qsizetype expected = TorznabProvider::parse(body, QStringLiteral("x")).size();
    ASSERT_GT(expected, 0);

    TestHttpServer::Reply held;
    held.neverAnswer = true;
    QList<TorrentSearchProviderPtr> providers;
    QStringList slowNames;
    QHash<QString, QString> quickPaths; // name -> path
    for (int index = 0; index < kIndexCount; ++index) {
        const bool slow = index < kIndexCount - 2;
        const QString name = (slow ? QStringLiteral("Slow %1") : QStringLiteral("Quick %1")).arg(index);
        const QString path = indexPath(index);
        if (slow) {
            server.setRoute(path, held);
            slowNames.append(name);
        } else {
            server.setHandler(path, [timeline, path, body](const TestHttpServer::Request &) {
                timeline->answer(path);
                return TestHttpServer::bytesReply(body, kFeedType);
            });
            quickPaths.insert(name, path);
        }
        providers.append(torznabAt(server, index, name));
    }

    SearchAggregator aggregator;
    QObject::connect(&aggregator, &SearchAggregator::statusesChanged, &aggregator, [&] {
        for (const ProviderStatus &status : aggregator.statuses()) {
            if (status.state.kind != Kind::pending && !timeline->shown.contains(status.name))
                timeline->shown.insert(status.name, timeline->clock.elapsed());
        }
    });
    aggregator.search(QStringLiteral("night"), providers);
    const auto quickDone = [&] {
        for (const QString &name : quickPaths.keys()) {
            if (!timeline->shown.contains(name))
                return false;
        }
        return true;
    };
    ASSERT_TRUE(waitUntil(quickDone, kGenerousWaitMs));

    for (const ProviderStatus &status : aggregator.statuses()) {
        SCOPED_TRACE(status.name.toStdString());
        EXPECT_FALSE(isReportedUnreachable(status)) << status.state.message.toStdString();
        if (slowNames.contains(status.name)) {
            // Still holding their answers: the quick ones did not wait for them.
            EXPECT_EQ(status.state.kind, Kind::pending);
            continue;
        }
        EXPECT_EQ(status.state, ProviderStatus::State::ok(expected)) << status.state.message.toStdString();
        const std::optional<qint64> answeredAt = timeline->answeredAt(quickPaths.value(status.name));
        ASSERT_TRUE(answeredAt.has_value());
        EXPECT_LE(timeline->shown.value(status.name) - *answeredAt, kPromptMs);
    }
    for (int index = 0; index < kIndexCount; ++index)
        EXPECT_EQ(server.requestCount(indexPath(index)), 1) << index;

    aggregator.search(QString(), providers);
    server.dropHeldConnections();
}

// Proxies answer a search whole after a few seconds and send nothing before.
// With more of them on one address than are sent at a time, each answering
// within the limit, every one succeeds.
TEST(IndexesOnOneAddressTest, IndexesThatAnswerWholeWithinTheLimitAllSucceed)
{
    // Short stand-ins for the ten seconds and the three to eight seconds of
    // a real proxy: the answer comes well within the limit, but not within
    // half of it, so a request whose clock ran while it waited behind others
    // would time out.
    constexpr auto kLimit = 4000ms;
    constexpr int kAnswerAfterMs = 2500;
    TestHttpServer server(TestHttpServer::OwnThread);
    ASSERT_TRUE(server.isListening());
    const QByteArray body = feed();
    const qsizetype expected = TorznabProvider::parse(body, QStringLiteral("x")).size();

    TestHttpServer::Reply late = TestHttpServer::bytesReply(body, kFeedType);
    late.delayMs = kAnswerAfterMs;
    QList<TorrentSearchProviderPtr> providers;
    for (int index = 0; index < kIndexCount; ++index) {
        server.setRoute(indexPath(index), late);
        providers.append(torznabAt(server, index, QStringLiteral("Index %1").arg(index),
                                   ProviderClient::liveTransport(kLimit)));
    }

    SearchAggregator aggregator;
    aggregator.search(QStringLiteral("night"), providers);
    ASSERT_TRUE(waitUntil([&] { return !aggregator.isSearching(); }, kGenerousWaitMs));
    ASSERT_EQ(aggregator.statuses().size(), kIndexCount);
    for (const ProviderStatus &status : aggregator.statuses())
        EXPECT_EQ(status.state, ProviderStatus::State::ok(expected))
            << status.name.toStdString() << ": " << status.state.message.toStdString();
    for (int index = 0; index < kIndexCount; ++index)
        EXPECT_EQ(server.requestCount(indexPath(index)), 1) << index;
}
