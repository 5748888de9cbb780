/*
 * Keeps the Sources menu in step with the results model: whenever that model arranges its rows,
 * refresh rereads the source names and either resets the menu or, when the names are unchanged,
 * reports that the shown flags may have changed. Toggling a name goes back to the results model,
 * whose rearrangement leads to another refresh.
 */
#include "screens/torrent_search/source_filter_model.h"

#include "providers/shown_text.h"
#include "screens/torrent_search/results_arrangement.h"
#include "screens/torrent_search/torrent_results_model.h"

namespace varmel {

SourceFilterModel::SourceFilterModel(TorrentResultsModel *results, QObject *parent)
    : QAbstractListModel(parent)
    , m_results(results)
{
    connect(m_results, &TorrentResultsModel::rowsArranged, this, &SourceFilterModel::refresh);
    // Fills the names at once rather than waiting for the first arrangement.
    refresh();
}

int SourceFilterModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_names.size());
}

QVariant SourceFilterModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const QString &name = m_names[index.row()];
    switch (role) {
    case NameRole:
        return ShownText::cut(name);
    case ShownRole:
        // Read live from the results model, so no copy of the hidden set is kept here.
        return !m_results->hiddenSources().contains(name);
    default:
        return {};
    }
}

QHash<int, QByteArray> SourceFilterModel::roleNames() const
{
    return {{NameRole, "name"}, {ShownRole, "shown"}};
}

void SourceFilterModel::setShown(int row, bool shown)
{
    // Rows outside the list are ignored.
    if (row < 0 || row >= m_names.size())
        return;
    m_results->setSourceShown(m_names[row], shown);
}

void SourceFilterModel::refresh()
{
    const QStringList names = ResultsArrangement::allSources(m_results->results());
    // With the same names only the shown flags can have moved, so the rows are kept and just
    // ShownRole is reported for all of them.
    if (names == m_names) {
        if (!m_names.isEmpty())
            emit dataChanged(index(0), index(int(m_names.size()) - 1), {ShownRole});
        return;
    }
    // A different name list resets the menu, since names may have come, gone or shifted.
    beginResetModel();
    m_names = names;
    endResetModel();
}

} // namespace varmel
