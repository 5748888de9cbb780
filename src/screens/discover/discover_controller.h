#pragma once

#include "providers/latest_load.h"
#include "screens/catalogue/media_item_list_model.h"
#include "screens/discover/collection.h"
#include "screens/discover/collection_list_model.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace varmel {

// The Discover screen's state: the chosen collection and its items.
class DiscoverController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool discoverLoading READ discoverLoading NOTIFY discoverLoadingChanged)
    Q_PROPERTY(QString collectionId READ collectionId NOTIFY collectionChanged)
    Q_PROPERTY(varmel::CollectionListModel *collections READ collectionsModel CONSTANT)
    Q_PROPERTY(varmel::MediaItemListModel *results READ resultsModel CONSTANT)

public:
    explicit DiscoverController(QObject *parent = nullptr);

    bool discoverLoading() const { return m_discoverLoading; }
    const std::optional<Collection> &collection() const { return m_collection; }
    QString collectionId() const { return m_collection ? m_collection->id : QString(); }
    const QList<MediaItem> &discoverResults() const { return m_results->items(); }
    CollectionListModel *collectionsModel() const { return m_collections; }
    MediaItemListModel *resultsModel() const { return m_results; }

    // Chooses the collection and loads its items; the earlier items stay
    // until the answer comes, a failure shows as an empty list. A later load
    // supersedes an earlier one, whose answer is dropped.
    QCoro::Task<> loadCollection(Collection collection);
    // A collection button, also the chosen one's: loads it (again).
    Q_INVOKABLE void choose(int index);
    // The screen came into view: the first collection loads when none is
    // chosen yet; otherwise the earlier choice and items stay.
    Q_INVOKABLE void appear();

signals:
    void discoverLoadingChanged();
    void collectionChanged();

private:
    void setDiscoverLoading(bool loading);

    bool m_discoverLoading = false;
    std::optional<Collection> m_collection;
    LatestLoad m_load;
    CollectionListModel *m_collections;
    MediaItemListModel *m_results;
};

} // namespace varmel
