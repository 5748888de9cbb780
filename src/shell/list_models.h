#pragma once

// The thin list models QML reads the stored records through. Each holds a
// copy of its list, replaced whole by its owner; roles give the fields and
// the few texts formatted here rather than in QML.

#include "providers/search_aggregator.h"
#include "shell/collection.h"
#include "screens/record_list_model.h"
#include "storage/models.h"

#include <QHash>
#include <QList>

namespace varmel {

// Catalogue items (shelves, search and Discover results).
class MediaItemListModel : public RecordListModelOf<MediaItem> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Lists are made by the application")
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        TitleRole,
        YearRole,
        SummaryRole,
        CreatorRole,
        SubjectsRole,
        DownloadsRole,
        LicenseURLRole,
        ThumbnailURLRole,
        PageURLRole,
    };
    Q_ENUM(Role)

    using RecordListModelOf::RecordListModelOf;

    void setItems(const QList<MediaItem> &items);
    const QList<MediaItem> &items() const { return m_rows; }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

// The fixed Discover collections.
class CollectionListModel : public RecordListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Lists are made by the application")
public:
    enum Role { IdRole = Qt::UserRole + 1, TitleRole, QueryRole };
    Q_ENUM(Role)

    explicit CollectionListModel(QObject *parent = nullptr);

    int count() const override { return int(discoverCollections().size()); }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

// The sidebar's sections with their icons.
class SidebarModel : public RecordListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Lists are made by the application")
public:
    enum Role { TitleRole = Qt::UserRole + 1, IconRole };
    Q_ENUM(Role)

    explicit SidebarModel(QObject *parent = nullptr);

    int count() const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

} // namespace varmel
