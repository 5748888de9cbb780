#include "shell/list_models.h"

#include "screens/sidebar_section.h"


namespace varmel {

namespace {

QVariant optionalText(const std::optional<QString> &value)
{
    return value ? QVariant(*value) : QVariant(QString());
}

} // namespace

// MediaItemListModel

void MediaItemListModel::setItems(const QList<MediaItem> &items)
{
    replaceRows(m_rows, items, [](const MediaItem &i) { return i.id; });
}

QVariant MediaItemListModel::data(const QModelIndex &index, int role) const
{
    const MediaItem *itemRow = row(index);
    if (!itemRow)
        return {};
    const MediaItem &item = *itemRow;
    switch (role) {
    case IdRole: return item.id;
    case Qt::DisplayRole:
    case TitleRole: return item.title;
    case YearRole: return optionalText(item.year);
    case SummaryRole: return optionalText(item.summary);
    case CreatorRole: return optionalText(item.creator);
    case SubjectsRole: return item.subjects;
    case DownloadsRole: return item.downloads;
    case LicenseURLRole: return optionalText(item.licenseURL);
    case ThumbnailURLRole: return item.thumbnailURL();
    case PageURLRole: return item.pageURL();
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
            {SubjectsRole, "subjects"},
            {DownloadsRole, "downloads"},
            {LicenseURLRole, "licenseURL"},
            {ThumbnailURLRole, "thumbnailURL"},
            {PageURLRole, "pageURL"}};
}

// CollectionListModel

CollectionListModel::CollectionListModel(QObject *parent) : RecordListModel(parent) {}

QVariant CollectionListModel::data(const QModelIndex &index, int role) const
{
    if (!validRow(index))
        return {};
    const Collection &collection = discoverCollections()[index.row()];
    switch (role) {
    case IdRole: return collection.id;
    case Qt::DisplayRole:
    case TitleRole: return collection.title;
    case QueryRole: return collection.query;
    }
    return {};
}

QHash<int, QByteArray> CollectionListModel::roleNames() const
{
    return {{IdRole, "id"}, {TitleRole, "title"}, {QueryRole, "query"}};
}

// SidebarModel

SidebarModel::SidebarModel(QObject *parent) : RecordListModel(parent) {}

int SidebarModel::count() const
{
    return int(kAllSidebarSections.size());
}

QVariant SidebarModel::data(const QModelIndex &index, int role) const
{
    if (!validRow(index))
        return {};
    const SidebarSection section = kAllSidebarSections[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole: return rawValue(section);
    case IconRole: return iconName(section);
    }
    return {};
}

QHash<int, QByteArray> SidebarModel::roleNames() const
{
    return {{TitleRole, "title"}, {IconRole, "iconName"}};
}

} // namespace varmel
