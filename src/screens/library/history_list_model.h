#pragma once

#include "screens/record_list_model.h"
#include "storage/library_store.h"

#include <QHash>
#include <QList>
#include <QtQml/qqmlregistration.h>

namespace varmel {

// Watch-history entries, newest first, with the texts a history row shows.
class HistoryListModel : public RecordListModelOf<HistoryEntry> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Lists are made by their screen's controller")
public:
    enum Role {
        KeyRole = Qt::UserRole + 1,
        ItemIDRole,
        TitleRole,
        SourceRole,
        IsLocalRole,
        ThumbnailRole,
        PositionRole,
        DurationRole,
        LastPlayedRole,
        ProgressRole,      // position / duration in 0...1; 0 without a duration
        PositionTextRole,  // the position as playback time
        ResumableRole,     // playing it starts from the stored position
        ProgressTextRole,  // "a / b" while resumable, else empty
        DateTextRole,      // the day it was last played, in the user's locale
    };
    Q_ENUM(Role)

    using RecordListModelOf::RecordListModelOf;

    void setEntries(const QList<HistoryEntry> &entries);
    const QList<HistoryEntry> &entries() const { return m_rows; }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // "1:02:05 / 2:00:00" for a resumable entry; empty otherwise.
    static QString progressText(const HistoryEntry &entry);
    // The date alone (no time of day), short form of the user's locale.
    static QString dateText(const QDateTime &lastPlayed);
};

} // namespace varmel
