#include "screens/downloads/session_list_model.h"

#include "playback/player_texts.h"
#include "providers/shown_text.h"
#include "storage/fmt.h"

namespace varmel {

namespace {

bool sameSnapshot(const SessionSnapshot &a, const SessionSnapshot &b)
{
    return a.hasMetadata == b.hasMetadata && a.name == b.name && a.peers == b.peers && a.downRate == b.downRate
        && a.upRate == b.upRate && a.downloaded == b.downloaded && a.uploaded == b.uploaded
        && a.streamProgress == b.streamProgress && a.streamReady == b.streamReady && a.complete == b.complete;
}

} // namespace

void SessionListModel::setEntries(const QList<TorrentEngine::Entry> &entries)
{
    replaceRows(
        m_rows, entries, [](const TorrentEngine::Entry &e) { return e.id; },
        [](const TorrentEngine::Entry &a, const TorrentEngine::Entry &b) {
            return a.title == b.title && a.streaming == b.streaming && sameSnapshot(a.snap, b.snap);
        });
}

QString SessionListModel::figuresText(const TorrentEngine::Entry &entry)
{
    return (entry.streaming ? QStringLiteral("Streaming") : QStringLiteral("Seeding"))
        + QStringLiteral(" · %1 peers · ↓ ").arg(entry.snap.peers) + PlayerTexts::rate(entry.snap.downRate)
        + QStringLiteral("/s · ↑ ") + PlayerTexts::rate(entry.snap.upRate) + QStringLiteral("/s · uploaded ")
        + Fmt::bytes(entry.snap.uploaded);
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
    case TitleRole: return ShownText::cut(entry.title);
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
    case FiguresTextRole: return figuresText(entry);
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
            {CompleteRole, "complete"},
            {FiguresTextRole, "figuresText"}};
}

} // namespace varmel
