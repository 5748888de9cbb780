#pragma once

#include "screens/record_list_model.h"
#include "storage/download_manager.h"

#include <QHash>
#include <QList>
#include <QtQml/qqmlregistration.h>

namespace varmel {

// Catalogue downloads, newest first, with the texts a download card shows.
class DownloadTaskListModel : public RecordListModelOf<DownloadTask> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Lists are made by their screen's controller")
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        TitleRole,
        UrlRole,
        DestRole,
        ReceivedRole,
        ExpectedRole,
        StateRole,       // "downloading", "paused", "finished" or "failed"
        MessageRole,     // the failure text
        ProgressRole,    // received / expected in 0...1; 0 without a size
        FileNameRole,    // the destination's file name
        StatusTextRole,  // the line under the name
    };
    Q_ENUM(Role)

    using RecordListModelOf::RecordListModelOf;

    void setTasks(const QList<DownloadTask> &tasks);
    const QList<DownloadTask> &tasks() const { return m_rows; }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // "Saved to <folder>", "Failed: <message>", or "X of Y" (Y "—" without
    // a size) with " · paused" while paused.
    static QString statusText(const DownloadTask &task);
    static double progress(const DownloadTask &task);
};

} // namespace varmel
