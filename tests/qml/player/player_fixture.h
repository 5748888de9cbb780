#pragma once

// What the player views' QML tests drive: a real player without picture or
// sound, real subtitles, stream states and file choices built from plain
// values, and clips made by ffmpeg.

#include "playback/file_dialog_folders.h"
#include "playback/stream_types.h"
#include "playback/subtitle_manager.h"
#include "playback/video_player_manager.h"

#include <QObject>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariant>

namespace varmel::qmltest {

class PlayerFixture : public QObject
{
    Q_OBJECT
    Q_PROPERTY(varmel::VideoPlayerManager *player READ player CONSTANT)
    Q_PROPERTY(varmel::SubtitleManager *subtitles READ subtitles CONSTANT)
    Q_PROPERTY(varmel::FileDialogFolders *folders READ folders CONSTANT)
    Q_PROPERTY(int maxCueChars READ maxCueChars CONSTANT)

public:
    explicit PlayerFixture(QObject *parent = nullptr);

    VideoPlayerManager *player() const { return m_player; }
    SubtitleManager *subtitles() const { return m_subtitles; }
    FileDialogFolders *folders() const { return m_folders; }
    static int maxCueChars() { return int(SubtitleReaders::kMaxCueChars); }

    // {stage, progress, peers, down, up, uploaded, notice, failure, failureText, choices}
    // with failure one of "other", "disk", "noMetadata", "noVideo", "stalled", "unsupported".
    // A StreamStatus showing that state.
    Q_INVOKABLE QObject *streamState(const QVariantMap &fields);
    // [{id, name, size}, ...]
    Q_INVOKABLE QObject *choices(const QVariantList &rows);
    // Offers subtitle tracks of these names (SubRip files with one cue each).
    Q_INVOKABLE void offerSubtitles(const QStringList &names);
    // Subtitle files with one cue from 0 to 10 s: a run of `length`
    // characters without a space, written as each reader reads it.
    Q_INVOKABLE QUrl writeUnbrokenCue(const QString &name, int length);
    // Shows the cue the selected track has at `seconds`, as playing does.
    Q_INVOKABLE void showSubtitlesAt(double seconds);
    // A file in the run's temporary folder.
    Q_INVOKABLE QUrl writeFile(const QString &name, const QString &text);
    // A folder (and those above it) in the run's temporary folder.
    Q_INVOKABLE QUrl makeFolder(const QString &path);
    // Removes such a folder with all it holds.
    Q_INVOKABLE bool removeFolder(const QString &path);
    // A generated clip of `seconds` (test pattern, no sound), made once per length.
    Q_INVOKABLE QUrl clip(int seconds);
    // Loads and waits (spinning the event loop) until the player plays.
    Q_INVOKABLE bool playClip(int seconds, double startAt = 0);
    // The same with an English audio track of each title, and waits until
    // the player lists them.
    Q_INVOKABLE bool playClipWithAudio(int seconds, const QStringList &titles);
    // Spins the event loop until the player's time reaches `seconds`.
    Q_INVOKABLE bool waitForTime(double seconds, int timeoutMs = 20000);

private:
    QTemporaryDir m_dir;
    VideoPlayerManager *m_player;
    SubtitleManager *m_subtitles;
    FileDialogFolders *m_folders;
};

} // namespace varmel::qmltest
