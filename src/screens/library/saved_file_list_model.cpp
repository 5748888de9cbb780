#include "screens/library/saved_file_list_model.h"

#include "providers/shown_text.h"
#include "storage/fmt.h"

#include <QFileInfo>

namespace varmel {

void SavedFileListModel::setFiles(const QList<SavedFile> &files)
{
    replaceRows(m_rows, files, [](const SavedFile &f) { return f.path(); });
}

QString SavedFileListModel::title(const SavedFile &file)
{
    return QFileInfo(file.path()).completeBaseName();
}

QVariant SavedFileListModel::data(const QModelIndex &index, int role) const
{
    const SavedFile *fileRow = row(index);
    if (!fileRow)
        return {};
    const SavedFile &file = *fileRow;
    switch (role) {
    case UrlRole: return file.url;
    case PathRole: return file.path();
    case Qt::DisplayRole:
    case NameRole: return ShownText::cut(QFileInfo(file.path()).fileName());
    case TitleRole: return ShownText::cut(title(file));
    case SizeRole: return file.size;
    case AddedRole: return file.added;
    case SizeTextRole: return Fmt::bytes(file.size);
    }
    return {};
}

QHash<int, QByteArray> SavedFileListModel::roleNames() const
{
    return {{UrlRole, "url"},     {PathRole, "path"},   {NameRole, "name"},        {TitleRole, "title"},
            {SizeRole, "size"},   {AddedRole, "added"}, {SizeTextRole, "sizeText"}};
}

} // namespace varmel
