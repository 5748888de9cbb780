/*
 * Presents the fixed sidebar sections to QML, one row per entry of kAllSidebarSections. Each row
 * gives the section's raw value as "title" (and display text) and its icon name as "iconName".
 */
#include "shell/list_models.h"

#include "screens/sidebar_section.h"

namespace varmel {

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
