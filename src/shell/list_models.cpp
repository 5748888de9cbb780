#include "shell/list_models.h"

#include "shell/qml_files.h"
#include "shell/sidebar_section.h"


namespace varmel {

namespace {

QVariant optionalText(const std::optional<QString> &value)
{
    return value ? QVariant(*value) : QVariant(QString());
}

QString stateName(ProviderStatus::State::Kind kind)
{
    switch (kind) {
    case ProviderStatus::State::Kind::ok: return QStringLiteral("ok");
    case ProviderStatus::State::Kind::failed: return QStringLiteral("failed");
    case ProviderStatus::State::Kind::pending: return QStringLiteral("pending");
    }
    return {};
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

// ProviderStatusListModel

void ProviderStatusListModel::setStatuses(const QList<ProviderStatus> &statuses)
{
    replaceRows(m_rows, statuses, [](const ProviderStatus &s) { return s.id; });
}

QVariant ProviderStatusListModel::data(const QModelIndex &index, int role) const
{
    const ProviderStatus *statusRow = row(index);
    if (!statusRow)
        return {};
    const ProviderStatus &status = *statusRow;
    switch (role) {
    case IdRole: return uuidText(status.id);
    case Qt::DisplayRole:
    case NameRole: return status.name;
    case StateRole: return stateName(status.state.kind);
    case CountRole: return status.state.count;
    case MessageRole: return status.state.message;
    case OffersSettingsRole: return status.offersSettings;
    }
    return {};
}

QHash<int, QByteArray> ProviderStatusListModel::roleNames() const
{
    return {{IdRole, "id"},       {NameRole, "name"},       {StateRole, "state"},
            {CountRole, "count"}, {MessageRole, "message"}, {OffersSettingsRole, "offersSettings"}};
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
    case ScreenUrlRole: return screenUrl(screenFileName(section));
    }
    return {};
}

QHash<int, QByteArray> SidebarModel::roleNames() const
{
    return {{TitleRole, "title"}, {IconRole, "iconName"}, {ScreenUrlRole, "screenUrl"}};
}

QString SidebarModel::screenUrl(const QString &fileName)
{
    return QmlFiles::url(kScreensResourcePath + fileName);
}

} // namespace varmel
