/*
 * Runs one search across several providers at once and keeps the merged list and per-provider
 * statuses. search resets the published state and hands the providers to runSearch, which starts
 * one runProvider coroutine each. Every answer passes to answer, which rebuilds the merged list,
 * and to childFinished, which counts down to idle. A fresh CancelToken per search is the shared
 * switch: a newer search or the destructor cancels it.
 */
#include "providers/search_aggregator.h"

#include "providers/provider_error.h"
#include "storage/net.h"

#include <QCoro/QCoroTimer>
#include <QPointer>
#include <QSet>

#include <algorithm>
#include <chrono>
#include <functional>

namespace varmel {

namespace {

QString mergeKey(const TorrentResult &result)
{
    // Info hashes are compared lower-cased, so "ABC1" and "abc1" from two providers merge; a
    // result without one merges only with the same id.
    return result.infoHash ? result.infoHash->toLower() : result.id;
}

// Text order by Unicode code points: UTF-16 units alone would put U+10000 and
// above before U+E000..U+FFFF.
bool codePointLess(const QString &a, const QString &b)
{
    const QList<uint> left = a.toUcs4();
    const QList<uint> right = b.toUcs4();
    // Compares whole code points: U+FFFD sorts before U+1F600 here, though the latter's first
    // UTF-16 unit, 0xD83D, is smaller.
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

std::optional<qint64> largerCount(std::optional<qint64> a, std::optional<qint64> b)
{
    if (a && b)
        return std::max(*a, *b);
    // Unknown counts don't hide known ones: (5, none) gives 5, (3, 7) gives 7, and (none, none)
    // stays none.
    return a ? a : b;
}

// One provider of one search. Its answer reaches the aggregator only while that
// search is still the current one.
QCoro::Task<> runProvider(QPointer<SearchAggregator> self, TorrentSearchProviderPtr provider, QString query,
                          CancelToken cancel,
                          std::function<void(const QUuid &, std::optional<QList<TorrentResult>>, std::exception_ptr)>
                              deliver)
{
    const QUuid id = provider->config().id;
    std::optional<QList<TorrentResult>> list;
    std::exception_ptr error;
    try {
        list = co_await provider->search(query, cancel);
    } catch (...) {
        error = std::current_exception();
    }
    // Answers of a cancelled search or a destroyed aggregator stop here, so neither answer nor the
    // countdown runs for them.
    if (!self || cancel->isCancelled())
        co_return;
    deliver(id, std::move(list), error);
}

} // namespace

SearchAggregator::SearchAggregator(QObject *parent) : QObject(parent) {}

SearchAggregator::~SearchAggregator()
{
    if (m_task)
        m_task->cancel();
}

void SearchAggregator::search(const QString &query, const QList<TorrentSearchProviderPtr> &givenProviders)
{
    QList<TorrentSearchProviderPtr> providers = givenProviders;
    // Nulls go before anything counts the providers, so m_remaining matches the coroutines
    // actually started.
    providers.removeIf([](const TorrentSearchProviderPtr &provider) { return !provider; });
    // Read before m_task is reset below, since it needs the old switch.
    const bool wasRunning = m_task && m_isSearching;
    if (m_task) {
        m_task->cancel();
        m_task.reset();
    }

    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty()) {
        // A blank query keeps the previous results, statuses and last query. Only still-pending
        // rows change, and only if a search was running.
        if (wasRunning) {
            // The stopped search will not answer any more: say so instead of "pending" forever.
            bool changed = false;
            for (ProviderStatus &status : m_statuses) {
                if (status.state.kind == ProviderStatus::State::Kind::pending) {
                    status.state = ProviderStatus::State::failed(kStoppedMessage);
                    changed = true;
                }
            }
            if (changed)
                emit statusesChanged();
        }
        setIsSearching(false);
        return;
    }

    m_lastQuery = trimmed;
    emit lastQueryChanged();
    m_perProvider.clear();
    m_results.clear();
    emit resultsChanged();
    m_statuses.clear();
    // Statuses follow the given provider order, which later fixes the order of the merge.
    for (const TorrentSearchProviderPtr &provider : providers) {
        const ProviderConfig config = provider->config();
        m_statuses.append(ProviderStatus{config.id, config.name, ProviderStatus::State::pending()});
    }
    emit statusesChanged();
    setIsSearching(true);

    m_task = makeCancelToken();
    m_remaining = static_cast<int>(providers.size());
    runSearch(m_task, providers, trimmed);
}

QCoro::Task<> SearchAggregator::runSearch(CancelToken cancel, QList<TorrentSearchProviderPtr> providers,
                                          QString query)
{
    QPointer<SearchAggregator> self(this);
    // Like a task that starts later: the caller sees the search as running first.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    // A search superseded, or an aggregator destroyed, during the zero-length sleep starts no
    // provider.
    if (!self || cancel->isCancelled())
        co_return;
    if (providers.isEmpty()) {
        // With no providers nothing would ever count down, so the search ends here.
        setIsSearching(false);
        co_return;
    }
    const auto deliver = [self, cancel](const QUuid &id, std::optional<QList<TorrentResult>> list,
                                        std::exception_ptr error) {
        if (!self)
            return;
        self->answer(id, std::move(list), error);
        self->childFinished(cancel);
    };
    // Each runProvider is started and not awaited, so all providers run at once.
    for (const TorrentSearchProviderPtr &provider : providers)
        runProvider(self, provider, query, cancel, deliver);
}

void SearchAggregator::answer(const QUuid &id, std::optional<QList<TorrentResult>> list,
                              const std::exception_ptr &error)
{
    const auto status = std::find_if(m_statuses.begin(), m_statuses.end(),
                                     [&id](const ProviderStatus &s) { return s.id == id; });
    if (status == m_statuses.end())
        return;
    if (list) {
        status->state = ProviderStatus::State::ok(list->size());
        m_perProvider.insert(id, std::move(*list));
    } else {
        // The mend is stored with the failure, so the status can point to the settings that cure
        // it.
        const Failure failed = failure(status->name, error);
        status->mend = settingsMend(error);
        status->state = ProviderStatus::State::failed(failed.message);
    }
    emit statusesChanged();

    // Providers' lists in the order of the statuses, so the merge is repeatable.
    QList<TorrentResult> all;
    QSet<QUuid> taken;
    for (const ProviderStatus &s : std::as_const(m_statuses)) {
        if (taken.contains(s.id))
            continue;
        taken.insert(s.id);
        const auto it = m_perProvider.constFind(s.id);
        if (it != m_perProvider.cend())
            all.append(*it);
    }
    // The merge runs over every list received so far, in status order. The result is therefore the
    // same whatever order the answers arrive in.
    m_results = merge(all);
    emit resultsChanged();
}

void SearchAggregator::childFinished(const CancelToken &cancel)
{
    // Finishes of an older or cancelled search must not count down the current one.
    if (cancel != m_task || cancel->isCancelled())
        return;
    // Three providers set m_remaining to 3; the third finish brings it to 0 and ends the search.
    if (--m_remaining <= 0)
        setIsSearching(false);
}

void SearchAggregator::setIsSearching(bool value)
{
    if (m_isSearching == value)
        return;
    m_isSearching = value;
    emit isSearchingChanged();
}

SearchAggregator::Failure SearchAggregator::failure(const QString &providerName, const std::exception_ptr &error)
{
    // Computed from the same error, so the flag agrees with the mend that answer stores on the
    // status.
    const bool offersSettings = settingsMend(error) != SettingsMend::none;
    try {
        std::rethrow_exception(error);
    } catch (const ProviderError &e) {
        return {e.description(), offersSettings};
    } catch (const TorznabError &e) {
        // The indexer's own words ("Invalid API Key") say nothing of which
        // index spoke, and what they report (key, limits, categories) is
        // mended in that index's settings.
        return {providerName + QStringLiteral(": ") + e.description, offersSettings};
    } catch (const UrlError &e) {
        // A timeout gets a short fixed text; other URL errors fall through to the general
        // description.
        if (e.code() == UrlError::Code::timedOut)
            return {QStringLiteral("Timed out"), offersSettings};
    } catch (...) {
    }
    return {errorDescription(error), offersSettings};
}

QList<TorrentResult> SearchAggregator::merge(const QList<TorrentResult> &results)
{
    QHash<QString, qsizetype> indexOf;
    QList<TorrentResult> merged;
    for (const TorrentResult &result : results) {
        const QString key = mergeKey(result);
        const auto found = indexOf.constFind(key);
        if (found == indexOf.cend()) {
            // The first result with a key keeps its place and its other fields; later ones only
            // add to it.
            indexOf.insert(key, merged.size());
            merged.append(result);
            continue;
        }
        TorrentResult &kept = merged[*found];
        QStringList sources = kept.sources + result.sources;
        // Sources are sorted and deduplicated only when a duplicate merges in; a result seen once
        // keeps its sources as given.
        std::sort(sources.begin(), sources.end(), codePointLess);
        sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
        kept.sources = sources;
        kept.seeders = largerCount(kept.seeders, result.seeders);
        kept.leechers = largerCount(kept.leechers, result.leechers);
        // Missing fields are filled from a later duplicate; fields already set are never
        // overwritten.
        if (!kept.size)
            kept.size = result.size;
        if (!kept.magnet)
            kept.magnet = result.magnet;
        if (!kept.torrentURL)
            kept.torrentURL = result.torrentURL;
        if (!kept.pageURL)
            kept.pageURL = result.pageURL;
    }
    return merged;
}

} // namespace varmel
