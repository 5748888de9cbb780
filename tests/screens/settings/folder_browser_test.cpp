/*
 * Tests the folder chooser's model over a temporary tree holding Films/Old, films 10, films 9 and
 * a file notes.txt. The tests cover where the chooser opens for a stored setting, how subfolders
 * are ordered and walked, and the checks and error texts for a new folder's name. They also cover
 * typed paths and what choose() does with text still typed. A last test checks the free function
 * that decides, from environment variables and installed platform theme plugins, whether the
 * desktop's own folder dialog is used.
 */
#include "screens/settings/folder_browser.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace varmel;

namespace {

// Each test gets a fresh tree and browser; a failing ASSERT in SetUp skips the test body.
class FolderBrowserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("Films/Old")));
        // films 10 and films 9 show that names sort as plain text, not by number: 10 comes before
        // 9.
        ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("films 10")));
        ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("films 9")));
        QFile file(path(QStringLiteral("notes.txt")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    QString path(const QString &relative) const { return QDir(root.path()).filePath(relative); }

    QTemporaryDir root;
    FolderBrowser browser;
};

// The chooser opens at the folder now set, or the nearest one above it that
// is still there; a setting that is no absolute path opens the home folder.
TEST_F(FolderBrowserTest, OpensAtTheFolderNowSet)
{
    struct Case {
        const char *name;
        QString setting;
        QString shown;
    };
    // A missing folder climbs to its nearest existing ancestor, Films; a path through a file
    // climbs past the file to the root; an empty or relative setting opens home.
    // QDir::absolutePath drops the trailing slash in the expected value.
    const Case cases[] = {
        {"existing", path("Films"), path("Films")},
        {"trailing slash", path("Films/Old/"), path("Films/Old")},
        {"gone", path("Films/Gone/Deeper"), path("Films")},
        {"a file", path("notes.txt/x"), root.path()},
        {"empty", QString(), QDir::homePath()},
        {"relative", QStringLiteral("Films"), QDir::homePath()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        browser.openAt(c.setting);
        EXPECT_EQ(browser.folder(), QDir(c.shown).absolutePath());
        // folderUrl is the local-file URL of the same folder.
        EXPECT_EQ(browser.folderUrl(), QUrl::fromLocalFile(browser.folder()));
    }
}

TEST_F(FolderBrowserTest, ListsSubfoldersInOrderAndWalks)
{
    browser.openAt(root.path());
    EXPECT_EQ(browser.subfolders(), (QStringList{"Films", "films 10", "films 9"}));  // case aside
    // enter takes only a direct subfolder's name: a file, .. and a nested path all leave the
    // folder unchanged, as the next check shows.
    browser.enter(QStringLiteral("notes.txt"));  // a file is not entered
    browser.enter(QStringLiteral(".."));
    browser.enter(QStringLiteral("Films/Old"));
    EXPECT_EQ(browser.folder(), root.path());
    browser.enter(QStringLiteral("Films"));
    EXPECT_EQ(browser.folder(), path("Films"));
    EXPECT_EQ(browser.subfolders(), QStringList{"Old"});
    browser.goUp();
    EXPECT_EQ(browser.folder(), root.path());

    // At the filesystem root there is nothing above, and goUp then changes nothing.
    browser.openAt(QStringLiteral("/"));
    EXPECT_FALSE(browser.canGoUp());
    browser.goUp();
    EXPECT_EQ(browser.folder(), QStringLiteral("/"));
}

TEST_F(FolderBrowserTest, NewFolderNamesAreChecked)
{
    struct Case {
        const char *name;
        QString folderName;
        QString problem;
    };
    // A name of only blanks counts as empty; a slash anywhere, or a NUL, gives the separator
    // message; . and .. alone are refused, but dotted names pass; 256 characters is too long; an
    // existing file or folder of that name blocks it. An empty problem means the name may be made.
    const Case cases[] = {
        {"empty", "", "Enter a name for the new folder."},
        {"blanks", "   ", "Enter a name for the new folder."},
        {"separator", "a/b", "A folder name can’t contain “/”."},
        {"climbs out", "../x", "A folder name can’t contain “/”."},
        {"dot dot", "..", "“..” can’t be used as a folder name."},
        {"dot", ".", "“.” can’t be used as a folder name."},
        {"nul", QStringLiteral("a") + QChar(0), "A folder name can’t contain “/”."},
        {"too long", QString(256, u'x'), "That name is too long."},
        {"exists as a folder", "Films", "“Films” already exists here."},
        {"exists as a file", "notes.txt", "“notes.txt” already exists here."},
        {"fine", "New Films", ""},
        {"fine with dots", "..hidden.", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FolderBrowser::newFolderProblem(root.path(), c.folderName), c.problem);
    }
}

TEST_F(FolderBrowserTest, NewFolderIsMadeInTheShownFolderAndShown)
{
    browser.openAt(path("Films"));
    // A refused name makes nothing outside, sets the error and keeps the shown folder.
    EXPECT_FALSE(browser.makeFolder(QStringLiteral("../Escaped")));
    EXPECT_EQ(browser.error(), QStringLiteral("A folder name can’t contain “/”."));
    EXPECT_FALSE(QFileInfo::exists(path("Escaped")));
    EXPECT_EQ(browser.folder(), path("Films"));

    EXPECT_FALSE(browser.makeFolder(QStringLiteral("Old")));
    EXPECT_EQ(browser.error(), QStringLiteral("“Old” already exists here."));

    // Success clears the error and moves into the new folder, which back one level lists beside
    // Old.
    EXPECT_TRUE(browser.makeFolder(QStringLiteral("New")));
    EXPECT_TRUE(browser.error().isEmpty());
    EXPECT_TRUE(QFileInfo(path("Films/New")).isDir());
    EXPECT_EQ(browser.folder(), path("Films/New"));
    browser.goUp();
    EXPECT_EQ(browser.subfolders(), (QStringList{"New", "Old"}));
}

TEST_F(FolderBrowserTest, NewFolderInAFolderThatRefusesIt)
{
    ASSERT_TRUE(QDir(root.path()).mkdir(QStringLiteral("locked")));
    // The folder is made readable and enterable only, then write access is restored before any
    // assertion so the temporary tree can still be removed.
    QFile::setPermissions(path("locked"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    browser.openAt(path("locked"));
    const bool made = browser.makeFolder(QStringLiteral("x"));
    QFile::setPermissions(path("locked"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Where the folder got made anyway, the process ignores permissions and the test is skipped.
    if (QFileInfo(path("locked/x")).isDir())
        GTEST_SKIP() << "running with rights that ignore folder permissions";
    EXPECT_FALSE(made);
    EXPECT_EQ(browser.error(), QStringLiteral("The folder “x” couldn’t be made here."));
    EXPECT_EQ(browser.folder(), path("locked"));
}

// Hidden folders are listed after the others, so a folder under
// ~/.local/share (the default cache) can be reached again from home.
TEST_F(FolderBrowserTest, HiddenFoldersAreListedAfterTheOthers)
{
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral(".local/share/Varmel")));
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral(".Config")));
    browser.openAt(path(".local/share/Varmel"));
    // Three steps up from .local/share/Varmel reach the root.
    browser.goUp();
    browser.goUp();
    browser.goUp();
    EXPECT_EQ(browser.folder(), root.path());
    // Hidden names come after all the others, with .Config before .local, and can still be entered
    // by name.
    EXPECT_EQ(browser.subfolders(), (QStringList{"Films", "films 10", "films 9", ".Config", ".local"}));
    browser.enter(QStringLiteral(".local"));
    browser.enter(QStringLiteral("share"));
    browser.enter(QStringLiteral("Varmel"));
    EXPECT_EQ(browser.folder(), path(".local/share/Varmel"));
}

TEST_F(FolderBrowserTest, TypedPathIsShownOrRefused)
{
    struct Case {
        const char *name;
        QString typed;
        QString shown;  // empty: refused, the folder shown before stays
    };
    // Typed text is trimmed and a trailing slash dropped, and ~ alone means home; a missing path,
    // a file, a relative path or nothing is refused with an error quoting the trimmed text.
    const Case cases[] = {
        {"absolute", path("Films/Old"), path("Films/Old")},
        {"blanks around", "  " + path("Films") + "/ ", path("Films")},
        {"home", QStringLiteral("~"), QDir::homePath()},
        {"missing", path("Films/Gone"), {}},
        {"a file", path("notes.txt"), {}},
        {"relative", QStringLiteral("Films"), {}},
        {"empty", QString(), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Reopened each round so that a refused path can be checked against the root.
        browser.openAt(root.path());
        EXPECT_EQ(browser.goTo(c.typed), !c.shown.isEmpty());
        if (c.shown.isEmpty()) {
            EXPECT_EQ(browser.folder(), root.path());
            EXPECT_EQ(browser.error(), QStringLiteral("There is no folder at “%1”.").arg(c.typed.trimmed()));
        } else {
            EXPECT_EQ(browser.folder(), QDir(c.shown).absolutePath());
            EXPECT_TRUE(browser.error().isEmpty());
        }
    }
}

// "Choose" never drops what is still typed: a new folder's name is made (or
// entered when it is there) and chosen, a typed path is gone to; what cannot
// be done keeps the chooser open with its reason.
TEST_F(FolderBrowserTest, ChooseTakesWhatIsStillTyped)
{
    struct Case {
        const char *name;
        QString typedPath;
        QString pendingName;
        QString chosen;  // empty: nothing chosen
        QString error;
    };
    // A typed path is followed first and the name made in the folder it leads to: films 9 plus
    // Made gives films 9/Made. A blank name is ignored and the shown folder chosen, and an
    // existing name is entered rather than refused. A refused name or missing path returns an
    // empty URL with the error.
    const Case cases[] = {
        {"nothing typed", {}, {}, path("Films"), {}},
        {"blank name", {}, QStringLiteral("  "), path("Films"), {}},
        {"new name", {}, QStringLiteral("New"), path("Films/New"), {}},
        {"existing folder", {}, QStringLiteral("Old"), path("Films/Old"), {}},
        {"refused name", {}, QStringLiteral("../Out"), {}, "A folder name can’t contain “/”."},
        {"shown path", path("Films"), {}, path("Films"), {}},
        {"other path", path("films 9"), {}, path("films 9"), {}},
        {"path and name", path("films 9"), QStringLiteral("Made"), path("films 9/Made"), {}},
        {"missing path", path("Gone"), QStringLiteral("Made"), {}, "There is no folder at “" + path("Gone") + "”."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        browser.openAt(path("Films"));
        const QUrl chosen = browser.choose(c.typedPath, c.pendingName);
        EXPECT_EQ(chosen, c.chosen.isEmpty() ? QUrl() : QUrl::fromLocalFile(c.chosen));
        EXPECT_EQ(browser.error(), c.error);
        if (!c.chosen.isEmpty()) {
            EXPECT_TRUE(QFileInfo(c.chosen).isDir());
        }
    }
    // Confirms that neither refused case made a folder on the way.
    EXPECT_FALSE(QFileInfo::exists(path("Out")));
    EXPECT_FALSE(QFileInfo::exists(path("Gone")));
}

// FolderDialog is the desktop's own chooser only through a platform theme
// that has one; Qt's fallback cannot make a folder.
TEST(DesktopFolderChooser, FollowsThePlatformTheme)
{
    struct Case {
        const char *name;
        QStringList environment;
        QStringList installed;
        bool desktop;
    };
    // GNOME-style desktops, including ubuntu:GNOME and XFCE, need the gtk3 plugin, and KDE with
    // only gtk3 is refused. With no desktop variable nothing counts, whatever is installed. A
    // named QT_QPA_PLATFORMTHEME is taken as is and only if installed, overriding the desktop, and
    // FLATPAK_ID uses the portal.
    const Case cases[] = {
        {"nothing installed", {"XDG_CURRENT_DESKTOP=GNOME"}, {}, false},
        {"GNOME with the GTK theme", {"XDG_CURRENT_DESKTOP=GNOME"}, {"gtk3"}, true},
        {"ubuntu:GNOME", {"XDG_CURRENT_DESKTOP=ubuntu:GNOME"}, {"gtk3"}, true},
        {"XFCE", {"XDG_CURRENT_DESKTOP=XFCE"}, {"gtk3"}, true},
        {"KDE without its plugin", {"XDG_CURRENT_DESKTOP=KDE"}, {"gtk3"}, false},
        {"no desktop", {}, {"gtk3", "xdgdesktopportal"}, false},
        {"portal named", {"QT_QPA_PLATFORMTHEME=xdgdesktopportal"}, {"xdgdesktopportal"}, true},
        {"portal named, not installed", {"QT_QPA_PLATFORMTHEME=xdgdesktopportal"}, {"gtk3"}, false},
        {"a theme without choosers named", {"QT_QPA_PLATFORMTHEME=qt5ct", "XDG_CURRENT_DESKTOP=GNOME"},
         {"qt5ct", "gtk3"}, false},
        {"flatpak", {"FLATPAK_ID=org.example.Varmel"}, {"xdgdesktopportal"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A default QProcessEnvironment is empty, so only the case's variables are seen.
        QProcessEnvironment environment;
        for (const QString &pair : c.environment)
            environment.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
        EXPECT_EQ(desktopFolderChooser(environment, c.installed), c.desktop);
    }
}

} // namespace
