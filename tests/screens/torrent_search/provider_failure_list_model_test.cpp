/*
 * Checks ProviderFailureListModel, the banner model that keeps only the failed provider statuses
 * of a search. It covers the row roles, the one-line summary, the cutting of every text it hands
 * over, the accessible names, Tab order over failures that Settings can mend, and in-place updates
 * as statuses arrive. The file then drives a real SearchAggregator with InstantProvider fakes
 * through a TorrentSearchController. This shows the controller feeding the same model and sending
 * each failure to the right place in Settings. The helpers build statuses whose ids are derived
 * from the name, so repeated calls describe the same providers.
 */
#include "providers/provider_error.h"
#include "providers/search_aggregator.h"
#include "providers/shown_text.h"
#include "screens/torrent_search/provider_failure_list_model.h"
#include "screens/sidebar_section.h"
#include "screens/torrent_search/torrent_search_controller.h"
#include "storage/net.h"
#include "support/signal_count.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

using namespace varmel;
using namespace varmel::test;

namespace {

// createUuidV5 over the null namespace and the name gives the same id each time for the same name.
// Without that, republishing the same failures would look like new providers. offersSettings picks
// SettingsMend::provider, and otherwise SettingsMend::none.
ProviderStatus status(const QString &name, ProviderStatus::State state, bool offersSettings = false)
{
    // Stable ids: a name stands for one provider across searches.
    return {QUuid::createUuidV5(QUuid(), name), name, state,
            offersSettings ? SettingsMend::provider : SettingsMend::none};
}

// A failed status carrying its message.
ProviderStatus failed(const QString &name, const QString &message, bool offersSettings = false)
{
    return status(name, ProviderStatus::State::failed(message), offersSettings);
}

// Reads one role of every row as text, so a bool role reads "true" or "false".
QStringList column(const ProviderFailureListModel &model, int role)
{
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row)
        out.append(model.data(model.index(row), role).toString());
    return out;
}

// The ok and pending statuses are dropped, the two failures keep their order, and offersSettings
// is true because one row offers it.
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
    // A lone failure's summary is its own message. Two or more give the count and the names in
    // status order. offersSettings turns true as soon as any one failure offers it, as in the last
    // case.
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
    // A fresh model for each case, so nothing carries over between them.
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
    // Names differ only in their number suffix, so each row can be checked against its own cut
    // name.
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
    // Even twelve long names joined in the summary stay within ShownText::kMaxChars plus one, and
    // the summary still begins with the count and the first name.
    EXPECT_LE(model.summary().size(), ShownText::kMaxChars + 1);
    EXPECT_TRUE(model.summary().startsWith(QStringLiteral("12 providers failed: NNN")));

    // Back to one failure, the summary is that message, cut.
    model.setStatuses({failed(QStringLiteral("One"), longMessage)});
    EXPECT_EQ(model.summary(), ShownText::cut(longMessage));
}

// A screen reader hears each failure with the name of its provider once:
// before the message, unless the message names it already, first or later.
TEST(ProviderFailureListModelTest, AccessibleNamesSayTheProviderOnce)
{
    const QString longName = QString(5000, QLatin1Char('N'));
    const QString longMessage = QString(100000, QLatin1Char('m'));
    // Judging by these cases, the name counts as present only as a whole, case-sensitive match.
    // "eBay", "Bayside", "Café", "YTS" against "yts" and "Down 12" do not name "Bay", "Cafe",
    // "yts" or "Down 1". The name is looked for only in the cut message. Markup stays as it is, an
    // empty name adds nothing, and a prefixed long name and long message are each cut before being
    // joined.
    const struct {
        const char *name;
        QString provider;
        QString message;
        QString accessibleName;
    } cases[] = {
        {"an indexer's own error", QStringLiteral("Locked Indexer"), QStringLiteral("Locked Indexer: Invalid API Key"),
         QStringLiteral("Locked Indexer: Invalid API Key")},
        {"a sentence that starts with the name", QStringLiteral("YTS"),
         QStringLiteral("YTS unreachable at yts.test. Check the address in Settings → Providers"),
         QStringLiteral("YTS unreachable at yts.test. Check the address in Settings → Providers")},
        {"a sentence that names it later", QStringLiteral("Blocked"),
         QStringLiteral("Provider returned a web page instead of API data (Blocked at 127.0.0.1)"),
         QStringLiteral("Provider returned a web page instead of API data (Blocked at 127.0.0.1)")},
        {"a sentence that names it at the end", QStringLiteral("Bay"), QStringLiteral("Timed out asking Bay"),
         QStringLiteral("Timed out asking Bay")},
        {"a longer word that ends alike", QStringLiteral("Bay"), QStringLiteral("eBay unreachable"),
         QStringLiteral("Bay: eBay unreachable")},
        {"a word that starts alike later", QStringLiteral("Blocked"),
         QStringLiteral("Provider returned a web page (Blockedness at h)"),
         QStringLiteral("Blocked: Provider returned a web page (Blockedness at h)")},
        {"the name only past the message's cut", QStringLiteral("Bay"), longMessage + QStringLiteral(" Bay"),
         QStringLiteral("Bay: ") + ShownText::cut(longMessage)},
        {"a message without the name", QStringLiteral("Bay"), QStringLiteral("Timed out"),
         QStringLiteral("Bay: Timed out")},
        {"a longer word that starts alike", QStringLiteral("Bay"), QStringLiteral("Bayside unreachable"),
         QStringLiteral("Bay: Bayside unreachable")},
        {"the same letters followed by a mark", QStringLiteral("Cafe"), QStringLiteral("Café failed"),
         QStringLiteral("Cafe: Café failed")},
        {"another case", QStringLiteral("yts"), QStringLiteral("YTS unreachable"), QStringLiteral("yts: YTS unreachable")},
        {"the name alone", QStringLiteral("Down 1"), QStringLiteral("Down 1"), QStringLiteral("Down 1")},
        {"a longer number", QStringLiteral("Down 1"), QStringLiteral("Down 12 unreachable"),
         QStringLiteral("Down 1: Down 12 unreachable")},
        {"markup as it stands", QStringLiteral("<b>Bold</b>"), QStringLiteral("<b>Bold</b>: bad key"),
         QStringLiteral("<b>Bold</b>: bad key")},
        {"no name", QString(), QStringLiteral("Timed out"), QStringLiteral("Timed out")},
        {"a long message that begins with a long name", longName, longName + QStringLiteral(" unreachable"),
         ShownText::cut(longName + QStringLiteral(" unreachable"))},
        {"a long name before a long message", longName, longMessage,
         ShownText::cut(longName) + QStringLiteral(": ") + ShownText::cut(longMessage)},
    };
    // The same cases as model rows, with random ids, must give the same names through
    // AccessibleNameRole.
    QList<ProviderStatus> statuses;
    for (const auto &c : cases) {
        EXPECT_EQ(ProviderFailureListModel::accessibleName(c.provider, c.message), c.accessibleName) << c.name;
        statuses.append({QUuid::createUuid(), c.provider, ProviderStatus::State::failed(c.message)});
    }
    // The rows say the same.
    ProviderFailureListModel model;
    model.setStatuses(statuses);
    // One row per case, in case order, since every case is a failure.
    ASSERT_EQ(model.count(), int(std::size(cases)));
    for (int row = 0; row < model.count(); ++row)
        EXPECT_EQ(model.data(model.index(row), ProviderFailureListModel::AccessibleNameRole).toString(),
                  cases[row].accessibleName)
            << cases[row].name;
}

// Tab goes through the failures that Settings can mend in the rows' order,
// round the list, from no row to the first (or back to the last).
TEST(ProviderFailureListModelTest, TabGoesToTheNextMendableFailure)
{
    // Row -1 means no row is focused, and forward false is Shift+Tab. The search wraps round the
    // list and skips rows that cannot be mended. A row past the end goes back to the last mendable
    // row. The one mendable row returns itself, and -1 means there is none.
    const struct {
        const char *name;
        QList<bool> mendable;
        int row;
        bool forward;
        int next;
    } cases[] = {
        {"from no row", {true, true, true}, -1, true, 0},
        {"back from no row", {true, true, true}, -1, false, 2},
        {"to the next", {true, true, true}, 0, true, 1},
        {"back to the one before", {true, true, true}, 2, false, 1},
        {"round from the last", {true, true, true}, 2, true, 0},
        {"back round from the first", {true, true, true}, 0, false, 2},
        {"past one that cannot be mended", {true, false, true}, 0, true, 2},
        {"back past it", {true, false, true}, 2, false, 0},
        {"from one that cannot be mended", {false, false, true, false}, 1, true, 2},
        {"from no row past the unmendable", {false, false, true, false}, -1, true, 2},
        {"back from no row past the unmendable", {false, false, true, false}, -1, false, 2},
        {"the only one stays", {false, true, false}, 1, true, 1},
        {"a row no longer there", {true, true}, 5, false, 1},
        {"none can be mended", {false, false}, 0, true, -1},
        {"no failures", {}, -1, true, -1},
    };
    for (const auto &c : cases) {
        QList<ProviderStatus> statuses;
        // Rows are named P0, P1 and so on, and each flag says whether that failure offers
        // Settings.
        for (qsizetype i = 0; i < c.mendable.size(); ++i)
            statuses.append(failed(QStringLiteral("P%1").arg(i), QStringLiteral("down"), c.mendable[i]));
        ProviderFailureListModel model;
        model.setStatuses(statuses);
        EXPECT_EQ(model.nextMendable(c.row, c.forward), c.next) << c.name;
    }
}

// A search that publishes its statuses one by one changes the rows in place
// and tells the banner only when its line changes.
TEST(ProviderFailureListModelTest, FollowsTheStatusesAsTheyArrive)
{
    // All three signals are counted from the start, to show which updates are told and that no
    // reset ever happens.
    ProviderFailureListModel model;
    SignalCount counts(&model, &ProviderFailureListModel::countChanged);
    SignalCount summaries(&model, &ProviderFailureListModel::summaryChanged);
    SignalCount resets(&model, &ProviderFailureListModel::modelReset);
    const ProviderStatus pendingA = status(QStringLiteral("A"), ProviderStatus::State::pending());
    const ProviderStatus pendingB = status(QStringLiteral("B"), ProviderStatus::State::pending());
    // Pending statuses make no rows, so neither the count nor the summary changes.
    model.setStatuses({pendingA, pendingB});
    EXPECT_EQ(model.count(), 0);
    EXPECT_EQ(summaries.count(), 0);

    // The count goes from 0 to 1, and the summary becomes A's message.
    model.setStatuses({failed(QStringLiteral("A"), QStringLiteral("down")), pendingB});
    EXPECT_EQ(model.summary(), QStringLiteral("down"));
    model.setStatuses({failed(QStringLiteral("A"), QStringLiteral("down")),
                       failed(QStringLiteral("B"), QStringLiteral("gone"), true)});
    EXPECT_EQ(model.summary(), QStringLiteral("2 providers failed: A, B"));
    EXPECT_TRUE(model.offersSettings());
    // The same statuses again: nothing to tell.
    model.setStatuses({failed(QStringLiteral("A"), QStringLiteral("down")),
                       failed(QStringLiteral("B"), QStringLiteral("gone"), true)});
    // Two count changes (0 to 1 to 2) and two summary changes, with the repeat adding none. No
    // reset happens, because rows with the same ids are updated in place.
    EXPECT_EQ(counts.count(), 2);
    EXPECT_EQ(summaries.count(), 2);
    EXPECT_EQ(resets.count(), 0);

    // Clearing the statuses empties the rows, the summary and offersSettings.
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
    // The query and cancel token are ignored. answer is static and takes name and error by value,
    // so its coroutine frame holds its own copies rather than pointing into the provider.
    QCoro::Task<QList<TorrentResult>> search(QString, CancelToken) override { return answer(m_config.name, m_error); }

private:
    // A given error is rethrown inside the task, so it leaves through the task as an index's
    // failure would.
    static QCoro::Task<QList<TorrentResult>> answer(QString name, std::exception_ptr error)
    {
        if (error)
            std::rethrow_exception(error);
        // Otherwise one result, whose id, title and source come from the name.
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
    // After setAggregator, the controller follows this aggregator's search.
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
    // Done once the aggregator has stopped searching and recorded "film" as its last query.
    ASSERT_TRUE(waitUntil([&] { return !aggregator.isSearching() && aggregator.lastQuery() == QStringLiteral("film"); }));

    // All 15 providers have a status, only the 12 failures reach the banner, and only the 3
    // answers count as results.
    EXPECT_EQ(controller.statuses()->count(), 15);
    ProviderFailureListModel *failures = controller.failures();
    ASSERT_EQ(failures->count(), 12);
    EXPECT_TRUE(failures->summary().startsWith(QStringLiteral("12 providers failed: Down 1, Down 2, ")));
    EXPECT_TRUE(failures->offersSettings());
    // Row 11 is "Down 12", so the failures keep the providers' order, and the message is the
    // error's own description.
    EXPECT_EQ(failures->data(failures->index(11), ProviderFailureListModel::MessageRole).toString(),
              ProviderError::unreachable(QStringLiteral("Down 12"), QStringLiteral("127.0.0.1:9"), {}).description());
    EXPECT_EQ(controller.results()->totalCount(), 3);
}

// Each failure leads to its provider's row in Settings, with the editor
// open where the address or key is at fault; the banner's own button leads
// to the one provider it can mend, else to the top of Settings.
TEST(ProviderFailureListModelTest, OpenSettingsLeadsToTheProviderAtFault)
{
    SearchAggregator aggregator;
    TorrentSearchController controller;
    controller.setAggregator(&aggregator);
    // Each choice is recorded as the provider id, with " editor" added when the editor is to open.
    QStringList chosen;
    QObject::connect(&controller, &TorrentSearchController::providerSettingsChosen,
                     [&chosen](const QString &id, bool openEditor) {
                         chosen.append(id + (openEditor ? QStringLiteral(" editor") : QString()));
                     });
    QList<int> sections;
    QObject::connect(&controller, &TorrentSearchController::sectionChosen,
                     [&sections](int section) { sections.append(section); });
    // YTS always answers, plus the given failures. The wait ends once the search stops and the
    // banner holds as many rows as there are failures.
    const auto search = [&](const QList<std::pair<QString, std::exception_ptr>> &failing) {
        QList<TorrentSearchProviderPtr> providers{
            std::make_shared<InstantProvider>(QStringLiteral("YTS"), std::exception_ptr())};
        for (const auto &[name, error] : failing)
            providers.append(std::make_shared<InstantProvider>(name, error));
        aggregator.search(QStringLiteral("film"), providers);
        return waitUntil([&] { return !aggregator.isSearching() && controller.failures()->count() == failing.size(); });
    };
    // Reads a row's provider id through IdRole.
    const auto idOf = [&controller](int row) {
        ProviderFailureListModel *failures = controller.failures();
        return failures->data(failures->index(row), ProviderFailureListModel::IdRole).toString();
    };

    // The expectations below rely on these outcomes. An unreachable address and an invalid key
    // (code 100) open the editor. A request limit (code 500) leads to the provider's row without
    // the editor. A timeout leads nowhere.
    ASSERT_TRUE(search({
        {QStringLiteral("Down"),
         std::make_exception_ptr(ProviderError::unreachable(QStringLiteral("Down"), QStringLiteral("down.test"), {}))},
        {QStringLiteral("Locked"), std::make_exception_ptr(TorznabError{100, QStringLiteral("Invalid API Key")})},
        {QStringLiteral("Limited"), std::make_exception_ptr(TorznabError{500, QStringLiteral("Request limit reached")})},
        {QStringLiteral("Slow"), std::make_exception_ptr(UrlError(UrlError::Code::timedOut))},
    }));
    // Rows -1 and 4 lie outside the four failures and must choose nothing. No row switches the
    // sidebar section by itself.
    for (int row = -1; row <= 4; ++row)
        controller.openProviderSettings(row);
    EXPECT_EQ(chosen, (QStringList{idOf(0) + QStringLiteral(" editor"), idOf(1) + QStringLiteral(" editor"), idOf(2)}));
    EXPECT_FALSE(idOf(0).isEmpty());
    EXPECT_TRUE(sections.isEmpty());
    chosen.clear();
    // With several mendable failures, the banner's button goes only to the top of Settings.
    controller.openSettings();
    EXPECT_TRUE(chosen.isEmpty());
    EXPECT_EQ(sections, QList<int>{int(SidebarSection::settings)});

    sections.clear();
    // Now only "Limited", row 1, can be mended, so the banner's button leads to that one provider
    // without the editor and without a section change.
    ASSERT_TRUE(search({
        {QStringLiteral("Slow"), std::make_exception_ptr(UrlError(UrlError::Code::timedOut))},
        {QStringLiteral("Limited"), std::make_exception_ptr(TorznabError{500, QStringLiteral("Request limit reached")})},
    }));
    controller.openSettings();
    EXPECT_EQ(chosen, QStringList{idOf(1)});
    EXPECT_TRUE(sections.isEmpty());
}

} // namespace
