#pragma once

#include "screens/record_list_model.h"
#include "storage/download_manager.h"

#include <QHash>
#include <QList>
#include <QtQml/qqmlregistration.h>

namespace varmel {

// Video files in the downloads folder, newest first.
class SavedFileListModel : public RecordListModelOf<SavedFile> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Lists are made by their screen's controller")
public:
    enum Role {
        UrlRole = Qt::UserRole + 1,
        PathRole,
        NameRole,   // file name with extension
        TitleRole,  // file name without its last extension
        SizeRole,
        AddedRole,
        SizeTextRole,
    };
    Q_ENUM(Role)

    using RecordListModelOf::RecordListModelOf;

    void setFiles(const QList<SavedFile> &files);
    const QList<SavedFile> &files() const { return m_rows; }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The file's name without its last extension: "a.b.mp4" is "a.b".
    static QString title(const SavedFile &file);
};

} // namespace varmel
