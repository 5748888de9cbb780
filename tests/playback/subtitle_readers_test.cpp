/*
 * Tests the subtitle readers as functions from text to cues. parseTime reads clock forms,
 * parseSubRip reads SubRip and WebVTT, and parseASS reads ASS and SSA events. Also tested are
 * isASS, which checks the URL extension, decode for raw bytes, and parseFile, which picks a reader
 * by URL. Small helpers turn UTF-8 literals into QStrings and compare cue lists field by field,
 * with a tolerance on times. Later tests feed very large, hostile and locale-dependent input, and
 * the last two call localedef and ffmpeg as external tools.
 */
#include "playback/subtitle_readers.h"

#include "providers/shown_text.h"
#include "support/processes.h"
#include "support/required_tools.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

using namespace varmel;
using SubtitleReaders::parseASS;
using SubtitleReaders::parseSubRip;
using SubtitleReaders::parseTime;

namespace {

QList<SubtitleCue> subRip(const char *text)
{
    return parseSubRip(QString::fromUtf8(text));
}

QList<SubtitleCue> ass(const char *text)
{
    return parseASS(QString::fromUtf8(text));
}

SubtitleCue cue(double start, double end, const char *text)
{
    return {start, end, QString::fromUtf8(text)};
}

// Times are compared within a tolerance because they come from decimal text; text must match
// exactly. The size check is an ASSERT, so a length mismatch stops before indexing past the
// shorter list.
void expectSameCues(const QList<SubtitleCue> &actual, const QList<SubtitleCue> &expected, double tolerance = 1e-9)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (qsizetype i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(actual[i].start, expected[i].start, tolerance);
        EXPECT_NEAR(actual[i].end, expected[i].end, tolerance);
        EXPECT_EQ(actual[i].text, expected[i].text);
    }
}

// The Format line has ten fields, so a Dialogue line after it needs nine commas before its text,
// and commas inside the text stay part of it.
const char kAssHeader[] = "[Script Info]\n"
                          "ScriptType: v4.00+\n\n"
                          "[V4+ Styles]\n"
                          "Format: Name, Fontname, Fontsize, PrimaryColour\n"
                          "Style: Default,Arial,20,&H00FFFFFF\n\n"
                          "[Events]\n"
                          "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

} // namespace

struct TimeCase
{
    const char *text;
    // nullopt marks text that parseTime must reject.
    std::optional<double> seconds;
};

class ParseTimeTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(ParseTimeTest, ReadsTheForms)
{
    const TimeCase &c = GetParam();
    const std::optional<double> got = parseTime(QString::fromUtf8(c.text));
    // Presence is asserted first, so a wrongly accepted or wrongly rejected form is reported
    // before any dereference.
    ASSERT_EQ(got.has_value(), c.seconds.has_value()) << c.text;
    if (got) {
        EXPECT_DOUBLE_EQ(*got, *c.seconds) << c.text;
    }
}

// Worked values: 01:02:03,5 is 1×3600 + 2×60 + 3.5 = 3723.5. Two pieces read as minutes and
// seconds, so 1:02 is 62. A comma or a dot marks the fraction, an exponent is allowed (0:1e1 is
// 10), and 1.:.5 is 1×60 + 0.5 = 60.5. One piece, four pieces, letters, hex, infinities, trailing
// words and empty input are refused.
INSTANTIATE_TEST_SUITE_P(Forms, ParseTimeTest, ::testing::Values(
    TimeCase{"1:02", 62.0},
    TimeCase{"01:02:03,5", 3723.5},
    TimeCase{" \t00:01.000  ", 1.0},
    TimeCase{"00:00:01,000", 1.0},
    TimeCase{"1::02", 62.0},            // two colons count as one
    TimeCase{"75:00", 4500.0},          // not limited
    TimeCase{"-1:00", -60.0},
    TimeCase{"+1:00", 60.0},
    TimeCase{"0:1e1", 10.0},
    TimeCase{"1.:.5", 60.5},
    TimeCase{"12", std::nullopt},
    TimeCase{"1:2:3:4", std::nullopt},
    TimeCase{"a:b", std::nullopt},
    TimeCase{"1: 02", std::nullopt},    // a blank after a colon
    TimeCase{"1:02 ms", std::nullopt},
    TimeCase{"inf:00", std::nullopt},
    TimeCase{"nan:00", std::nullopt},
    TimeCase{"0x1:00", std::nullopt},
    TimeCase{"1e999:00", std::nullopt}, // would be infinite
    TimeCase{"1:0e", std::nullopt},
    TimeCase{"", std::nullopt},
    TimeCase{":", std::nullopt},
    TimeCase{"\xd9\xa1:02", std::nullopt} // Arabic-Indic digit one
));

TEST(SubRipTest, OneCue)
{
    expectSameCues(subRip("1\n00:00:01,000 --> 00:00:02,000\nHello\n\n"), {cue(1, 2, "Hello")});
}

// A CR LF file with a leading U+FEFF must give the same cues as its LF form; a cue's two text
// lines join with a single line feed.
TEST(SubRipTest, CrlfAndByteOrderMarkReadLikeLf)
{
    const char lf[] = "1\n00:00:01,000 --> 00:00:02,500\nFirst line\nsecond\n\n2\n00:00:03,000 --> 00:00:04,000\nNext\n";
    QString crlf = QString::fromUtf8(lf).replace(QLatin1String("\n"), QLatin1String("\r\n"));
    crlf.prepend(QChar(0xFEFF));
    const QList<SubtitleCue> expected = {cue(1, 2.5, "First line\nsecond"), cue(3, 4, "Next")};
    expectSameCues(subRip(lf), expected);
    expectSameCues(parseSubRip(crlf), expected);
}

TEST(SubRipTest, WebVttHeaderIdentifierAndSettings)
{
    const char vtt[] = "WEBVTT - a title\n\n"
                       "NOTE a comment\n\n"
                       "STYLE\n::cue { color: red }\n\n"
                       "intro\n00:01.000 --> 00:04.000 line:0 position:20%\n<v Roger>Hello <c.yellow>there</c>\n\n"
                       "00:05.000 --> 00:06.000\talign:start\n<00:05.500>Timed\n";
    // The header, NOTE and STYLE blocks give no cue. The identifier line intro and the settings
    // after the end time are passed over, and voice, class and timestamp tags are removed from the
    // text.
    expectSameCues(subRip(vtt), {cue(1, 4, "Hello there"), cue(5, 6, "Timed")});
}

TEST(SubRipTest, MarkupAndBlocksThatDoNotRead)
{
    const char srt[] = "1\n00:00:01,000 --> 00:00:02,000\n<i>Hi</i>\n\n"
                       "2\n00:00:02,000 --> 00:00:03,000\n<b></b>\n\n"             // nothing left: skipped
                       "3\n00:00:03,000 --> 00:00:04,000 --> 00:00:05,000\nTwo arrows\n\n"
                       "4\n00:00:00:05,000 --> 00:00:06,000\nFour pieces\n\n"
                       "5\n00:00:07,000 --> soon\nBad end\n\n"
                       "6\n00:00:08,000 --> 00:00:09,000\n<>kept 1 < 2\n\n"       // "<>" is not a tag
                       "7\n00:00:10,000 --> 00:00:11,000\nA --> B\n\n"             // a later arrow is text
                       "stray text\n\n"
                       "8\n00:00:01,500 --> 00:00:01,700\nOut of order\n\n\n"
                       "9\n00:00:12,000 --> 00:00:13,000\nAfter three line feeds\n";
    // Survivors are cues 1, 6, 7, 8 and 9. Cue 2 is empty once its markup is gone, cue 3 has two
    // arrows, cue 4 a four-piece time and cue 5 an unreadable end; the stray block has no time
    // line. Cue 8 stays in file order though it starts earlier, and three line feeds in a row
    // still end just one block.
    expectSameCues(subRip(srt), {cue(1, 2, "Hi"), cue(8, 9, "<>kept 1 < 2"), cue(10, 11, "A --> B"),
                                 cue(1.5, 1.7, "Out of order"), cue(12, 13, "After three line feeds")});
}

TEST(AssTest, StandardEventsWithOverrideBlocks)
{
    QByteArray file(kAssHeader);
    file += "Comment: 0,0:00:00.00,0:00:09.00,Default,,0,0,0,,Not shown\n";
    file += "Dialogue: 0,0:00:01.00,0:00:03.50,Default,,0,0,0,,Hello, {\\i1}world\\Nagain\n";
    file += "Dialogue: 0,0:00:04.00,0:00:05.00,Default,,0,0,0,,{\\pos(10,10)\\b1}\\n{}small n{\\b0}\n";
    file += "Dialogue: 0,0:00:06.00,0:00:07.00,Default,,0,0,0,,{\\an8}\n"; // nothing left: skipped
    file += "Dialogue: 0,0:00:07.00,0:00:08.00,Default\n";                   // too few fields
    // Brace override blocks are dropped, \N becomes a line feed while \n vanishes, and an empty {}
    // goes too. The Comment line, an event left empty and a line with too few fields give no cue.
    // The comma in "Hello, world" survives because Text is the last field.
    expectSameCues(parseASS(QString::fromUtf8(file)),
                   {cue(1, 3.5, "Hello, world\nagain"), cue(4, 5, "small n")});
}

TEST(AssTest, FormatLineReindexesColumns)
{
    const char file[] = "[V4+ Styles]\n"
                        "Format: Name, Fontname\n"   // no Start/End/Text: positions stay
                        "[Events]\n"
                        "Format: Start, End, Text\n"
                        "Dialogue: 0:00:01.00,0:00:02.00,A, B\n";
    // The Styles section's Format line has no Start, End or Text and leaves the column positions
    // unchanged; the Events one sets them, and the comma in "A, B" stays as text.
    expectSameCues(ass(file), {cue(1, 2, "A, B")});

    const char textFirst[] = "Format: Text, Start, End\nDialogue: Hello,0:00:01.00,0:00:02.00\n";
    // A Format line that puts Text before Start and End yields no cues.
    EXPECT_TRUE(ass(textFirst).isEmpty());

    const char crlf[] = "Format:  START ,,End,text\r\nDialogue: 0:00:01.00,0:00:02.00,x\r\n";
    // Names match regardless of case and padding, and the empty name between the two commas takes
    // no position, so Start, End and Text are the three fields of the Dialogue line.
    expectSameCues(ass(crlf), {cue(1, 2, "x")});
}

TEST(AssTest, SortedByStartKeepingFileOrderForEqualStarts)
{
    QByteArray file(kAssHeader);
    file += "Dialogue: 0,0:00:05.00,0:00:06.00,Default,,0,0,0,,late\n";
    file += "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,first\n";
    file += "Dialogue: 0,0:00:01.00,0:00:03.00,Default,,0,0,0,,second\n";
    // Sorted by start and stable for equal starts: first and second keep their file order even
    // though second ends later.
    expectSameCues(parseASS(QString::fromUtf8(file)), {cue(1, 2, "first"), cue(1, 3, "second"), cue(5, 6, "late")});
}

TEST(SubtitleReadersTest, ParserChosenByExtension)
{
    // Only the last path suffix counts, in any case and ignoring a query; a file named ass with no
    // dot, .sub and .txt are not ASS.
    const auto isASS = [](const char *url) { return SubtitleReaders::isASS(QUrl(QString::fromUtf8(url))); };
    EXPECT_TRUE(isASS("file:///films/a.SSA"));
    EXPECT_TRUE(isASS("https://example.invalid/x/a.ass?token=1"));
    EXPECT_FALSE(isASS("file:///films/a.sub"));
    EXPECT_FALSE(isASS("file:///films/a.txt"));
    EXPECT_FALSE(isASS("file:///films/ass"));
}

TEST(SubtitleReadersTest, DecodesUtf8ElseLatin1)
{
    // Valid UTF-8 decodes as such. Otherwise every byte is read as Latin-1, so a trailing lone
    // \xc3 becomes Ã rather than a replacement character.
    EXPECT_EQ(SubtitleReaders::decode("Caf\xc3\xa9"), QStringLiteral("Caf\u00e9"));
    EXPECT_EQ(SubtitleReaders::decode("Caf\xe9 cr\xe8me"), QStringLiteral("Caf\u00e9 cr\u00e8me"));
    EXPECT_EQ(SubtitleReaders::decode("cut \xc3"), QStringLiteral("cut \u00c3"));
}

// A cue of a megabyte without a space, in each form, reaches the player cut
// to its bound; the cues around it are read as they stand.
TEST(SubtitleReadersTest, LongCuesAreCut)
{
    const QString run(1024 * 1024, QLatin1Char('W'));
    // The expected text is kMaxCueChars copies of W followed by an ellipsis, U+2026.
    const QString cut = QString(SubtitleReaders::kMaxCueChars, QLatin1Char('W')) + QChar(0x2026);
    const struct {
        const char *name;
        QString file;
        QUrl url;
    } cases[] = {
        {"SubRip", "1\n00:00:01,000 --> 00:00:02,000\n" + run + "\n\n2\n00:00:03,000 --> 00:00:04,000\nafter\n",
         QUrl("file:///films/a.srt")},
        {"WebVTT", "WEBVTT\n\n00:01.000 --> 00:02.000 line:0\n<i>" + run + "</i>\n\n00:03.000 --> 00:04.000\nafter\n",
         QUrl("file:///films/a.vtt")},
        {"ASS", "[Events]\nDialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\\i1}" + run
                    + "\nDialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,after\n",
         QUrl("file:///films/a.ass")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // parseFile picks the reader from each URL's extension. The markup is gone from the cut
        // text in every form, and the following cue is unaffected.
        expectSameCues(SubtitleReaders::parseFile(c.url, c.file), {SubtitleCue{1, 2, cut}, cue(3, 4, "after")});
    }
}

// Inputs built to make a naive reader quadratic or make it loop: they must
// come back (CTest's time limit stops a hang) with what reads.
TEST(SubtitleReadersTest, HostileInputEnds)
{
    const qsizetype size = 10 * 1024 * 1024;
    QString openers = QStringLiteral("00:00:01,000 --> 00:00:02,000\nx");
    openers.append(QString(size, QLatin1Char('<')));
    // Ten million '<' with no closing '>' must stay as text and be cut to the bound, matching
    // ShownText::cut on the same string.
    expectSameCues(parseSubRip(openers),
                   {{1, 2, ShownText::cut(QLatin1Char('x') + QString(size, QLatin1Char('<')),
                                          SubtitleReaders::kMaxCueChars)}});

    QString braces = QStringLiteral("Dialogue: 0,0:00:01.00,0:00:02.00,D,,0,0,0,,y");
    braces.append(QString(size, QLatin1Char('{')));
    // Braces that never close still leave one cue.
    EXPECT_EQ(parseASS(braces).size(), 1);

    QString arrows;
    while (arrows.size() < size)
        arrows.append(QStringLiteral("-->\n\n1:2 --> 1:3 x\n\n"));
    // Blocks alternate between a bare arrow and a time line with no text under it, so none of them
    // yields a cue.
    EXPECT_TRUE(parseSubRip(arrows).isEmpty());

    QByteArray junk(size, '\0');
    // A fixed-seed linear congruential generator fills 10 MiB with bytes that are the same on
    // every run; only termination is checked, and the parsed results are discarded.
    quint32 state = 12345;
    for (char &c : junk) {
        state = state * 1103515245u + 12345u;
        c = char(state >> 24);
    }
    const QString decoded = SubtitleReaders::decode(junk);
    parseSubRip(decoded);
    parseASS(decoded);

    // Half the size in commas puts Start, End and Text millions of fields in, while each of the
    // 1000 Dialogue lines has 21 commas, far too few, so nothing reads.
    QString commas = QStringLiteral("Format: ") + QString(size / 2, QLatin1Char(',')) + QStringLiteral("Start,End,Text\n");
    for (int i = 0; i < 1000; ++i)
        commas.append(QStringLiteral("Dialogue: ,,,,,,,,,,,,,,,,,,,,,\n"));
    EXPECT_TRUE(parseASS(commas).isEmpty());
}

// Times are read the same whatever the process's numeric locale; a German
// one writes 1,5 for one and a half.
TEST(SubtitleReadersTest, GermanNumericLocaleReadsTheSameTimes)
{
    QTemporaryDir locales;
    ASSERT_TRUE(locales.isValid());
    // Builds the de_DE locale into a temporary folder, and LOCPATH points the C library at it, so
    // the test does not rely on locales installed on the machine.
    const test::ToolRun made = test::runTool(QStringLiteral("localedef"),
                                             {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                                              QStringLiteral("UTF-8"), locales.filePath(QStringLiteral("de_DE.UTF-8"))});
    VARMEL_NEED(made.ok(), "localedef with the de_DE locale source (locales)");
    ::setenv("LOCPATH", QFile::encodeName(locales.path()).constData(), 1);
    const char srt[] = "1\n00:00:01,250 --> 00:00:02,500\nHallo\n";
    // Cues read under the C locale are the reference.
    const QList<SubtitleCue> before = subRip(srt);

    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Confirms the switch took effect: the C library now writes a comma as its decimal point.
    EXPECT_EQ(std::string(std::localeconv()->decimal_point), ",");
    const QList<SubtitleCue> german = subRip(srt);
    // A dot fraction must still be read while the German locale is active.
    const std::optional<double> time = parseTime(u"01:02:03.5");
    // Restored before any check, so the rest of the program runs in the C locale again.
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(QLocale::c());
    ::unsetenv("LOCPATH");

    expectSameCues(german, before);
    expectSameCues(german, {cue(1.25, 2.5, "Hallo")});
    EXPECT_EQ(time, 3723.5);
}

// The same cues written by ffmpeg as SubRip, WebVTT and ASS read the same.
TEST(SubtitleReadersTest, FfmpegConversionsGiveTheSameCues)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString srtPath = dir.filePath(QStringLiteral("in.srt"));
    QFile srt(srtPath);
    ASSERT_TRUE(srt.open(QIODevice::WriteOnly));
    srt.write("1\n00:00:01,000 --> 00:00:02,500\nFirst line\n\n"
              "2\n00:00:03,250 --> 00:00:05,000\n<i>Two</i> lines,\nwith a comma\n\n"
              "3\n01:02:03,040 --> 01:02:04,000\nAn hour in\n\n");
    srt.close();
    // 01:02:03,040 is 3600 + 120 + 3.04 = 3723.04 s.
    const QList<SubtitleCue> expected = {cue(1, 2.5, "First line"), cue(3.25, 5, "Two lines,\nwith a comma"),
                                         cue(3723.04, 3724, "An hour in")};

    for (const char *extension : {"srt", "vtt", "ass"}) {
        SCOPED_TRACE(extension);
        const QString out = dir.filePath(QStringLiteral("out.") + QLatin1String(extension));
        const test::ToolRun run = test::runTool(QStringLiteral("ffmpeg"),
                                                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                                 QStringLiteral("-i"), srtPath, out});
        ASSERT_TRUE(run.ok()) << run.err.constData();
        QFile converted(out);
        ASSERT_TRUE(converted.open(QIODevice::ReadOnly));
        const QUrl url = QUrl::fromLocalFile(out);
        // Every time here is a whole number of centiseconds, so 1e-6 only absorbs rounding in
        // reading the converted text.
        expectSameCues(SubtitleReaders::parseFile(url, SubtitleReaders::decode(converted.readAll())), expected, 1e-6);
    }
}
