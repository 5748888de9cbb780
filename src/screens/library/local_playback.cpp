#include "screens/library/local_playback.h"

#include "playback/playback_coordinator.h"
#include "playback/subtitle_manager.h"

#include <QDir>
#include <QFileInfo>

namespace varmel::LocalPlayback {

namespace {

const QString kLocalItemID = QStringLiteral("local");

} // namespace

void playLocal(PlaybackCoordinator *playback, SavedFile file)
{
    if (!playback)
        return;
    playback->endStream();
    const QFileInfo info(file.path());
    const QList<SubtitleTrack> tracks = siblingSubtitles(file.url);
    playback->saveNow();
    playback->startItem(kLocalItemID + u'|' + info.fileName(), kLocalItemID, info.completeBaseName(), file.url,
                        std::nullopt, tracks);
}

void resume(PlaybackCoordinator *playback, HistoryEntry entry)
{
    if (!playback)
        return;
    if (!entry.source.startsWith(QLatin1String("magnet:")))
        playback->endStream();
    playback->play(entry);
    if (entry.isLocal)
        playback->subtitles()->reset(siblingSubtitles(QUrl::fromLocalFile(entry.source)));
}

QList<SubtitleTrack> siblingSubtitles(const QUrl &video)
{
    const QFileInfo info(video.toLocalFile());
    const QString base = info.completeBaseName();
    QDir folder = info.dir();
    folder.setFilter(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    folder.setSorting(QDir::Unsorted);
    if (!folder.exists())
        return {};
    QList<SubtitleTrack> out;
    for (const QFileInfo &entry : folder.entryInfoList()) {
        const QString extension = entry.suffix().toLower();
        if (extension != QLatin1String("srt") && extension != QLatin1String("vtt"))
            continue;
        if (!entry.fileName().startsWith(base, Qt::CaseSensitive))
            continue;
        out.append({entry.fileName(), QUrl::fromLocalFile(entry.absoluteFilePath())});
    }
    return out;
}

} // namespace varmel::LocalPlayback
