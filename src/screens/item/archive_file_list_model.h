#pragma once

#include "screens/record_list_model.h"
#include "storage/records.h"

#include <QHash>

namespace varmel {

// One group of an item's files in the item sheet, with the buttons each
// row offers.
class ArchiveFileListModel : public RecordListModelOf<ArchiveFile> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Lists are made by the screens' controllers")
public:
    enum Role {
        NameRole = Qt::UserRole + 1,
        DetailRole,   // "format · size", the size as byte text or the em dash
        CanPlayRole,
        CanSaveRole,
    };
    Q_ENUM(Role)

    using RecordListModelOf::RecordListModelOf;

    void setFiles(const QList<ArchiveFile> &files, bool canPlay, bool canSave);
    const QList<ArchiveFile> &files() const { return m_rows; }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    bool m_canPlay = false;
    bool m_canSave = false;
};

} // namespace varmel
