/*
 * Tests that a file dialog's start folder is the last-used folder while it still exists, else
 * Downloads if it exists, else home. The parameter table runs each case through both the free
 * function chooseStartFolder and a FileDialogFolder object, and both must give the same folder.
 * FileDialogFolder keeps only the folder of a local file it is given, and emits startFolderChanged
 * only when that folder changes. FileDialogFolders holds one FileDialogFolder per dialog kind,
 * each built over the user's real standard locations rather than a temporary home.
 */
#include "playback/file_dialog_folders.h"

#include "support/signal_count.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace varmel;

namespace {

// One row of the table: whether Downloads is made, which subfolder of the home counts as last
// used, whether that folder is deleted after it was kept, and which of the three folders must win.
struct StartCase {
    const char *name;
    bool downloadsExists;
    // "" = nothing used yet; else a folder under the home, made unless gone.
    const char *lastUsed;
    // The folder is removed only after keep() has stored it, so the choice has to check that the
    // folder exists when asked, not when it was kept.
    bool lastUsedGone;
    // "home", "downloads" or "last".
    const char *expected;
};

// gtest calls this to print a parameter in failure messages; printing the case name avoids a dump
// of raw struct bytes.
void PrintTo(const StartCase &c, std::ostream *out)
{
    *out << c.name;
}

class StartFolderTest : public ::testing::TestWithParam<StartCase> {};

} // namespace

TEST_P(StartFolderTest, ChoosesTheFirstFolderThatIsThere)
{
    const StartCase &c = GetParam();
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // Downloads is only a path under the temporary home here; it exists only when the case makes
    // it.
    const UserPlaces places{home.filePath(QStringLiteral("Downloads")), home.path()};
    if (c.downloadsExists) {
        ASSERT_TRUE(QDir().mkpath(places.downloads));
    }
    QString lastUsed;
    // An empty C string means nothing was used yet, so only the first character is tested.
    if (*c.lastUsed) {
        lastUsed = home.filePath(QString::fromUtf8(c.lastUsed));
        ASSERT_TRUE(QDir().mkpath(lastUsed));
    }

    FileDialogFolder folder(places, nullptr);
    if (!lastUsed.isEmpty())
        folder.keep(QUrl::fromLocalFile(lastUsed + QStringLiteral("/Film 1080p.torrent")));
    if (c.lastUsedGone) {
        ASSERT_TRUE(QDir(lastUsed).removeRecursively());
    }

    // Any word other than "last" or "downloads" selects home.
    const QString expected = QString::fromUtf8(c.expected) == u"last" ? lastUsed
        : QString::fromUtf8(c.expected) == u"downloads"                  ? places.downloads
                                                                          : places.home;
    // When nothing was used, lastUsed is an empty QString, and that must fall through to Downloads
    // or home.
    EXPECT_EQ(chooseStartFolder(lastUsed, places), expected);
    EXPECT_EQ(folder.startFolder(), QUrl::fromLocalFile(expected));
}

// The lambda names each instance after its case, for example
// Cases/StartFolderTest.ChoosesTheFirstFolderThatIsThere/LastUsedGone.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartFolderTest,
    ::testing::Values(StartCase{"NothingUsedDownloads", true, "", false, "downloads"},
                      StartCase{"NothingUsedNoDownloads", false, "", false, "home"},
                      StartCase{"LastUsed", true, "Torrents Sub/Folder", false, "last"},
                      StartCase{"LastUsedNoDownloads", false, "Torrents Sub/Folder", false, "last"},
                      StartCase{"LastUsedGone", true, "Torrents Sub/Folder", true, "downloads"},
                      StartCase{"LastUsedGoneNoDownloads", false, "Torrents Sub/Folder", true, "home"}),
    [](const ::testing::TestParamInfo<StartCase> &info) { return std::string(info.param.name); });

TEST(FileDialogFoldersTest, KeepsTheChosenFilesFolderAndAnnouncesAChange)
{
    QTemporaryDir home;
    const UserPlaces places{home.filePath(QStringLiteral("Downloads")), home.path()};
    const QString films = home.filePath(QStringLiteral("Films"));
    ASSERT_TRUE(QDir().mkpath(films));
    FileDialogFolder folder(places, nullptr);
    test::SignalCount changed(&folder, &FileDialogFolder::startFolderChanged);

    folder.keep(QUrl::fromLocalFile(films + QStringLiteral("/Sintel.en.srt")));
    EXPECT_EQ(folder.startFolder(), QUrl::fromLocalFile(films));
    // Exactly one emission, because the folder moved from home (Downloads is never made here) to
    // Films.
    EXPECT_EQ(changed.count(), 1);
    // Another file of the same folder changes nothing.
    folder.keep(QUrl::fromLocalFile(films + QStringLiteral("/Sintel.de.srt")));
    EXPECT_EQ(changed.count(), 1);
    // Nothing but a local file is a folder to open.
    folder.keep(QUrl(QStringLiteral("https://example.invalid/Sintel.en.srt")));
    // An empty QUrl is not a local file either, so it is ignored like the web address.
    folder.keep(QUrl());
    EXPECT_EQ(folder.startFolder(), QUrl::fromLocalFile(films));
    EXPECT_EQ(changed.count(), 1);
}

// Each kind of dialog keeps its own folder; the user's places are the real
// ones (the test's temporary home): Downloads once it is there.
TEST(FileDialogFoldersTest, EachKindKeepsItsOwnFolderOverTheUsersPlaces)
{
    const QString home = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // Deleting the real Downloads first makes home the starting answer.
    QDir(downloads).removeRecursively();
    FileDialogFolders folders(nullptr);
    EXPECT_EQ(folders.torrents()->startFolder(), QUrl::fromLocalFile(home));
    ASSERT_TRUE(QDir().mkpath(downloads));
    // The same object now answers Downloads, so startFolder() checks the places each time it is
    // called, not only once at construction.
    EXPECT_EQ(folders.torrents()->startFolder(), QUrl::fromLocalFile(downloads));

    const QString films = QDir(home).filePath(QStringLiteral("Films"));
    ASSERT_TRUE(QDir().mkpath(films));
    folders.subtitles()->keep(QUrl::fromLocalFile(films + QStringLiteral("/Sintel.en.srt")));
    EXPECT_EQ(folders.subtitles()->startFolder(), QUrl::fromLocalFile(films));
    // Keeping a subtitle file leaves the torrents dialog's folder untouched.
    EXPECT_EQ(folders.torrents()->startFolder(), QUrl::fromLocalFile(downloads));
    // Both folders are removed so the real home is left as it was found.
    QDir(downloads).removeRecursively();
    QDir(films).removeRecursively();
}
