#include "screens/catalogue/media_item_list_model.h"

#include "screens/catalogue/catalogue_texts.h"
#include "providers/shown_text.h"

namespace varmel {

void MediaItemListModel::setItems(const QList<MediaItem> &items)
{
    replaceRows(m_rows, items, [](const MediaItem &i) { return i.id; });
}

QVariant MediaItemListModel::data(const QModelIndex &index, int role) const
{
    const MediaItem *item = row(index);
    if (!item)
        return {};
    switch (role) {
    case IdRole: return item->id;
    case Qt::DisplayRole:
    case TitleRole: return ShownText::cut(item->title);
    // An absent text is the empty one: the views show no line for it.
    case YearRole: return ShownText::cut(item->year.value_or(QString()));
    case SummaryRole: return ShownText::cut(item->summary.value_or(QString()), ShownText::kMaxSummaryChars);
    case CreatorRole: return ShownText::cut(item->creator.value_or(QString()));
    case YearAndCreatorRole: return ShownText::cut(CatalogueTexts::yearAndCreator(*item));
    case ThumbnailURLRole: return item->thumbnailURL();
    case ItemRole: return QVariant::fromValue(*item);
    }
    return {};
}

QHash<int, QByteArray> MediaItemListModel::roleNames() const
{
    return {{IdRole, "id"},
            {TitleRole, "title"},
            {YearRole, "year"},
            {SummaryRole, "summary"},
            {CreatorRole, "creator"},
            {YearAndCreatorRole, "yearAndCreator"},
            {ThumbnailURLRole, "thumbnailURL"},
            {ItemRole, "item"}};
}

} // namespace varmel
