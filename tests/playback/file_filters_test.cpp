/*
 * Tests FileFilters, which builds dialog filters of the form "label (patterns)". anyCase turns
 * each letter of an extension into a two-case bracket class and leaves digits bare; plain keeps
 * the extensions as written. nameFilter gives plain until setDesktopChoosers(true) is called, and
 * then gives anyCase. The last test lists real files through QDir with case-sensitive globs,
 * showing that the bracket patterns match every case of an extension and nothing more.
 */
#include "playback/file_filters.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace varmel;

namespace {

// The patterns between the parentheses of a filter, as a dialog reads them.
QStringList patternsOf(const QString &filter)
{
    // The capture runs from the first "(" to the final ")". For "Subtitles (*.srt *.vtt)" it
    // yields "*.srt *.vtt", which splits into two patterns; "Nothing ()" yields an empty list
    // because empty parts are skipped.
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("\\((.*)\\)$")).match(filter);
    return match.captured(1).split(u' ', Qt::SkipEmptyParts);
}

} // namespace

TEST(FileFiltersTest, EveryLetterInBothCases)
{
    struct Case {
        const char *label;
        QStringList extensions;
        const char *filter;
    };
    // Extensions given in upper case, such as "MP4", still produce [mM][pP]4, so the input's case
    // does not matter; an empty list gives "()".
    const QList<Case> cases = {
        {"Torrent files", {"torrent"}, "Torrent files (*.[tT][oO][rR][rR][eE][nN][tT])"},
        {"Subtitles", {"srt", "vtt"}, "Subtitles (*.[sS][rR][tT] *.[vV][tT][tT])"},
        {"Videos", {"MP4", "m2ts"}, "Videos (*.[mM][pP]4 *.[mM]2[tT][sS])"},
        {"Nothing", {}, "Nothing ()"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FileFilters::anyCase(QString::fromUtf8(c.label), c.extensions), QString::fromUtf8(c.filter))
            << c.label;
}

// Qt's own dialog shows the patterns as a user writes them (its listing
// takes them in any case); the desktop's choosers show only the label.
TEST(FileFiltersTest, PlainPatternsForQtsOwnDialogAnyCaseForTheDesktops)
{
    struct Case {
        const char *label;
        QStringList extensions;
        const char *filter;
    };
    const QList<Case> cases = {
        {"Torrent files", {"torrent"}, "Torrent files (*.torrent)"},
        {"Subtitles", {"srt", "vtt"}, "Subtitles (*.srt *.vtt)"},
        {"Nothing", {}, "Nothing ()"},
    };
    for (const Case &c : cases) {
        const QString label = QString::fromUtf8(c.label);
        EXPECT_EQ(FileFilters::plain(label, c.extensions), QString::fromUtf8(c.filter)) << c.label;
        EXPECT_EQ(FileFilters::nameFilter(label, c.extensions), QString::fromUtf8(c.filter)) << c.label;
        // setDesktopChoosers is a process-wide switch, so it is turned back off inside the loop,
        // leaving later rows and tests to start from the plain form.
        FileFilters::setDesktopChoosers(true);
        EXPECT_EQ(FileFilters::nameFilter(label, c.extensions), FileFilters::anyCase(label, c.extensions)) << c.label;
        FileFilters::setDesktopChoosers(false);
    }
}

TEST(FileFiltersTest, ACaseSensitiveFolderListingShowsEveryCase)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The ".part" and ".ass" files must stay out of every listing: a glob matches the whole name,
    // so "*.torrent" cannot match "film.torrent.part".
    for (const char *name : {"FILM.TORRENT", "film.torrent", "Film.Torrent", "film.torrent.part", "FILM.SRT",
                             "film.srt", "film.vtt", "film.ass"}) {
        QFile file(dir.filePath(QString::fromUtf8(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The way the dialogs' folder model lists a folder: case-sensitive globs.
    const auto listed = [&](const QString &filter) {
        QDir folder(dir.path());
        folder.setNameFilters(patternsOf(filter));
        // QDir::CaseSensitive makes the globs respect case, so only the bracket classes can catch
        // "FILM.TORRENT" or "Film.Torrent".
        folder.setFilter(QDir::Files | QDir::CaseSensitive);
        folder.setSorting(QDir::Name);
        return folder.entryList();
    };
    EXPECT_EQ(listed(FileFilters::anyCase("Torrent files", {"torrent"})),
              (QStringList{"FILM.TORRENT", "Film.Torrent", "film.torrent"}));
    EXPECT_EQ(listed(FileFilters::anyCase("Subtitles", {"srt", "vtt"})),
              (QStringList{"FILM.SRT", "film.srt", "film.vtt"}));
}
