/*
 * Backs the torrent results table. It keeps the merged result list, per-result facts, filters,
 * sort order, selected ids and row states, and maps each shown row to an index in the result list
 * through m_rows. setResults and rearrange both compute m_rows with ResultsArrangement; setResults
 * edits rows in place by result id, while rearrange resets the model. Filter and sort setters emit
 * their own change signal and then rearrange, and every path that changes rows ends with
 * rowsArranged. Column titles, sort keys and widths come from one fixed table.
 */
#include "screens/torrent_search/torrent_results_model.h"

#include "providers/shown_text.h"
#include "screens/torrent_search/result_texts.h"

#include <algorithm>
#include <array>

namespace varmel {

namespace {

using ResultsArrangement::SortKey;

// One column of the table: its header text, its preferred width, the floor that Title's shortfall
// may narrow it to, and the key a header click sorts by, if any.
struct ColumnSpec {
    const char *title;
    int width; // points; 0 takes what the others leave
    // The least it is narrowed to for Title: what its header and widest
    // usual text still need ("Seeds" and the sort mark, "999.9 MB", "2160p",
    // "webm", the play and quality buttons); a list of sources is cut.
    int minimumWidth;
    std::optional<SortKey> sortKey;
};

// Entry i describes column i. Width minus minimumWidth is what a column can give Title: 6, 8, 4,
// 50 and 4 points from the first, Peers, Quality, Source and last columns, 72 in all, while the
// widths of all columns sum to 502.
constexpr std::array<ColumnSpec, TorrentResultsModel::ColumnCount> kColumns{{
    {"", 60, 54, std::nullopt},
    {"Title", 0, 0, SortKey::title},
    {"Size", 80, 80, SortKey::size},
    {"Seeds", 56, 56, SortKey::seeders},
    {"Peers", 56, 48, SortKey::leechers},
    {"Quality", 60, 56, std::nullopt},
    {"Fmt", 46, 46, std::nullopt},
    {"Source", 110, 60, SortKey::source},
    {"", 34, 30, std::nullopt},
}};

// Title is given room from the other columns until it is this wide; a
// narrower one still keeps the least width a title can be read at.
constexpr int kTitleComfortableWidth = 360;
constexpr int kTitleMinimumWidth = 120;

// Guards every kColumns lookup by a column number that comes from a view or QML.
bool validColumn(int column)
{
    return column >= 0 && column < TorrentResultsModel::ColumnCount;
}

} // namespace

TorrentResultsModel::TorrentResultsModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

// Only the invisible root has rows, one per shown result rather than one per result.
int TorrentResultsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int TorrentResultsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

// Maps a shown row to its result through m_rows; row must lie between 0 and the shown count,
// because this lookup does not check it.
const TorrentResult &TorrentResultsModel::resultAt(int row) const
{
    return m_results[m_rows[size_t(row)]];
}

// Takes an index into m_results, not a shown row. Quality and format come from the facts parsed
// once per list; a column with no case here gives an empty string.
QString TorrentResultsModel::cellText(size_t source, int column) const
{
    const TorrentResult &result = m_results[source];
    switch (column) {
    case TitleColumn:
        return result.title;
    case SizeColumn:
        return ResultTexts::size(result.size);
    case SeedsColumn:
        return ResultTexts::count(result.seeders);
    case PeersColumn:
        return ResultTexts::count(result.leechers);
    case QualityColumn:
        return m_facts[source].quality;
    case FormatColumn:
        return m_facts[source].format;
    case SourceColumn:
        return result.sourceSort();
    default:
        return QString();
    }
}

// checkIndex rejects rows and columns out of range, so the m_rows lookup below stays in bounds.
QVariant TorrentResultsModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const size_t source = m_rows[size_t(index.row())];
    const TorrentResult &result = m_results[source];
    switch (role) {
    case Qt::DisplayRole:
        return ShownText::cut(cellText(source, index.column()));
    case SubtitleRole:
        return ShownText::cut(ResultTexts::licenceLine(result));
    case SeedsPositiveRole:
        return ResultTexts::hasSeeders(result);
    case SelectedRole:
        return m_selection.contains(result.id);
    case ResultIdRole:
        return result.id;
    case PlayableRole:
        return ResultTexts::isPlayable(result);
    case CatalogueOnlyRole:
        return ResultTexts::isCatalogueOnly(result);
    case HasVariantsRole:
        // True when more than one result in the whole list, shown or filtered out, shares this
        // result's base title; a missing or empty base title never has variants.
        return result.baseTitle && !result.baseTitle->isEmpty()
               && m_variantCounts.value(*result.baseTitle) > 1;
    case HasMagnetRole:
        return result.magnet.has_value();
    case HasTorrentFileRole:
        return result.torrentURL.has_value();
    case HasPageRole:
        return result.pageURL.has_value();
    case HasInfoHashRole:
        return result.infoHash.has_value();
    case HasCatalogueRole:
        return result.archiveID.has_value();
    case RowStateRole:
        // Row states are looked up by rowKey, not by result id, and setRowStates reports the three
        // state roles together.
        return rowState(result).kindName();
    case RowMessageRole:
        return ShownText::cut(rowState(result).message);
    case PlayHelpRole:
        return ShownText::cut(ResultTexts::playHelp(rowState(result)));
    case RowKeyRole:
        return rowKey(result);
    default:
        return {};
    }
}

// Answers only horizontal display text for a valid column; the first and last columns have an
// empty title.
QVariant TorrentResultsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || !validColumn(section))
        return {};
    return QString::fromLatin1(kColumns[size_t(section)].title);
}

QString TorrentResultsModel::columnTitle(int column) const
{
    // An invalid column gives an empty QVariant, which converts to an empty string.
    return headerData(column, Qt::Horizontal).toString();
}

QHash<int, QByteArray> TorrentResultsModel::roleNames() const
{
    return {
        {Qt::DisplayRole, "display"},
        {SubtitleRole, "subtitle"},
        {SeedsPositiveRole, "seedsPositive"},
        {SelectedRole, "selected"},
        {ResultIdRole, "resultId"},
        {PlayableRole, "playable"},
        {CatalogueOnlyRole, "catalogueOnly"},
        {HasVariantsRole, "hasVariants"},
        {HasMagnetRole, "hasMagnet"},
        {HasTorrentFileRole, "hasTorrentFile"},
        {HasPageRole, "hasPage"},
        {HasInfoHashRole, "hasInfoHash"},
        {HasCatalogueRole, "hasCatalogue"},
        {RowStateRole, "rowState"},
        {RowMessageRole, "rowMessage"},
        {PlayHelpRole, "playHelp"},
        {RowKeyRole, "rowKey"},
    };
}

// Computes the new shown rows with the current filters and order first, ranking titles or sources
// only when some comparator needs them, then compares the shown ids with the new ids to choose
// between a reset and in-place edits.
void TorrentResultsModel::setResults(const QList<TorrentResult> &results)
{
    std::vector<ResultsArrangement::RowFacts> facts = ResultsArrangement::facts(results);
    const bool titlesRanked = ResultsArrangement::needsRanks(m_order, SortKey::title);
    const bool sourcesRanked = ResultsArrangement::needsRanks(m_order, SortKey::source);
    if (titlesRanked)
        ResultsArrangement::rankTitles(results, facts);
    if (sourcesRanked)
        ResultsArrangement::rankSources(results, facts);
    const std::vector<int> next = ResultsArrangement::arrange(results, facts, m_filters, m_order);

    QStringList nextIds;
    nextIds.reserve(qsizetype(next.size()));
    for (int source : next)
        nextIds.append(results[source].id);
    QStringList shownIds;
    shownIds.reserve(qsizetype(m_rows.size()));
    for (int source : m_rows)
        shownIds.append(m_results[source].id);
    // Sets drop repeats, so a set smaller than its list means some id appears twice.
    const QSet<QString> nextSet(nextIds.begin(), nextIds.end());
    const QSet<QString> shownSet(shownIds.begin(), shownIds.end());

    // Swaps in the new list and its facts and recounts base titles; it runs only after the
    // removals, which still index the old list.
    const auto adopt = [&] {
        m_results = results;
        m_facts = std::move(facts);
        m_titlesRanked = titlesRanked;
        m_sourcesRanked = sourcesRanked;
        m_variantCounts.clear();
        for (const TorrentResult &result : m_results) {
            if (result.baseTitle && !result.baseTitle->isEmpty())
                ++m_variantCounts[*result.baseTitle];
        }
    };

    // Rows are told apart by result id; a list that repeats one cannot be
    // followed row by row.
    if (nextSet.size() != nextIds.size() || shownSet.size() != shownIds.size()) {
        beginResetModel();
        adopt();
        m_rows = next;
        endResetModel();
        emit rowsArranged();
        return;
    }

    // Each answer of a search changes the rows in place, so the table keeps
    // its scroll position and the selected rows stay selected: rows that
    // went are removed while the old results still back them, then the rows
    // that stay are moved into their new places and new ones inserted.
    for (qsizetype row = shownIds.size() - 1; row >= 0; --row) {
        // Walks from the end, so removing a row leaves the indices of the rows still to check
        // unchanged. Example: with shown [a, b, c] and new [c, d, a], b is removed, leaving [a,
        // c].
        if (nextSet.contains(shownIds[row]))
            continue;
        beginRemoveRows({}, int(row), int(row));
        m_rows.erase(m_rows.begin() + row);
        shownIds.removeAt(row);
        endRemoveRows();
    }
    // Every remaining shown id is in the new list, so each lookup below finds its new index.
    QHash<QString, int> sourceOf;
    for (int source = 0; source < int(results.size()); ++source)
        sourceOf.insert(results[source].id, source);
    adopt();
    // m_rows now holds new-list indices for the kept rows, still in their old order: [a, c]
    // becomes indices 2 and 0.
    for (size_t row = 0; row < m_rows.size(); ++row)
        m_rows[row] = sourceOf.value(shownIds[qsizetype(row)]);

    // Rows before `row` already match the new order, so a kept id is found at or after `row`.
    // Continuing the example: row 0 wants c, found at 1 and moved up, giving [c, a]; row 1 wants
    // d, which is new and inserted, giving [c, d, a]; row 2 already matches.
    for (qsizetype row = 0; row < nextIds.size(); ++row) {
        if (row < shownIds.size() && shownIds[row] == nextIds[row])
            continue;
        if (shownSet.contains(nextIds[row])) {
            const qsizetype from = shownIds.indexOf(nextIds[row], row);
            beginMoveRows({}, int(from), int(from), {}, int(row));
            m_rows.erase(m_rows.begin() + from);
            m_rows.insert(m_rows.begin() + row, next[size_t(row)]);
            shownIds.move(from, row);
            endMoveRows();
            continue;
        }
        // A run of new rows goes in at once.
        qsizetype end = row + 1;
        while (end < nextIds.size() && !shownSet.contains(nextIds[end]))
            ++end;
        beginInsertRows({}, int(row), int(end - 1));
        m_rows.insert(m_rows.begin() + row, next.begin() + row, next.begin() + end);
        for (qsizetype i = row; i < end; ++i)
            shownIds.insert(i, nextIds[i]);
        endInsertRows();
        // Skips past the inserted run; the loop's increment resumes just after it.
        row = end - 1;
    }
    // A result that stayed may carry new counts or sources.
    if (!m_rows.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
    // Sent on both paths so that the Sources menu refreshes.
    emit rowsArranged();
}

void TorrentResultsModel::setResolution(const QString &resolution)
{
    // Each filter setter does nothing for an unchanged value; otherwise it emits filtersChanged
    // before rearranging.
    if (m_filters.resolution == resolution)
        return;
    m_filters.resolution = resolution;
    emit filtersChanged();
    rearrange();
}

void TorrentResultsModel::setFormat(const QString &format)
{
    if (m_filters.format == format)
        return;
    m_filters.format = format;
    emit filtersChanged();
    rearrange();
}

void TorrentResultsModel::setMaxSizeGB(int gigabytes)
{
    // A negative limit becomes 0, no limit; any non-negative count is accepted, not only the menu
    // choices.
    gigabytes = std::max(gigabytes, 0);
    if (m_filters.maxSizeGB == gigabytes)
        return;
    m_filters.maxSizeGB = gigabytes;
    emit filtersChanged();
    rearrange();
}

void TorrentResultsModel::setResolutionIndex(int index)
{
    // Turns a menu index into its choice; an index outside the list is ignored.
    if (index >= 0 && index < ResultsArrangement::kResolutionChoices.size())
        setResolution(ResultsArrangement::kResolutionChoices[index]);
}

void TorrentResultsModel::setFormatIndex(int index)
{
    if (index >= 0 && index < ResultsArrangement::kFormatChoices.size())
        setFormat(ResultsArrangement::kFormatChoices[index]);
}

QStringList TorrentResultsModel::maxSizeLabels()
{
    QStringList labels;
    // Labels follow kMaxSizeChoices: "Any", then "≤ 1 GB" and so on up to "≤ 20 GB".
    for (int gigabytes : ResultsArrangement::kMaxSizeChoices) {
        labels.append(gigabytes == 0 ? ResultsArrangement::kAny
                                     : QStringLiteral("\u2264 %1 GB").arg(gigabytes));
    }
    return labels;
}

int TorrentResultsModel::maxSizeIndex() const
{
    // Gives -1 when the limit was set to a value that no menu item offers, such as 3.
    return int(ResultsArrangement::kMaxSizeChoices.indexOf(m_filters.maxSizeGB));
}

void TorrentResultsModel::setMaxSizeIndex(int index)
{
    if (index >= 0 && index < ResultsArrangement::kMaxSizeChoices.size())
        setMaxSizeGB(ResultsArrangement::kMaxSizeChoices[index]);
}

void TorrentResultsModel::setSourceShown(const QString &name, bool shown)
{
    // Nothing to do when the name is already in the state asked for.
    if (shown == !m_filters.hiddenSources.contains(name))
        return;
    if (shown)
        m_filters.hiddenSources.remove(name);
    else
        m_filters.hiddenSources.insert(name);
    emit filtersChanged();
    rearrange();
}

int TorrentResultsModel::sortColumn() const
{
    // Finds the column whose sort key leads the order; -1 for an empty order. Columns without a
    // key hold nullopt, which equals no key.
    if (m_order.isEmpty())
        return -1;
    for (int column = 0; column < ColumnCount; ++column) {
        if (kColumns[size_t(column)].sortKey == m_order.first().key)
            return column;
    }
    return -1;
}

bool TorrentResultsModel::sortAscending() const
{
    return !m_order.isEmpty() && m_order.first().ascending;
}

void TorrentResultsModel::sortByColumn(int column)
{
    // Ignores columns without a sort key; rearrange then ranks titles or sources if the new order
    // needs them and they were not ranked yet.
    if (!isSortable(column))
        return;
    m_order = ResultsArrangement::afterHeaderClick(m_order, *kColumns[size_t(column)].sortKey);
    emit sortOrderChanged();
    rearrange();
}

bool TorrentResultsModel::isSortable(int column) const
{
    return validColumn(column) && kColumns[size_t(column)].sortKey.has_value();
}

int TorrentResultsModel::columnWidth(int column) const
{
    // This is the preferred width, 0 for Title and for an invalid column; columnWidths gives the
    // widths actually laid out.
    return validColumn(column) ? kColumns[size_t(column)].width : 0;
}

// Example at a table width of 800: the columns take 502, leaving 298, so Title lacks 62. Rounding
// each share up and capping it by what is still wanted takes 6, 7, 4, 44 and 1 points, 62 in all,
// and Title gets 800 - 440 = 360. At 400, all 72 spare points go and Title still gets its
// 120-point floor.
std::array<int, TorrentResultsModel::ColumnCount> TorrentResultsModel::columnWidths(int tableWidth)
{
    std::array<int, ColumnCount> widths{};
    int fixed = 0;
    int spare = 0;
    for (int column = 0; column < ColumnCount; ++column) {
        widths[size_t(column)] = kColumns[size_t(column)].width;
        fixed += kColumns[size_t(column)].width;
        spare += kColumns[size_t(column)].width - kColumns[size_t(column)].minimumWidth;
    }
    // What Title lacks, taken from each column in proportion to what it can spare.
    const int wanted = std::clamp(kTitleComfortableWidth - (tableWidth - fixed), 0, spare);
    int given = 0;
    for (int column = 0; column < ColumnCount && wanted > 0; ++column) {
        const int canSpare = kColumns[size_t(column)].width - kColumns[size_t(column)].minimumWidth;
        // Rounding up makes the shares add up to at least wanted, and the wanted - given cap stops
        // at exactly wanted; spare is positive whenever wanted is.
        const int share = int((qint64(wanted) * canSpare + spare - 1) / spare);
        const int take = std::min({share, canSpare, wanted - given});
        widths[size_t(column)] -= take;
        given += take;
    }
    // fixed counts Title as 0, so this is the table width minus what the other columns keep.
    widths[TitleColumn] = std::max(kTitleMinimumWidth, tableWidth - (fixed - given));
    return widths;
}

int TorrentResultsModel::shownColumnWidth(int column, int tableWidth) const
{
    // All widths are recomputed on each call.
    return validColumn(column) ? columnWidths(tableWidth)[size_t(column)] : 0;
}

QString TorrentResultsModel::countText() const
{
    return QStringLiteral("%1 of %2 results").arg(shownCount()).arg(totalCount());
}

void TorrentResultsModel::setRowStates(const QHash<QString, RowState> &states)
{
    // Unchanged states send nothing; otherwise any row may have changed, so the whole table is
    // told, limited to the three state roles.
    if (states == m_rowStates)
        return;
    m_rowStates = states;
    if (!m_rows.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1),
                         {RowStateRole, RowMessageRole, PlayHelpRole});
}

RowState TorrentResultsModel::rowState(const TorrentResult &result) const
{
    // A key with no entry gives a default-constructed RowState.
    return m_rowStates.value(rowKey(result));
}

void TorrentResultsModel::select(int row, bool toggle)
{
    // Toggling flips one id in or out of the selection; otherwise the selection becomes that one
    // id. Ids rather than rows are kept, so a selection survives re-sorting and filtering,
    // including for rows no longer shown.
    if (row < 0 || size_t(row) >= m_rows.size())
        return;
    const QString id = resultAt(row).id;
    if (toggle) {
        if (!m_selection.remove(id))
            m_selection.insert(id);
    } else {
        m_selection = {id};
    }
    if (!m_rows.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1), {SelectedRole});
}

int TorrentResultsModel::activationRow() const
{
    // Returns the first shown row, top down, whose result is selected; -1 when nothing is selected
    // or every selected result is filtered out.
    for (size_t row = 0; row < m_rows.size(); ++row) {
        if (m_selection.contains(m_results[m_rows[row]].id))
            return int(row);
    }
    return -1;
}

void TorrentResultsModel::rearrange()
{
    using ResultsArrangement::needsRanks;
    // Ranks are filled only the first time the order needs them for the current list; setResults
    // sets the flags anew with each list.
    if (!m_titlesRanked && needsRanks(m_order, SortKey::title)) {
        ResultsArrangement::rankTitles(m_results, m_facts);
        m_titlesRanked = true;
    }
    if (!m_sourcesRanked && needsRanks(m_order, SortKey::source)) {
        ResultsArrangement::rankSources(m_results, m_facts);
        m_sourcesRanked = true;
    }
    // Unlike setResults, this resets the whole model, since only the filters or the order changed.
    beginResetModel();
    m_rows = ResultsArrangement::arrange(m_results, m_facts, m_filters, m_order);
    endResetModel();
    emit rowsArranged();
}

} // namespace varmel
