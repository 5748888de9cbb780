#include "screens/search/search_controller.h"

#include "providers/shown_text.h"
#include "screens/catalogue/catalogue_search.h"

namespace varmel {

SearchController::SearchController(QObject *parent) : QObject(parent), m_results(new MediaItemListModel(this)) {}

void SearchController::setSearchQuery(const QString &query)
{
    if (m_searchQuery == query)
        return;
    m_searchQuery = query;
    emit searchQueryChanged();
}

void SearchController::setSearching(bool searching)
{
    if (m_searching == searching)
        return;
    m_searching = searching;
    emit searchingChanged();
}

void SearchController::setSearchError(const std::optional<QString> &error)
{
    if (m_searchError == error)
        return;
    m_searchError = error;
    emit searchErrorChanged();
}

QCoro::Task<> SearchController::runSearch()
{
    const QString text = m_searchQuery.trimmed();
    if (text.isEmpty())
        co_return;
    const LatestLoad::Ticket ticket = m_load.start();
    setSearching(true);
    setSearchError(std::nullopt);

    const CatalogueAnswer answer = co_await searchCatalogue(text, std::nullopt, CatalogueRequests::kDownloadsSort,
                                                            CatalogueRequests::kResultRows, ticket.cancelToken());
    if (!ticket.isCurrent())
        co_return;
    m_results->setItems(answer.items.value_or(QList<MediaItem>{}));
    if (!answer.items)
        setSearchError(answer.error);
    setSearching(false);
}

void SearchController::requestSearch()
{
    runSearch();
}

void SearchController::searchFor(const QString &query)
{
    setSearchQuery(query);
    requestSearch();
}

QString SearchController::searchErrorText() const
{
    return ShownText::cut(m_searchError.value_or(QString()));
}

} // namespace varmel
