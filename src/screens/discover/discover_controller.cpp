#include "screens/discover/discover_controller.h"

#include "screens/catalogue/catalogue_search.h"

namespace varmel {

DiscoverController::DiscoverController(QObject *parent)
    : QObject(parent), m_collections(new CollectionListModel(this)), m_results(new MediaItemListModel(this))
{
}

void DiscoverController::setDiscoverLoading(bool loading)
{
    if (m_discoverLoading == loading)
        return;
    m_discoverLoading = loading;
    emit discoverLoadingChanged();
}

QCoro::Task<> DiscoverController::loadCollection(Collection collection)
{
    const LatestLoad::Ticket ticket = m_load.start();
    if (m_collection != collection) {
        m_collection = collection;
        m_collections->setChosen(collection);
        emit collectionChanged();
    }
    setDiscoverLoading(true);

    const CatalogueAnswer answer = co_await searchCatalogue(
        std::nullopt, collection.query, CatalogueRequests::kDownloadsSort, CatalogueRequests::kResultRows,
        ticket.cancelToken());
    if (!ticket.isCurrent())
        co_return;
    // A failed collection shows as an empty one; its error is not shown.
    m_results->setItems(answer.items.value_or(QList<MediaItem>{}));
    setDiscoverLoading(false);
}

void DiscoverController::choose(int index)
{
    const QList<Collection> &all = discoverCollections();
    if (index >= 0 && index < all.size())
        loadCollection(all[index]);
}

void DiscoverController::appear()
{
    if (!m_collection)
        loadCollection(discoverCollections().first());
}

} // namespace varmel
