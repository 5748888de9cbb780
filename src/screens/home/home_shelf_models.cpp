#include "screens/home/home_shelf_models.h"

#include "providers/shown_text.h"
#include "screens/catalogue/catalogue_texts.h"
#include "storage/fmt.h"

#include <QFileInfo>

namespace varmel {

// HistoryShelfModel

void HistoryShelfModel::setEntries(const QList<HistoryEntry> &entries)
{
    replaceRows(m_rows, entries, [](const HistoryEntry &e) { return e.key; });
}

QVariant HistoryShelfModel::data(const QModelIndex &index, int role) const
{
    const HistoryEntry *entry = row(index);
    if (!entry)
        return {};
    switch (role) {
    case KeyRole: return entry->key;
    case Qt::DisplayRole:
    case TitleRole: return ShownText::cut(entry->title);
    case WatchedRole: return Fmt::time(entry->position) + QStringLiteral(" watched");
    case ThumbnailRole: {
        const std::optional<QString> address = historyThumbnail(entry->thumbnail);
        return address ? QUrl(*address) : QUrl();
    }
    case HasProgressRole: return entry->duration > 0;
    case ProgressRole: return entry->duration > 0 ? std::clamp(entry->position / entry->duration, 0.0, 1.0) : 0.0;
    }
    return {};
}

QHash<int, QByteArray> HistoryShelfModel::roleNames() const
{
    return {{KeyRole, "key"},
            {TitleRole, "title"},
            {WatchedRole, "watched"},
            {ThumbnailRole, "thumbnail"},
            {HasProgressRole, "hasProgress"},
            {ProgressRole, "progress"}};
}

// SavedFileShelfModel

void SavedFileShelfModel::setFiles(const QList<SavedFile> &files)
{
    replaceRows(m_rows, files, [](const SavedFile &f) { return f.path(); });
}

QVariant SavedFileShelfModel::data(const QModelIndex &index, int role) const
{
    const SavedFile *file = row(index);
    if (!file)
        return {};
    switch (role) {
    case PathRole: return file->path();
    case Qt::DisplayRole:
    case TitleRole: return ShownText::cut(QFileInfo(file->path()).completeBaseName());
    case SizeTextRole: return Fmt::bytes(file->size);
    }
    return {};
}

QHash<int, QByteArray> SavedFileShelfModel::roleNames() const
{
    return {{PathRole, "path"}, {TitleRole, "title"}, {SizeTextRole, "sizeText"}};
}

// SuggestionListModel

void SuggestionListModel::setSuggestions(const QStringList &suggestions)
{
    replaceRows(m_rows, suggestions, [](const QString &s) { return s; });
}

QVariant SuggestionListModel::data(const QModelIndex &index, int role) const
{
    const QString *suggestion = row(index);
    if (!suggestion)
        return {};
    switch (role) {
    case TextRole: return *suggestion;
    case Qt::DisplayRole:
    case LabelRole: return ShownText::cut(CatalogueTexts::capitalised(*suggestion));
    }
    return {};
}

QHash<int, QByteArray> SuggestionListModel::roleNames() const
{
    return {{TextRole, "text"}, {LabelRole, "label"}};
}

} // namespace varmel
