/*
 * Exercises the library screen's controller and its two list models against a real history file, a
 * downloads folder and a headless playback coordinator, all built fresh for each test inside a
 * temporary folder. History rows are checked for when they count as resumable and how their
 * progress and date read, and saved-file rows for their title and size text. Controller tests go
 * through the store: rows are removed or cleared, and the file is read back with a second
 * LibraryStore on the same path. Failing writes must leave the list unchanged and raise a notice,
 * while playback tests check that the recorded entry, resume position and sibling subtitle tracks
 * reach the coordinator.
 */
#include "screens/library/library_controller.h"

#include "playback/player_actions.h"
#include "playback/playback_coordinator.h"
#include "playback/subtitle_manager.h"
#include "screens/library/local_playback.h"
#include "storage/download_manager.h"
#include "storage/library_store.h"
#include "storage/settings_store.h"
#include "support/signal_count.h"
#include "support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace varmel;
using varmel::test::waitUntil;

namespace {

// Builds a history entry whose title equals its key and whose source is a network URL, so it is
// not local unless a test sets isLocal and source itself; position and duration default to zero,
// which the row model treats as not resumable.
HistoryEntry entry(const QString &key, double position = 0, double duration = 0)
{
    HistoryEntry e;
    e.key = key;
    e.title = key;
    e.source = QStringLiteral("https://example.invalid/") + key;
    e.position = position;
    e.duration = duration;
    e.lastPlayed = QDateTime::currentDateTime();
    return e;
}

// Creates or truncates a file to the given size; a failing ASSERT_TRUE in a void helper returns
// only from this helper, so the calling test carries on.
void touch(const QString &path, qint64 size = 0)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.resize(size);
}

// Member order matters: the temporary folder must exist before the store's path is taken from it,
// and each later member takes pointers to earlier ones, so they are destroyed in reverse order
// after TearDown.
class LibraryControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Points downloads at a folder inside the temporary folder and creates it, so the
        // controller's rescans see only the files a test touches.
        settings.setDownloadsPath(dir.filePath(QStringLiteral("Downloads")));
        QDir().mkpath(settings.downloadsPath());
    }
    // Stops any playback a test started while the coordinator and the store it points at still
    // exist.
    void TearDown() override { PlayerActions::stopPlayback(&playback); }

    QString downloadsFile(const QString &name) const { return QDir(settings.downloadsPath()).filePath(name); }

    QTemporaryDir dir;
    SettingsStore settings;
    LibraryStore library{dir.filePath(QStringLiteral("history.json"))};
    DownloadManager downloads{&settings};
    PlaybackCoordinator playback{&library, VideoPlayerManager::Output::Headless};
    // The controller fills its history model from the store when built, as the second controller's
    // row count right after construction shows further down.
    LibraryController controller{&library, &downloads, &playback};
};

} // namespace

TEST(HistoryRowTest, ProgressTextOnlyWhileResumable)
{
    struct Case {
        double position;
        double duration;
        bool resumable;
        const char *text;
    };
    // The row is resumable only when position is strictly above ten seconds and, with a positive
    // duration, strictly below 95 % of it; with zero or negative duration any position past ten
    // seconds resumes. Under an hour reads m:ss, longer h:mm:ss, e.g. 3725 s is 1 h, 2 min, 5 s,
    // shown as 1:02:05.
    const Case cases[] = {
        {10, 100, false, ""},                   // exactly ten seconds is not beyond it
        {10.5, 100, true, "0:10 / 1:40"},
        {95, 100, false, ""},                   // exactly 95 % is not below it
        {94.9, 100, true, "1:34 / 1:40"},
        {700, 0, true, "11:40 / 0:00"},         // no known duration
        {700, -1, true, "11:40 / 0:00"},
        {3725, 7200, true, "1:02:05 / 2:00:00"},
        {0, 0, false, ""},
    };
    HistoryListModel model;
    // One model is reused, and each setEntries replaces its single row, so index 0 is the current
    // case.
    for (const Case &c : cases) {
        model.setEntries({entry(QStringLiteral("k"), c.position, c.duration)});
        const QModelIndex index = model.index(0);
        // Streaming the position after the check names the failing case in the output.
        EXPECT_EQ(model.data(index, HistoryListModel::ResumableRole).toBool(), c.resumable) << c.position;
        EXPECT_EQ(model.data(index, HistoryListModel::ProgressTextRole).toString(), QString::fromUtf8(c.text))
            << c.position << " / " << c.duration;
    }
}

TEST(HistoryRowTest, DateTextHasNoTimeOfDay)
{
    // Half a minute before midnight shows the time is dropped, not rounded into the next day; the
    // expected text uses the current locale's short date format, so the test holds in any locale.
    const QDateTime played(QDate(2024, 3, 9), QTime(23, 59, 30));
    EXPECT_EQ(HistoryListModel::dateText(played), QLocale().toString(QDate(2024, 3, 9), QLocale::ShortFormat));
    // An invalid QDateTime gives empty text rather than a date.
    EXPECT_TRUE(HistoryListModel::dateText(QDateTime()).isEmpty());
}

TEST(SavedFileRowTest, TitleDropsTheLastExtensionAndNegativeSizesShowADash)
{
    SavedFileListModel model;
    // Files are given as URL, size and a third empty field; size -1 shows a dash, and 1,500,000
    // bytes reads 1.5 MB, so sizes use decimal units (binary would give about 1.43).
    model.setFiles({{QUrl::fromLocalFile(QStringLiteral("/films/a.b.mp4")), -1, {}},
                    {QUrl::fromLocalFile(QStringLiteral("/films/Night.mkv")), 1'500'000, {}}});
    EXPECT_EQ(model.data(model.index(0), SavedFileListModel::TitleRole).toString(), QStringLiteral("a.b"));
    EXPECT_EQ(model.data(model.index(0), SavedFileListModel::NameRole).toString(), QStringLiteral("a.b.mp4"));
    EXPECT_EQ(model.data(model.index(0), SavedFileListModel::SizeTextRole).toString(), QStringLiteral("—"));
    EXPECT_EQ(model.data(model.index(1), SavedFileListModel::SizeTextRole).toString(), QStringLiteral("1.5 MB"));
}

TEST_F(LibraryControllerTest, RemovingARowDropsEveryEntryOfItsKeyAndClearRewritesTheFile)
{
    // Keys a, b, a, c: removing row 2, the second a, drops both a rows and leaves b and c.
    library.setHistory({entry("a"), entry("b"), entry("a"), entry("c")});
    ASSERT_EQ(controller.historyModel()->count(), 4);
    controller.removeAt(2);
    QStringList keys;
    for (const HistoryEntry &e : controller.historyModel()->entries())
        keys.append(e.key);
    EXPECT_EQ(keys, (QStringList{"b", "c"}));
    // A fresh store on the same path proves the removal reached the file, not just the model.
    EXPECT_EQ(LibraryStore(library.filePath()).history().size(), 2);

    controller.removeAt(7);  // no such row: nothing
    EXPECT_EQ(controller.historyModel()->count(), 2);

    controller.clearHistory();
    EXPECT_EQ(controller.historyModel()->count(), 0);
    EXPECT_TRUE(LibraryStore(library.filePath()).history().isEmpty());
    // An empty history is written again too.
    QFile::remove(library.filePath());
    controller.clearHistory();
    // The file is written again even though the history was already empty.
    EXPECT_TRUE(QFile::exists(library.filePath()));
}

TEST_F(LibraryControllerTest, EachAppearanceRescansTheDownloadsFolder)
{
    touch(downloadsFile(QStringLiteral("First.mp4")), 10);
    // appeared() triggers a rescan whose result is awaited, so the scan may finish after the call
    // returns.
    controller.appeared();
    ASSERT_TRUE(waitUntil([&] { return controller.savedFilesModel()->count() == 1; }));
    touch(downloadsFile(QStringLiteral("Second.mkv")), 10);
    controller.appeared();
    ASSERT_TRUE(waitUntil([&] { return controller.savedFilesModel()->count() == 2; }));
    // Only the two ends of the empty text are checked; its middle is left open.
    EXPECT_TRUE(LibraryController::savedEmptyText().startsWith(QStringLiteral("Nothing saved yet. Download a file from an ")));
    EXPECT_TRUE(LibraryController::savedEmptyText().endsWith(QStringLiteral(" item to keep it here.")));
}

TEST_F(LibraryControllerTest, PlayingASavedFileResumesAndFindsItsSubtitles)
{
    for (const char *name : {"Film.mkv", "Film.srt", "Other.srt"})
        touch(downloadsFile(QString::fromLatin1(name)));
    // Local entries are keyed "local|" plus the file name; recording one first at 42 of 100 is
    // what playing then resumes from.
    HistoryEntry earlier = entry(QStringLiteral("local|Film.mkv"), 42, 100);
    library.record(earlier);
    controller.appeared();
    // Only the video counts as a saved file; the two .srt files are not listed.
    ASSERT_TRUE(waitUntil([&] { return controller.savedFilesModel()->count() == 1; }));

    varmel::test::SignalCount shown(&controller, &LibraryController::playerRequested);
    // Playing emits playerRequested once and records an entry with itemID local, the title without
    // extension, isLocal set and the full path as source, keeping the earlier position and
    // duration.
    controller.playLocalAt(0);
    EXPECT_EQ(shown.count(), 1);
    const std::optional<HistoryEntry> recorded = library.entry(QStringLiteral("local|Film.mkv"));
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->itemID, QStringLiteral("local"));
    EXPECT_EQ(recorded->title, QStringLiteral("Film"));
    EXPECT_TRUE(recorded->isLocal);
    EXPECT_EQ(recorded->source, downloadsFile(QStringLiteral("Film.mkv")));
    EXPECT_DOUBLE_EQ(recorded->position, 42);
    EXPECT_DOUBLE_EQ(recorded->duration, 100);
    EXPECT_DOUBLE_EQ(playback.lastSaved(), 42);
    // Only Film.srt is attached, since Other.srt does not share the video's base name.
    ASSERT_EQ(playback.subtitles()->tracks().size(), 1);
    EXPECT_EQ(playback.subtitles()->tracks()[0].name, QStringLiteral("Film.srt"));

    // An out-of-range row emits nothing and records nothing.
    controller.playLocalAt(5);  // no such row
    EXPECT_EQ(shown.count(), 1);
}

TEST_F(LibraryControllerTest, ResumeAndPlayOfAHistoryRowBothResume)
{
    touch(downloadsFile(QStringLiteral("Clip.mkv")));
    // A subtitle named with the base name plus a language part still counts as a sibling.
    touch(downloadsFile(QStringLiteral("Clip.en.vtt")));
    HistoryEntry local = entry(QStringLiteral("local|Clip.mkv"), 30, 100);
    local.itemID = QStringLiteral("local");
    local.isLocal = true;
    local.source = downloadsFile(QStringLiteral("Clip.mkv"));
    library.setHistory({local});

    varmel::test::SignalCount shown(&controller, &LibraryController::playerRequested);
    // resumeAt on a local history row starts playback at the saved 30 seconds and picks up the
    // sibling subtitle.
    controller.resumeAt(0);
    EXPECT_EQ(shown.count(), 1);
    ASSERT_TRUE(playback.nowPlaying());
    EXPECT_EQ(playback.nowPlaying()->key, QStringLiteral("local|Clip.mkv"));
    EXPECT_DOUBLE_EQ(playback.lastSaved(), 30);
    ASSERT_EQ(playback.subtitles()->tracks().size(), 1);
    EXPECT_EQ(playback.subtitles()->tracks()[0].name, QStringLiteral("Clip.en.vtt"));
}

TEST_F(LibraryControllerTest, ResumingARowFarDownAFullHistoryPlaysThatRow)
{
    // Resuming moves the row to the top, and the list re-syncs under the
    // call: what is played must not be read from the row afterwards.
    QList<HistoryEntry> history;
    // Sixty resumable entries at 30 of 100, with titles distinct from keys so that playing the
    // wrong row would show.
    for (int i = 0; i < 60; ++i) {
        const QString name = QStringLiteral("Film %1.mkv").arg(i);
        HistoryEntry e = entry(QStringLiteral("local|") + name, 30, 100);
        e.itemID = QStringLiteral("local");
        e.title = QStringLiteral("Film number %1").arg(i);
        e.isLocal = true;
        e.source = downloadsFile(name);
        history.append(e);
    }
    library.setHistory(history);

    // After the call row 2 is the top row, rows 0 and 1 move down one and the count stays 60.
    controller.resumeAt(2);
    ASSERT_TRUE(playback.nowPlaying());
    EXPECT_EQ(playback.nowPlaying()->key, QStringLiteral("local|Film 2.mkv"));
    EXPECT_EQ(playback.nowPlaying()->title, QStringLiteral("Film number 2"));
    ASSERT_EQ(controller.historyModel()->count(), 60);
    EXPECT_EQ(controller.historyModel()->entries().first().key, QStringLiteral("local|Film 2.mkv"));
    EXPECT_EQ(controller.historyModel()->entries().first().title, QStringLiteral("Film number 2"));
    EXPECT_DOUBLE_EQ(playback.lastSaved(), 30);

    // And again further down, with the first resume now at the top.
    controller.resumeAt(40);
    ASSERT_TRUE(playback.nowPlaying());
    // Rows below the moved one keep their index, so after the first resume row 40 is still Film 40
    // and its title must match.
    EXPECT_EQ(playback.nowPlaying()->title, QStringLiteral("Film number 40"));
}

// The support folder replaced by a file: no write succeeds there, for root
// as for anyone else.
TEST_F(LibraryControllerTest, ARemovalThatCannotBeSavedKeepsTheListAndSaysSo)
{
    // Two entries are recorded while the folder is writable; then the folder is renamed aside and
    // a plain file put at its path, so every later write to history.json under it fails.
    const QString folder = dir.filePath(QStringLiteral("support"));
    ASSERT_TRUE(QDir().mkpath(folder));
    LibraryStore store(QDir(folder).filePath(QStringLiteral("history.json")));
    store.record(entry(QStringLiteral("b")));
    store.record(entry(QStringLiteral("a")));
    // A second controller bound to this failing store, separate from the fixture's.
    LibraryController shown(&store, &downloads, &playback);
    ASSERT_EQ(shown.historyModel()->count(), 2);
    ASSERT_TRUE(QDir().rename(folder, dir.filePath(QStringLiteral("support-kept"))));
    touch(folder);

    QStringList notices;
    QObject::connect(&shown, &LibraryController::noticeRaised, [&](const QString &text) { notices.append(text); });
    shown.removeAt(0);
    shown.clearHistory();
    // Each failed write raises one kNotSavedNotice, and both the model and the store keep their
    // two rows.
    EXPECT_EQ(notices, (QStringList{LibraryStore::kNotSavedNotice, LibraryStore::kNotSavedNotice}));
    EXPECT_EQ(shown.historyModel()->count(), 2);
    EXPECT_EQ(store.history().size(), 2);

    // Where the file can be written nothing is said.
    controller.clearHistory();
    library.setHistory({entry(QStringLiteral("c"))});
    controller.removeAt(0);
    EXPECT_EQ(controller.historyModel()->count(), 0);
    // The counter starts after the removal, so only clearing an already empty history is checked
    // to stay silent.
    varmel::test::SignalCount quiet(&controller, &LibraryController::noticeRaised);
    controller.clearHistory();
    EXPECT_EQ(quiet.count(), 0);
}

TEST(LocalPlaybackTest, SiblingSubtitlesMatchTheBaseNameCaseSensitively)
{
    QTemporaryDir dir;
    // Base name and extension are matched as given: Film.SRT counts, while film.srt and Film.txt
    // do not.
    for (const char *name : {"Film.mkv", "Film.srt", "Film.en.vtt", "Film.SRT", "film.srt", "Other.srt", "Film.txt"})
        touch(dir.filePath(QString::fromLatin1(name)));
    QStringList names;
    for (const SubtitleTrack &track : LocalPlayback::siblingSubtitles(QUrl::fromLocalFile(dir.filePath("Film.mkv"))))
        names.append(track.name);
    // The order of returned tracks is not checked, hence the sort.
    names.sort();
    EXPECT_EQ(names, (QStringList{"Film.SRT", "Film.en.vtt", "Film.srt"}));
    // A folder that does not exist yields no tracks rather than an error.
    EXPECT_TRUE(LocalPlayback::siblingSubtitles(QUrl::fromLocalFile("/nonexistent/dir/Film.mkv")).isEmpty());
}
