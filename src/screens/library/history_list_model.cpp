#include "screens/library/history_list_model.h"

#include "providers/shown_text.h"
#include "storage/fmt.h"

#include <QLocale>

#include <algorithm>

namespace varmel {

void HistoryListModel::setEntries(const QList<HistoryEntry> &entries)
{
    replaceRows(m_rows, entries, [](const HistoryEntry &e) { return e.key; });
}

QString HistoryListModel::progressText(const HistoryEntry &entry)
{
    if (!isWorthResuming(entry.position, entry.duration))
        return {};
    return Fmt::time(entry.position) + QStringLiteral(" / ") + Fmt::time(entry.duration);
}

QString HistoryListModel::dateText(const QDateTime &lastPlayed)
{
    if (!lastPlayed.isValid())
        return {};
    return QLocale().toString(lastPlayed.toLocalTime().date(), QLocale::ShortFormat);
}

QVariant HistoryListModel::data(const QModelIndex &index, int role) const
{
    const HistoryEntry *entryRow = row(index);
    if (!entryRow)
        return {};
    const HistoryEntry &entry = *entryRow;
    switch (role) {
    case KeyRole: return entry.key;
    case ItemIDRole: return entry.itemID;
    case Qt::DisplayRole:
    case TitleRole: return ShownText::cut(entry.title);
    case SourceRole: return entry.source;
    case IsLocalRole: return entry.isLocal;
    case ThumbnailRole: return historyThumbnail(entry.thumbnail).value_or(QString());
    case PositionRole: return entry.position;
    case DurationRole: return entry.duration;
    case LastPlayedRole: return entry.lastPlayed;
    case ProgressRole:
        return entry.duration > 0 ? std::clamp(entry.position / entry.duration, 0.0, 1.0) : 0.0;
    case PositionTextRole: return Fmt::time(entry.position);
    case ResumableRole: return isWorthResuming(entry.position, entry.duration);
    case ProgressTextRole: return progressText(entry);
    case DateTextRole: return dateText(entry.lastPlayed);
    }
    return {};
}

QHash<int, QByteArray> HistoryListModel::roleNames() const
{
    return {{KeyRole, "key"},
            {ItemIDRole, "itemID"},
            {TitleRole, "title"},
            {SourceRole, "source"},
            {IsLocalRole, "isLocal"},
            {ThumbnailRole, "thumbnail"},
            {PositionRole, "position"},
            {DurationRole, "duration"},
            {LastPlayedRole, "lastPlayed"},
            {ProgressRole, "progress"},
            {PositionTextRole, "positionText"},
            {ResumableRole, "resumable"},
            {ProgressTextRole, "progressText"},
            {DateTextRole, "dateText"}};
}

} // namespace varmel
