#pragma once

#include "screens/record_list_model.h"
#include "storage/records.h"

#include <QHash>
#include <QList>

namespace varmel {

// Catalogue items: the Home shelves, search and Discover results.
class MediaItemListModel : public RecordListModelOf<MediaItem> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Lists are made by the screens' controllers")
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        TitleRole,
        YearRole,
        SummaryRole,
        CreatorRole,
        YearAndCreatorRole,  // "year · creator", empty when both are absent
        ThumbnailURLRole,
        ItemRole,            // the MediaItem itself, for opening the item sheet
    };
    Q_ENUM(Role)

    using RecordListModelOf::RecordListModelOf;

    void setItems(const QList<MediaItem> &items);
    const QList<MediaItem> &items() const { return m_rows; }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

} // namespace varmel
