/*
 * Tests the MimeApps helpers that find which desktop entry handles a MIME type. parse reads one
 * association or cache file into defaults, added and removed lists, and associationPaths lists the
 * files to read in precedence order. candidates merges parsed files in that order, and
 * desktopEntryPath maps an entry id to an existing file through an injected exists check.
 * defaultHandler joins these against the XDG environment. The pure functions get plain strings;
 * the last test builds a temporary XDG tree.
 */
#include "shell/mime_apps.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace varmel;
using namespace varmel::MimeApps;

namespace {

// A URL scheme's handler is looked up under the pseudo type x-scheme-handler/<scheme>.
const QString kMagnet = QStringLiteral("x-scheme-handler/magnet");

// Creates missing parent folders; a failed open ends only this helper, not the test.
void writeFile(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

} // namespace

TEST(MimeAppsTest, ReadsTheThreeGroupsAndTheCache)
{
    // Keys and values are trimmed, and empty list items and lines without '=' are dropped. Groups
    // other than the known ones are ignored, and CRLF endings are accepted. [MIME Cache] entries
    // land in added, after the file's own additions. Empty text gives empty maps.
    const AssociationFile file = parse(QStringLiteral("# a comment\n"
                                                      "[Default Applications]\n"
                                                      "x-scheme-handler/magnet = transmission-gtk.desktop;;qbittorrent.desktop;\n"
                                                      "not a pair\n"
                                                      "[Other Group]\n"
                                                      "x-scheme-handler/magnet=ignored.desktop\n"
                                                      "[Added Associations]\n"
                                                      "application/x-bittorrent=deluge.desktop\n"
                                                      "[Removed Associations]\r\n"
                                                      "x-scheme-handler/magnet=ktorrent.desktop;\r\n"
                                                      "[MIME Cache]\n"
                                                      "x-scheme-handler/magnet=fragments.desktop;\n"));
    EXPECT_EQ(file.defaults.value(kMagnet),
              (QStringList{"transmission-gtk.desktop", "qbittorrent.desktop"}));
    EXPECT_EQ(file.added.value(QStringLiteral("application/x-bittorrent")), QStringList{"deluge.desktop"});
    EXPECT_EQ(file.added.value(kMagnet), QStringList{"fragments.desktop"});
    EXPECT_EQ(file.removed.value(kMagnet), QStringList{"ktorrent.desktop"});
    EXPECT_TRUE(parse(QString()).defaults.isEmpty());
}

TEST(MimeAppsTest, CandidatesInPreferenceOrder)
{
    struct Case {
        const char *name;
        // Files are listed in precedence order, so earlier files override later ones.
        QList<const char *> files; // in precedence order, highest first
        QStringList expected;
    };
    // Defaults from every file come first in file order, then added entries and cache lists. A
    // removal drops an entry from the added and cache lists of lower files only. Each id keeps its
    // first place. Example, fourth row: kept.desktop stays first as a default though removed,
    // gone.desktop leaves both lower lists, giving kept, other, cached.
    const QList<Case> cases = {
        {"nothing", {}, {}},
        {"user default before system default",
         {"[Default Applications]\nx-scheme-handler/magnet=user.desktop\n",
          "[Default Applications]\nx-scheme-handler/magnet=system.desktop\n"},
         {"user.desktop", "system.desktop"}},
        {"every default before any added association",
         {"[Added Associations]\nx-scheme-handler/magnet=added.desktop\n",
          "[Default Applications]\nx-scheme-handler/magnet=low-default.desktop\n"},
         {"low-default.desktop", "added.desktop"}},
        {"a removal hides lower added entries and the cache, not defaults",
         {"[Removed Associations]\nx-scheme-handler/magnet=gone.desktop;kept.desktop\n",
          "[Default Applications]\nx-scheme-handler/magnet=kept.desktop\n"
          "[Added Associations]\nx-scheme-handler/magnet=gone.desktop;other.desktop\n",
          "[MIME Cache]\nx-scheme-handler/magnet=gone.desktop;cached.desktop\n"},
         {"kept.desktop", "other.desktop", "cached.desktop"}},
        {"a removal does not hide what a higher file adds",
         {"[Added Associations]\nx-scheme-handler/magnet=mine.desktop\n",
          "[Removed Associations]\nx-scheme-handler/magnet=mine.desktop\n"},
         {"mine.desktop"}},
        {"each entry once",
         {"[Default Applications]\nx-scheme-handler/magnet=a.desktop;b.desktop\n",
          "[Added Associations]\nx-scheme-handler/magnet=b.desktop;a.desktop;c.desktop\n"},
         {"a.desktop", "b.desktop", "c.desktop"}},
        {"other types do not count",
         {"[Default Applications]\napplication/x-bittorrent=torrent.desktop\n"},
         {}},
    };
    for (const Case &c : cases) {
        QList<AssociationFile> files;
        for (const char *text : c.files)
            files.append(parse(QString::fromUtf8(text)));
        EXPECT_EQ(candidates(kMagnet, files), c.expected) << c.name;
    }
}

TEST(MimeAppsTest, AssociationFilesInPrecedenceOrder)
{
    // For each config folder, then each data folder's applications subfolder, the lower-cased
    // desktop's list precedes mimeapps.list; GNOME gives gnome-mimeapps.list. All mimeinfo.cache
    // files come after every list, data home first.
    Folders folders;
    folders.configHome = QStringLiteral("/h/.config");
    folders.configDirs = {QStringLiteral("/etc/xdg")};
    folders.dataHome = QStringLiteral("/h/.local/share");
    folders.dataDirs = {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};
    folders.desktops = {QStringLiteral("GNOME")};
    EXPECT_EQ(associationPaths(folders), (QStringList{
                                             "/h/.config/gnome-mimeapps.list",
                                             "/h/.config/mimeapps.list",
                                             "/etc/xdg/gnome-mimeapps.list",
                                             "/etc/xdg/mimeapps.list",
                                             "/h/.local/share/applications/gnome-mimeapps.list",
                                             "/h/.local/share/applications/mimeapps.list",
                                             "/usr/local/share/applications/gnome-mimeapps.list",
                                             "/usr/local/share/applications/mimeapps.list",
                                             "/usr/share/applications/gnome-mimeapps.list",
                                             "/usr/share/applications/mimeapps.list",
                                             "/h/.local/share/applications/mimeinfo.cache",
                                             "/usr/local/share/applications/mimeinfo.cache",
                                             "/usr/share/applications/mimeinfo.cache",
                                         }));
}

TEST(MimeAppsTest, DesktopEntryIdsAndTheirFiles)
{
    // exists cleans each path first, so an id containing ".." is judged by the file it really
    // reaches.
    const QSet<QString> present = {QStringLiteral("/usr/share/applications/kde/ktorrent.desktop"),
                                   QStringLiteral("/usr/share/applications/transmission-gtk.desktop"),
                                   QStringLiteral("/home/u/.local/share/applications/transmission-gtk.desktop"),
                                   QStringLiteral("/usr/share/evil.desktop"), QStringLiteral("/usr/evil.desktop")};
    // As the file system sees a path: "a/../b" is b.
    const auto exists = [&](const QString &path) { return present.contains(QDir::cleanPath(path)); };
    const QStringList data = {QStringLiteral("/home/u/.local/share"), QStringLiteral("/usr/share")};
    struct Case {
        const char *id;
        const char *path;
    };
    // Data folders are searched in order, so the home copy of transmission-gtk wins. Dashes may
    // stand for subfolders: kde-ktorrent.desktop finds kde/ktorrent.desktop. Ids with "..", ".",
    // an empty segment, a leading dot, no .desktop suffix, or nothing at all give an empty path,
    // even where the file climbed to exists.
    const QList<Case> cases = {
        {"transmission-gtk.desktop", "/home/u/.local/share/applications/transmission-gtk.desktop"},
        {"kde-ktorrent.desktop", "/usr/share/applications/kde/ktorrent.desktop"},
        {"missing.desktop", ""},
        {"../applications/transmission-gtk.desktop", ""},
        // Dashes that would climb out of the applications folder.
        {"x-..-evil.desktop", ""},
        {"x-..-..-evil.desktop", ""},
        {"..-evil.desktop", ""},
        {"kde-.-ktorrent.desktop", ""},
        {"kde--ktorrent.desktop", ""},
        {".hidden.desktop", ""},
        {"transmission-gtk", ""},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(desktopEntryPath(QString::fromUtf8(c.id), data, exists), QString::fromUtf8(c.path)) << c.id;
}

TEST(MimeAppsTest, TheDefaultIsTheFirstInstalledEntryThatIsNotOurs)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // The four XDG variables aim the lookup at this tree, and XDG_CURRENT_DESKTOP is unset so only
    // plain mimeapps.list files apply.
    const QString config = root.filePath("config"), configDirs = root.filePath("etc");
    const QString data = root.filePath("data"), dataDirs = root.filePath("share");
    ::setenv("XDG_CONFIG_HOME", config.toUtf8().constData(), 1);
    ::setenv("XDG_CONFIG_DIRS", configDirs.toUtf8().constData(), 1);
    ::setenv("XDG_DATA_HOME", data.toUtf8().constData(), 1);
    ::setenv("XDG_DATA_DIRS", dataDirs.toUtf8().constData(), 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");

    // The user made this program the default; an uninstalled client is
    // listed by the system; an installed one only declares the type.
    writeFile(config + "/mimeapps.list", "[Default Applications]\nx-scheme-handler/magnet=varmel.desktop\n");
    // The system default names an entry with no .desktop file anywhere.
    writeFile(configDirs + "/mimeapps.list",
              "[Default Applications]\nx-scheme-handler/magnet=uninstalled.desktop\n");
    writeFile(dataDirs + "/applications/mimeinfo.cache",
              "[MIME Cache]\nx-scheme-handler/magnet=varmel.desktop;transmission-gtk.desktop;\n");
    writeFile(dataDirs + "/applications/transmission-gtk.desktop", "[Desktop Entry]\n");
    writeFile(data + "/applications/varmel.desktop", "[Desktop Entry]\n");

    // The candidates are varmel.desktop (user default), uninstalled.desktop (system default) and
    // transmission-gtk.desktop (cache). The first is the id passed for exclusion and the second
    // has no file, so the third is returned. No file lists the bittorrent type, so it gets an
    // empty string.
    EXPECT_EQ(defaultHandler(kMagnet, QStringLiteral("varmel.desktop")), QStringLiteral("transmission-gtk.desktop"));
    EXPECT_EQ(defaultHandler(QStringLiteral("application/x-bittorrent"), QStringLiteral("varmel.desktop")), QString());

    // Only this program: nothing to hand the link to.
    QFile::remove(dataDirs + "/applications/transmission-gtk.desktop");
    // With the client's file gone, only the excluded and the uninstalled entries remain, so the
    // result is empty.
    EXPECT_EQ(defaultHandler(kMagnet, QStringLiteral("varmel.desktop")), QString());
}
