#include "screens/home/home_controller.h"

#include "playback/playback_coordinator.h"
#include "providers/index_parsers.h"
#include "providers/shown_text.h"
#include "screens/catalogue/catalogue_search.h"
#include "screens/library/local_playback.h"
#include "storage/download_manager.h"
#include "storage/library_store.h"

#include <QHash>

#include <algorithm>

namespace varmel {

HomeController::HomeController(QObject *parent) : HomeController(nullptr, nullptr, nullptr, parent) {}

HomeController::HomeController(LibraryStore *library, DownloadManager *downloads, PlaybackCoordinator *playback,
                               QObject *parent)
    : QObject(parent),
      m_playback(playback),
      m_continueWatching(new HistoryShelfModel(this)),
      m_suggestions(new SuggestionListModel(this)),
      m_featured(new MediaItemListModel(this)),
      m_popular(new MediaItemListModel(this)),
      m_recentlyViewed(new HistoryShelfModel(this)),
      m_recentlyAdded(new SavedFileShelfModel(this))
{
    setLibrary(library);
    setDownloads(downloads);
}

void HomeController::setLibrary(LibraryStore *library)
{
    if (m_library == library)
        return;
    if (m_library)
        disconnect(m_library, nullptr, this, nullptr);
    m_library = library;
    if (m_library)
        connect(m_library, &LibraryStore::historyChanged, this, &HomeController::refreshHistory);
    refreshHistory();
    emit servicesChanged();
}

void HomeController::setDownloads(DownloadManager *downloads)
{
    if (m_downloads == downloads)
        return;
    if (m_downloads)
        disconnect(m_downloads, nullptr, this, nullptr);
    m_downloads = downloads;
    if (m_downloads)
        connect(m_downloads, &DownloadManager::savedChanged, this, &HomeController::refreshSaved);
    refreshSaved();
    emit servicesChanged();
}

void HomeController::setPlayback(PlaybackCoordinator *playback)
{
    if (m_playback == playback)
        return;
    m_playback = playback;
    emit servicesChanged();
}

void HomeController::refreshHistory()
{
    if (!m_library) {
        m_continueWatching->setEntries({});
        m_recentlyViewed->setEntries({});
        return;
    }
    m_continueWatching->setEntries(m_library->continueWatching().mid(0, kContinueWatchingCount));
    m_recentlyViewed->setEntries(recentlyViewed(m_library->history()));
}

void HomeController::refreshSaved()
{
    m_recentlyAdded->setFiles(m_downloads ? m_downloads->saved().mid(0, kRecentlyAddedCount) : QList<SavedFile>{});
}

QList<HistoryEntry> HomeController::recentlyViewed(const QList<HistoryEntry> &history)
{
    QList<HistoryEntry> out;
    for (const HistoryEntry &entry : history) {
        if (out.size() == kRecentlyViewedCount)
            break;
        if (!entry.isLocal)
            out.append(entry);
    }
    return out;
}

QStringList HomeController::suggestions(const QList<MediaItem> &featured, const QList<MediaItem> &popular)
{
    QHash<QString, int> counts;
    QStringList firstSeen;  // keeps equal counts in the order they first appeared
    for (const QList<MediaItem> *shelf : {&featured, &popular}) {
        for (const MediaItem &item : *shelf) {
            for (const QString &subject : item.subjects) {
                const QString keyword = trimBlanksAndTabs(subject.toLower());
                const qsizetype length = graphemeCount(keyword);
                if (length < kSuggestionMinLength || length > kSuggestionMaxLength)
                    continue;
                if (!counts.contains(keyword))
                    firstSeen.append(keyword);
                ++counts[keyword];
            }
        }
    }
    std::stable_sort(firstSeen.begin(), firstSeen.end(),
                     [&](const QString &a, const QString &b) { return counts[a] > counts[b]; });
    return firstSeen.mid(0, kSuggestionCount);
}

void HomeController::setLoading(bool loading)
{
    if (m_loading == loading)
        return;
    m_loading = loading;
    emit loadingChanged();
    emit sectionsChanged();
}

void HomeController::setError(const std::optional<QString> &error)
{
    if (m_error == error)
        return;
    m_error = error;
    emit errorChanged();
    emit sectionsChanged();
}

void HomeController::setShelf(MediaItemListModel *shelf, const QList<MediaItem> &items)
{
    shelf->setItems(items);
    m_suggestions->setSuggestions(suggestions(featured(), popular()));
    emit sectionsChanged();
}

QCoro::Task<> HomeController::loadHome()
{
    if (!featured().isEmpty() && !popular().isEmpty())
        co_return;
    const LatestLoad::Ticket ticket = m_load.start();
    setLoading(true);
    setError(std::nullopt);

    // Both requests run at once; each shelf takes its answer as it comes,
    // and the load ends with the later one.
    auto shelfLoad = [](HomeController *self, LatestLoad::Ticket ticket, MediaItemListModel *shelf,
                        std::optional<QString> extra, QString sort) -> QCoro::Task<> {
        const CatalogueAnswer answer =
            co_await searchCatalogue(std::nullopt, std::move(extra), std::move(sort), CatalogueRequests::kShelfRows,
                                     ticket.cancelToken());
        // The controller is gone (its LatestLoad with it) or a newer load runs.
        if (!ticket.isCurrent())
            co_return;
        if (answer.items)
            self->setShelf(shelf, *answer.items);
        else
            self->setError(answer.error);
    };
    QCoro::Task<> featuredLoad =
        shelfLoad(this, ticket, m_featured, CatalogueRequests::kFeaturedQuery, CatalogueRequests::kDownloadsSort);
    QCoro::Task<> popularLoad = shelfLoad(this, ticket, m_popular, std::nullopt, CatalogueRequests::kWeekSort);
    co_await std::move(featuredLoad);
    co_await std::move(popularLoad);
    if (ticket.isCurrent())
        setLoading(false);
}

void HomeController::requestHome()
{
    loadHome();
}

void HomeController::resume(HistoryEntry entry)
{
    if (!m_playback)
        return;
    LocalPlayback::resume(m_playback, std::move(entry));
    emit playStarted();
}

void HomeController::resumeContinueWatching(int row)
{
    if (row >= 0 && row < m_continueWatching->count())
        resume(m_continueWatching->entries()[row]);
}

void HomeController::resumeRecentlyViewed(int row)
{
    if (row >= 0 && row < m_recentlyViewed->count())
        resume(m_recentlyViewed->entries()[row]);
}

void HomeController::playRecentlyAdded(int row)
{
    if (!m_playback || row < 0 || row >= m_recentlyAdded->count())
        return;
    LocalPlayback::playLocal(m_playback, m_recentlyAdded->files()[row]);
    emit playStarted();
}

void HomeController::searchSuggestion(int row)
{
    if (row >= 0 && row < m_suggestions->count())
        emit searchRequested(m_suggestions->suggestions()[row]);
}

QString HomeController::errorText() const
{
    return ShownText::cut(m_error.value_or(QString()));
}

} // namespace varmel
