#pragma once

// What the player screen and mini player tests drive: the real coordinator
// over a throw-away watch history, with a player without picture or sound,
// playing clips made by ffmpeg.

#include "playback/file_dialog_folders.h"
#include "playback/playback_coordinator.h"
#include "storage/library_store.h"

#include <QObject>
#include <QTemporaryDir>

namespace varmel::qmltest {

class ScreenFixture : public QObject
{
    Q_OBJECT
    Q_PROPERTY(varmel::PlaybackCoordinator *coordinator READ coordinator CONSTANT)
    Q_PROPERTY(varmel::FileDialogFolders *folders READ folders CONSTANT)

public:
    explicit ScreenFixture(QObject *parent = nullptr);

    PlaybackCoordinator *coordinator() const { return m_coordinator; }
    FileDialogFolders *folders() const { return m_folders; }

    // Plays a generated clip of `seconds` as a local history entry titled
    // `title`, and waits until it plays. Returns its history key, or empty.
    Q_INVOKABLE QString playLocal(int seconds, const QString &title);
    // Plays a file that does not exist, so the player fails.
    Q_INVOKABLE void playMissing();
    // The stored position of a history entry; -1 when there is none.
    Q_INVOKABLE double storedPosition(const QString &key) const;
    // Stops everything a test left playing.
    Q_INVOKABLE void reset();

private:
    QTemporaryDir m_dir;
    LibraryStore *m_library;
    PlaybackCoordinator *m_coordinator;
    FileDialogFolders *m_folders;
};

} // namespace varmel::qmltest
