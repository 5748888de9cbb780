#pragma once

// The Home screen's rows of cards that are not catalogue items: history
// entries (continue watching, recently viewed), saved files and the
// suggestion buttons. Each role is what a card shows.

#include "screens/record_list_model.h"
#include "storage/download_manager.h"
#include "storage/library_store.h"
#include "storage/records.h"

#include <QHash>
#include <QList>

namespace varmel {

class HistoryShelfModel : public RecordListModelOf<HistoryEntry> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Lists are made by the screens' controllers")
public:
    enum Role {
        KeyRole = Qt::UserRole + 1,
        TitleRole,
        WatchedRole,      // "12:34 watched"
        ThumbnailRole,    // the thumbnail as an http(s) address; empty otherwise
        HasProgressRole,  // the duration is known
        ProgressRole,     // position / duration in 0...1
    };
    Q_ENUM(Role)

    using RecordListModelOf::RecordListModelOf;

    void setEntries(const QList<HistoryEntry> &entries);
    const QList<HistoryEntry> &entries() const { return m_rows; }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

class SavedFileShelfModel : public RecordListModelOf<SavedFile> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Lists are made by the screens' controllers")
public:
    enum Role {
        PathRole = Qt::UserRole + 1,
        TitleRole,     // the file name without its last extension
        SizeTextRole,  // byte text, or the em dash
    };
    Q_ENUM(Role)

    using RecordListModelOf::RecordListModelOf;

    void setFiles(const QList<SavedFile> &files);
    const QList<SavedFile> &files() const { return m_rows; }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

class SuggestionListModel : public RecordListModelOf<QString> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Lists are made by the screens' controllers")
public:
    enum Role {
        TextRole = Qt::UserRole + 1,  // the keyword as stored, what a press searches for
        LabelRole,                    // the keyword capitalised word by word
    };
    Q_ENUM(Role)

    using RecordListModelOf::RecordListModelOf;

    void setSuggestions(const QStringList &suggestions);
    const QList<QString> &suggestions() const { return m_rows; }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

} // namespace varmel
