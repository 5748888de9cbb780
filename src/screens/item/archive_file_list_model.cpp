/*
 * Lists one group of an item's files for the item sheet; the play and save flags belong to the
 * whole group, not to single rows. setFiles rebuilds the whole list when either flag changes, and
 * otherwise hands the new list to replaceRows with each file's name as its key.
 */
#include "screens/item/archive_file_list_model.h"

#include "providers/shown_text.h"
#include "screens/catalogue/catalogue_texts.h"

namespace varmel {

void ArchiveFileListModel::setFiles(const QList<ArchiveFile> &files, bool canPlay, bool canSave)
{
    // New offers change every row: the list is made afresh.
    if (canPlay != m_canPlay || canSave != m_canSave) {
        beginResetModel();
        m_canPlay = canPlay;
        m_canSave = canSave;
        // Measured before m_rows is replaced, so countChanged fires only when the number of rows
        // moves.
        const bool countChanges = m_rows.size() != files.size();
        m_rows = files;
        endResetModel();
        if (countChanges)
            emit countChanged();
        return;
    }
    // Same flags: replaceRows updates the rows, matched by file name.
    replaceRows(m_rows, files, [](const ArchiveFile &f) { return f.name; });
}

QVariant ArchiveFileListModel::data(const QModelIndex &index, int role) const
{
    const ArchiveFile *file = row(index);
    if (!file)
        return {};
    switch (role) {
    // DisplayRole gives the same cut name as NameRole.
    case Qt::DisplayRole:
    // The catalogue's texts, of any length.
    case NameRole: return ShownText::cut(file->name);
    case DetailRole:
        return ShownText::cut(file->format) + QStringLiteral(" \u00B7 ") + CatalogueTexts::byteText(file->size);
    // Every row of a group answers with the group's flags.
    case CanPlayRole: return m_canPlay;
    case CanSaveRole: return m_canSave;
    }
    return {};
}

QHash<int, QByteArray> ArchiveFileListModel::roleNames() const
{
    return {{NameRole, "name"}, {DetailRole, "detail"}, {CanPlayRole, "canPlay"}, {CanSaveRole, "canSave"}};
}

} // namespace varmel
