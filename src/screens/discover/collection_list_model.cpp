#include "screens/discover/collection_list_model.h"

#include "providers/shown_text.h"

namespace varmel {

CollectionListModel::CollectionListModel(QObject *parent) : RecordListModelOf(parent)
{
    m_rows = discoverCollections();
}

void CollectionListModel::setChosen(const std::optional<Collection> &chosen)
{
    if (m_chosen == chosen)
        return;
    const std::optional<Collection> before = m_chosen;
    m_chosen = chosen;
    for (int i = 0; i < count(); ++i) {
        if (m_rows[i] == before || m_rows[i] == chosen)
            emit dataChanged(index(i), index(i), {ChosenRole});
    }
}

QVariant CollectionListModel::data(const QModelIndex &index, int role) const
{
    const Collection *collection = row(index);
    if (!collection)
        return {};
    switch (role) {
    case IdRole: return collection->id;
    case Qt::DisplayRole:
    case TitleRole: return ShownText::cut(collection->title);
    case ChosenRole: return m_chosen == *collection;
    }
    return {};
}

QHash<int, QByteArray> CollectionListModel::roleNames() const
{
    return {{IdRole, "id"}, {TitleRole, "title"}, {ChosenRole, "chosen"}};
}

} // namespace varmel
