/*
 * Gives the player screen and mini player tests a real PlaybackCoordinator with a headless player,
 * its history file kept in the fixture's temporary folder. Tests start clips as local history
 * entries and wait until the player runs. They then read back the position the library stored
 * under the entry's key, and reset cancels whatever stream is left.
 */
#include "screen_fixture.h"

#include "playback/player_actions.h"
#include "support/player_start.h"
#include "support/qml_test_setup.h"
#include "support/test_clips.h"

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QQmlEngine>

namespace varmel::qmltest {

namespace {

void install(QQmlEngine *)
{
    // Offscreen there is no OpenGL, so the surfaces have no picture to draw
    // (the Xvfb tests check the picture).
    QLoggingCategory::setFilterRules(QStringLiteral("varmel.player.video.warning=false"));
    // Each engine gets its own fixture parented to that engine, so the fixture and its temporary
    // folder go when the engine goes.
    qmlRegisterSingletonType<ScreenFixture>("Varmel.Test", 1, 0, "ScreenFixture",
                                            [](QQmlEngine *engine, QJSEngine *) -> QObject * {
                                                return new ScreenFixture(engine);
                                            });
}

const Installer installer{&install};

// The key is "local|" followed by the path, so the same path always gives the same history key.
HistoryEntry localEntry(const QString &path, const QString &title)
{
    HistoryEntry entry;
    entry.key = QStringLiteral("local|") + path;
    entry.itemID = QStringLiteral("local");
    entry.title = title;
    entry.source = path;
    entry.isLocal = true;
    return entry;
}

} // namespace

// m_dir is declared before m_library, so the folder exists when the history file's path is taken
// from it.
ScreenFixture::ScreenFixture(QObject *parent)
    : QObject(parent)
    , m_library(new LibraryStore(m_dir.filePath(QStringLiteral("history.json")), this))
    , m_coordinator(new PlaybackCoordinator(m_library, VideoPlayerManager::Output::Headless, this))
    , m_folders(new FileDialogFolders(this))
{
}

QString ScreenFixture::playLocal(int seconds, const QString &title)
{
    const QString path = testClip(QDir(m_dir.path()), seconds);
    if (path.isEmpty())
        return {};
    m_coordinator->play(localEntry(path, title));
    if (!waitForStart(m_coordinator->player()))
        return {};
    return m_coordinator->nowPlaying() ? m_coordinator->nowPlaying()->key : QString();
}

void ScreenFixture::playMissing()
{
    m_coordinator->play(localEntry(m_dir.filePath(QStringLiteral("missing.mkv")), QStringLiteral("Missing")));
}

double ScreenFixture::storedPosition(const QString &key) const
{
    const std::optional<HistoryEntry> entry = m_library->entry(key);
    return entry ? entry->position : -1;
}

void ScreenFixture::reset()
{
    PlayerActions::cancelStream(m_coordinator);
}

} // namespace varmel::qmltest
