#include "shell/list_models.h"

#include "screens/sidebar_section.h"
#include "storage/fmt.h"

#include <QFileInfo>

namespace varmel {

namespace {

QVariant optionalText(const std::optional<QString> &value)
{
    return value ? QVariant(*value) : QVariant(QString());
}

double fraction(double part, double whole)
{
    return whole > 0 ? std::clamp(part / whole, 0.0, 1.0) : 0.0;
}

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

bool sameSnapshot(const SessionSnapshot &a, const SessionSnapshot &b)
{
    return a.hasMetadata == b.hasMetadata && a.name == b.name && a.peers == b.peers && a.downRate == b.downRate
        && a.upRate == b.upRate && a.downloaded == b.downloaded && a.uploaded == b.uploaded
        && a.streamProgress == b.streamProgress && a.streamReady == b.streamReady && a.complete == b.complete;
}

} // namespace

// HistoryListModel

void HistoryListModel::setEntries(const QList<HistoryEntry> &entries)
{
    replaceRows(m_rows, entries, [](const HistoryEntry &e) { return e.key; });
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
    case TitleRole: return entry.title;
    case SourceRole: return entry.source;
    case IsLocalRole: return entry.isLocal;
    case ThumbnailRole: return optionalText(entry.thumbnail);
    case PositionRole: return entry.position;
    case DurationRole: return entry.duration;
    case LastPlayedRole: return entry.lastPlayed;
    case ProgressRole: return fraction(entry.position, entry.duration);
    case PositionTextRole: return Fmt::time(entry.position);
    }
    return {};
}

QHash<int, QByteArray> HistoryListModel::roleNames() const
{
    return {{KeyRole, "key"},           {ItemIDRole, "itemID"},         {TitleRole, "title"},
            {SourceRole, "source"},     {IsLocalRole, "isLocal"},       {ThumbnailRole, "thumbnail"},
            {PositionRole, "position"}, {DurationRole, "duration"},     {LastPlayedRole, "lastPlayed"},
            {ProgressRole, "progress"}, {PositionTextRole, "positionText"}};
}

// DownloadTaskListModel

void DownloadTaskListModel::setTasks(const QList<DownloadTask> &tasks)
{
    replaceRows(m_rows, tasks, [](const DownloadTask &t) { return t.id; });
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
    case TitleRole: return task.title;
    case UrlRole: return task.url;
    case DestRole: return task.dest;
    case ReceivedRole: return task.received;
    case ExpectedRole: return task.expected;
    case StateRole: return stateName(task.state.kind);
    case MessageRole: return task.state.message;
    case ProgressRole: return fraction(double(task.received), double(task.expected));
    }
    return {};
}

QHash<int, QByteArray> DownloadTaskListModel::roleNames() const
{
    return {{IdRole, "id"},          {TitleRole, "title"},       {UrlRole, "url"},
            {DestRole, "dest"},      {ReceivedRole, "received"}, {ExpectedRole, "expected"},
            {StateRole, "state"},    {MessageRole, "message"},   {ProgressRole, "progress"}};
}

// SavedFileListModel

void SavedFileListModel::setFiles(const QList<SavedFile> &files)
{
    replaceRows(m_rows, files, [](const SavedFile &f) { return f.path(); });
}

QVariant SavedFileListModel::data(const QModelIndex &index, int role) const
{
    const SavedFile *fileRow = row(index);
    if (!fileRow)
        return {};
    const SavedFile &file = *fileRow;
    const QFileInfo info(file.path());
    switch (role) {
    case UrlRole: return file.url;
    case PathRole: return file.path();
    case Qt::DisplayRole:
    case NameRole: return info.fileName();
    case TitleRole: return info.completeBaseName();
    case SizeRole: return file.size;
    case AddedRole: return file.added;
    }
    return {};
}

QHash<int, QByteArray> SavedFileListModel::roleNames() const
{
    return {{UrlRole, "url"},   {PathRole, "path"}, {NameRole, "name"},
            {TitleRole, "title"}, {SizeRole, "size"}, {AddedRole, "added"}};
}

// SessionListModel

void SessionListModel::setEntries(const QList<TorrentEngine::Entry> &entries)
{
    replaceRows(
        m_rows, entries, [](const TorrentEngine::Entry &e) { return e.id; },
        [](const TorrentEngine::Entry &a, const TorrentEngine::Entry &b) {
            return a.title == b.title && a.streaming == b.streaming && sameSnapshot(a.snap, b.snap);
        });
}

QVariant SessionListModel::data(const QModelIndex &index, int role) const
{
    const TorrentEngine::Entry *entryRow = row(index);
    if (!entryRow)
        return {};
    const TorrentEngine::Entry &entry = *entryRow;
    switch (role) {
    case IdRole: return entry.id;
    case Qt::DisplayRole:
    case TitleRole: return entry.title;
    case StreamingRole: return entry.streaming;
    case HasMetadataRole: return entry.snap.hasMetadata;
    case PeersRole: return entry.snap.peers;
    case DownRateRole: return entry.snap.downRate;
    case UpRateRole: return entry.snap.upRate;
    case DownloadedRole: return entry.snap.downloaded;
    case UploadedRole: return entry.snap.uploaded;
    case StreamProgressRole: return entry.snap.streamProgress;
    case StreamReadyRole: return entry.snap.streamReady;
    case CompleteRole: return entry.snap.complete;
    }
    return {};
}

QHash<int, QByteArray> SessionListModel::roleNames() const
{
    return {{IdRole, "id"},
            {TitleRole, "title"},
            {StreamingRole, "streaming"},
            {HasMetadataRole, "hasMetadata"},
            {PeersRole, "peers"},
            {DownRateRole, "downRate"},
            {UpRateRole, "upRate"},
            {DownloadedRole, "downloaded"},
            {UploadedRole, "uploaded"},
            {StreamProgressRole, "streamProgress"},
            {StreamReadyRole, "streamReady"},
            {CompleteRole, "complete"}};
}

// ProviderConfigListModel

void ProviderConfigListModel::setProviders(const QList<ProviderConfig> &providers)
{
    replaceRows(m_rows, providers, [](const ProviderConfig &p) { return p.id; });
}

QVariant ProviderConfigListModel::data(const QModelIndex &index, int role) const
{
    const ProviderConfig *configRow = row(index);
    if (!configRow)
        return {};
    const ProviderConfig &config = *configRow;
    switch (role) {
    case IdRole: return uuidText(config.id);
    case Qt::DisplayRole:
    case NameRole: return config.name;
    case KindRole: return rawValue(config.kind);
    case BaseURLRole: return config.baseURL;
    case HasApiKeyRole: return !config.apiKey.isEmpty();
    case EnabledRole: return config.enabled;
    case MirrorsRole: return config.mirrors;
    }
    return {};
}

QHash<int, QByteArray> ProviderConfigListModel::roleNames() const
{
    return {{IdRole, "id"},           {NameRole, "name"},       {KindRole, "kind"},      {BaseURLRole, "baseURL"},
            {HasApiKeyRole, "hasApiKey"}, {EnabledRole, "enabled"}, {MirrorsRole, "mirrors"}};
}

// SidebarModel

SidebarModel::SidebarModel(QObject *parent) : RecordListModel(parent) {}

int SidebarModel::count() const
{
    return int(kAllSidebarSections.size());
}

QVariant SidebarModel::data(const QModelIndex &index, int role) const
{
    if (!validRow(index))
        return {};
    const SidebarSection section = kAllSidebarSections[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole: return rawValue(section);
    case IconRole: return iconName(section);
    }
    return {};
}

QHash<int, QByteArray> SidebarModel::roleNames() const
{
    return {{TitleRole, "title"}, {IconRole, "iconName"}};
}

} // namespace varmel
