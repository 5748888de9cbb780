#include "providers/provider_error.h"
#include "providers/search_aggregator.h"
#include "providers/shown_text.h"
#include "screens/torrent_search/provider_failure_list_model.h"
#include "screens/torrent_search/torrent_search_controller.h"
#include "support/signal_count.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

using namespace varmel;
using namespace varmel::test;

namespace {

ProviderStatus status(const QString &name, ProviderStatus::State state, bool offersSettings = false)
{
    // Stable ids: a name stands for one provider across searches.
    return {QUuid::createUuidV5(QUuid(), name), name, state, offersSettings};
}

ProviderStatus failed(const QString &name, const QString &message, bool offersSettings = false)
{
    return status(name, ProviderStatus::State::failed(message), offersSettings);
}

QStringList column(const ProviderFailureListModel &model, int role)
{
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row)
        out.append(model.data(model.index(row), role).toString());
    return out;
}

TEST(ProviderFailureListModelTest, KeepsOnlyTheFailedOnesInStatusOrder)
{
    ProviderFailureListModel model;
    model.setStatuses({failed(QStringLiteral("Blocked"), QStringLiteral("a web page"), true),
                       status(QStringLiteral("YTS"), ProviderStatus::State::ok(4)),
                       status(QStringLiteral("Slow"), ProviderStatus::State::pending()),
                       failed(QStringLiteral("Faulty"), QStringLiteral("Faulty: bad key"))});
    EXPECT_EQ(model.count(), 2);
    EXPECT_EQ(column(model, ProviderFailureListModel::NameRole), (QStringList{"Blocked", "Faulty"}));
    EXPECT_EQ(column(model, ProviderFailureListModel::MessageRole), (QStringList{"a web page", "Faulty: bad key"}));
    EXPECT_EQ(column(model, ProviderFailureListModel::OffersSettingsRole), (QStringList{"true", "false"}));
    EXPECT_TRUE(model.offersSettings());
}

// One line stands for every failure: a lone one's own message, else the
// count and the names, whatever their number.
TEST(ProviderFailureListModelTest, SummaryStandsForEveryFailure)
{
    const struct {
        const char *name;
        QList<ProviderStatus> statuses;
        QString summary;
        bool offersSettings;
    } cases[] = {
        {"none", {status(QStringLiteral("YTS"), ProviderStatus::State::ok(1))}, QString(), false},
        {"one",
         {status(QStringLiteral("YTS"), ProviderStatus::State::ok(1)),
          failed(QStringLiteral("Bay"), QStringLiteral("Bay unreachable at bay.test"), true)},
         QStringLiteral("Bay unreachable at bay.test"),
         true},
        {"two",
         {failed(QStringLiteral("Bay"), QStringLiteral("m1")), failed(QStringLiteral("Indexer"), QStringLiteral("m2"))},
         QStringLiteral("2 providers failed: Bay, Indexer"),
         false},
        {"three of six",
         {status(QStringLiteral("YTS"), ProviderStatus::State::ok(3)), failed(QStringLiteral("A"), QStringLiteral("m")),
          status(QStringLiteral("Bay"), ProviderStatus::State::ok(2)), failed(QStringLiteral("B"), QStringLiteral("m")),
          status(QStringLiteral("Indexer"), ProviderStatus::State::ok(0)),
          failed(QStringLiteral("C"), QStringLiteral("m"), true)},
         QStringLiteral("3 providers failed: A, B, C"),
         true},
    };
    for (const auto &c : cases) {
        ProviderFailureListModel model;
        model.setStatuses(c.statuses);
        EXPECT_EQ(model.summary(), c.summary) << c.name;
        EXPECT_EQ(model.offersSettings(), c.offersSettings) << c.name;
    }
}

// Names and messages come from the settings and the indexes: every text the
// model hands over is cut, the summary of many long names too.
TEST(ProviderFailureListModelTest, HandsOverOnlyCutTexts)
{
    const QString longName = QString(5000, QLatin1Char('N'));
    const QString longMessage = QString(100000, QLatin1Char('m'));
    QList<ProviderStatus> statuses;
    for (int i = 0; i < 12; ++i)
        statuses.append(failed(longName + QString::number(i), longMessage));
    ProviderFailureListModel model;
    model.setStatuses(statuses);
    ASSERT_EQ(model.count(), 12);
    for (int row = 0; row < model.count(); ++row) {
        EXPECT_EQ(model.data(model.index(row), ProviderFailureListModel::NameRole).toString(),
                  ShownText::cut(statuses[row].name));
        EXPECT_EQ(model.data(model.index(row), ProviderFailureListModel::MessageRole).toString(),
                  ShownText::cut(longMessage));
    }
    EXPECT_LE(model.summary().size(), ShownText::kMaxChars + 1);
    EXPECT_TRUE(model.summary().startsWith(QStringLiteral("12 providers failed: NNN")));

    model.setStatuses({failed(QStringLiteral("One"), longMessage)});
    EXPECT_EQ(model.summary(), ShownText::cut(longMessage));
}

// A search that publishes its statuses one by one changes the rows in place
// and tells the banner only when its line changes.
TEST(ProviderFailureListModelTest, FollowsTheStatusesAsTheyArrive)
{
    ProviderFailureListModel model;
    SignalCount counts(&model, &ProviderFailureListModel::countChanged);
    SignalCount summaries(&model, &ProviderFailureListModel::summaryChanged);
    SignalCount resets(&model, &ProviderFailureListModel::modelReset);
    const ProviderStatus pendingA = status(QStringLiteral("A"), ProviderStatus::State::pending());
    const ProviderStatus pendingB = status(QStringLiteral("B"), ProviderStatus::State::pending());
    model.setStatuses({pendingA, pendingB});
    EXPECT_EQ(model.count(), 0);
    EXPECT_EQ(summaries.count(), 0);

    model.setStatuses({failed(QStringLiteral("A"), QStringLiteral("down")), pendingB});
    EXPECT_EQ(model.summary(), QStringLiteral("down"));
    model.setStatuses({failed(QStringLiteral("A"), QStringLiteral("down")),
                       failed(QStringLiteral("B"), QStringLiteral("gone"), true)});
    EXPECT_EQ(model.summary(), QStringLiteral("2 providers failed: A, B"));
    EXPECT_TRUE(model.offersSettings());
    // The same statuses again: nothing to tell.
    model.setStatuses({failed(QStringLiteral("A"), QStringLiteral("down")),
                       failed(QStringLiteral("B"), QStringLiteral("gone"), true)});
    EXPECT_EQ(counts.count(), 2);
    EXPECT_EQ(summaries.count(), 2);
    EXPECT_EQ(resets.count(), 0);

    model.setStatuses({});
    EXPECT_EQ(model.count(), 0);
    EXPECT_EQ(model.summary(), QString());
    EXPECT_FALSE(model.offersSettings());
}

// Answers at once with one result, or fails as an index does.
class InstantProvider : public TorrentSearchProvider {
public:
    InstantProvider(const QString &name, std::exception_ptr error)
        : m_error(error)
    {
        m_config.id = QUuid::createUuid();
        m_config.name = name;
        m_config.kind = ProviderKind::yts;
        m_config.baseURL = QStringLiteral("https://%1.test").arg(name);
        m_config.enabled = true;
    }

    ProviderConfig config() const override { return m_config; }
    QCoro::Task<QList<TorrentResult>> search(QString, CancelToken) override { return answer(m_config.name, m_error); }

private:
    static QCoro::Task<QList<TorrentResult>> answer(QString name, std::exception_ptr error)
    {
        if (error)
            std::rethrow_exception(error);
        TorrentResult result;
        result.id = name;
        result.title = name + QStringLiteral(" film");
        result.sources = {name};
        co_return QList<TorrentResult>{result};
    }

    ProviderConfig m_config;
    std::exception_ptr m_error;
};

// The screen's controller hands the banner the failures of the aggregator's
// search, with the chips' statuses beside them.
TEST(ProviderFailureListModelTest, ControllerFollowsTheAggregatorsSearch)
{
    SearchAggregator aggregator;
    TorrentSearchController controller;
    controller.setAggregator(&aggregator);
    QList<TorrentSearchProviderPtr> providers;
    for (const char *name : {"YTS", "Bay", "Indexer"})
        providers.append(std::make_shared<InstantProvider>(QString::fromLatin1(name), std::exception_ptr()));
    for (int i = 1; i <= 12; ++i) {
        const QString name = QStringLiteral("Down %1").arg(i);
        providers.append(std::make_shared<InstantProvider>(
            name, std::make_exception_ptr(ProviderError::unreachable(name, QStringLiteral("127.0.0.1:9"), {}))));
    }
    aggregator.search(QStringLiteral("film"), providers);
    ASSERT_TRUE(waitUntil([&] { return !aggregator.isSearching() && aggregator.lastQuery() == QStringLiteral("film"); }));

    EXPECT_EQ(controller.statuses()->count(), 15);
    ProviderFailureListModel *failures = controller.failures();
    ASSERT_EQ(failures->count(), 12);
    EXPECT_TRUE(failures->summary().startsWith(QStringLiteral("12 providers failed: Down 1, Down 2, ")));
    EXPECT_TRUE(failures->offersSettings());
    EXPECT_EQ(failures->data(failures->index(11), ProviderFailureListModel::MessageRole).toString(),
              ProviderError::unreachable(QStringLiteral("Down 12"), QStringLiteral("127.0.0.1:9"), {}).description());
    EXPECT_EQ(controller.results()->totalCount(), 3);
}

} // namespace
