#include "screens/downloads/download_task_list_model.h"

#include "providers/shown_text.h"
#include "storage/fmt.h"
#include "storage/records.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace varmel {

namespace {

QString stateName(DownloadTask::State::Kind kind)
{
    switch (kind) {
    case DownloadTask::State::downloading: return QStringLiteral("downloading");
    case DownloadTask::State::paused: return QStringLiteral("paused");
    case DownloadTask::State::finished: return QStringLiteral("finished");
    case DownloadTask::State::failed: return QStringLiteral("failed");
    }
    return {};
}

} // namespace

void DownloadTaskListModel::setTasks(const QList<DownloadTask> &tasks)
{
    replaceRows(m_rows, tasks, [](const DownloadTask &t) { return t.id; });
}

double DownloadTaskListModel::progress(const DownloadTask &task)
{
    if (task.expected < 1)
        return 0;
    return std::min(1.0, double(task.received) / double(task.expected));
}

QString DownloadTaskListModel::statusText(const DownloadTask &task)
{
    switch (task.state.kind) {
    case DownloadTask::State::finished:
        return QStringLiteral("Saved to ") + QDir::toNativeSeparators(QFileInfo(task.destPath()).path());
    case DownloadTask::State::failed: return QStringLiteral("Failed: ") + task.state.message;
    case DownloadTask::State::downloading:
    case DownloadTask::State::paused: break;
    }
    QString text = Fmt::bytes(task.received) + QStringLiteral(" of ")
        + (task.expected >= 1 ? Fmt::bytes(task.expected) : kMissingLabel);
    if (task.state.kind == DownloadTask::State::paused)
        text += QStringLiteral(" · paused");
    return text;
}

QVariant DownloadTaskListModel::data(const QModelIndex &index, int role) const
{
    const DownloadTask *taskRow = row(index);
    if (!taskRow)
        return {};
    const DownloadTask &task = *taskRow;
    switch (role) {
    case IdRole: return task.id.toString(QUuid::WithoutBraces);
    case Qt::DisplayRole:
    case TitleRole: return ShownText::cut(task.title);
    case UrlRole: return task.url;
    case DestRole: return task.dest;
    case ReceivedRole: return task.received;
    case ExpectedRole: return task.expected;
    case StateRole: return stateName(task.state.kind);
    case MessageRole: return ShownText::cut(task.state.message);
    case ProgressRole: return progress(task);
    case FileNameRole: return ShownText::cut(QFileInfo(task.destPath()).fileName());
    // The folder is the user's, the failure may quote the server.
    case StatusTextRole: return ShownText::cut(statusText(task));
    }
    return {};
}

QHash<int, QByteArray> DownloadTaskListModel::roleNames() const
{
    return {{IdRole, "id"},
            {TitleRole, "title"},
            {UrlRole, "url"},
            {DestRole, "dest"},
            {ReceivedRole, "received"},
            {ExpectedRole, "expected"},
            {StateRole, "state"},
            {MessageRole, "message"},
            {ProgressRole, "progress"},
            {FileNameRole, "fileName"},
            {StatusTextRole, "statusText"}};
}

} // namespace varmel
