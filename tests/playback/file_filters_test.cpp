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

TEST(FileFiltersTest, ACaseSensitiveFolderListingShowsEveryCase)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char *name : {"FILM.TORRENT", "film.torrent", "Film.Torrent", "film.torrent.part", "FILM.SRT",
                             "film.srt", "film.vtt", "film.ass"}) {
        QFile file(dir.filePath(QString::fromUtf8(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The way the dialogs' folder model lists a folder: case-sensitive globs.
    const auto listed = [&](const QString &filter) {
        QDir folder(dir.path());
        folder.setNameFilters(patternsOf(filter));
        folder.setFilter(QDir::Files | QDir::CaseSensitive);
        folder.setSorting(QDir::Name);
        return folder.entryList();
    };
    EXPECT_EQ(listed(FileFilters::anyCase("Torrent files", {"torrent"})),
              (QStringList{"FILM.TORRENT", "Film.Torrent", "film.torrent"}));
    EXPECT_EQ(listed(FileFilters::anyCase("Subtitles", {"srt", "vtt"})),
              (QStringList{"FILM.SRT", "film.srt", "film.vtt"}));
}
