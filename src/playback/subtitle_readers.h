#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <optional>

namespace varmel {

// One timed text of a subtitle file.
struct SubtitleCue
{
    double start = 0; // seconds, first moment shown
    double end = 0;   // seconds, last moment shown (inclusive)
    QString text;     // lines joined by a line feed, markup removed, never empty

    friend bool operator==(const SubtitleCue &, const SubtitleCue &) = default;
};

// Subtitle files to cues. Pure and thread-safe; every input gives the cues
// that read, never a failure, in time linear in the input.
namespace SubtitleReaders {

// A cue's text is cut to this many characters (ShownText::cut): a real cue
// is two or three short lines, and a label lays out a run without spaces in
// time that grows with its length.
inline constexpr qsizetype kMaxCueChars = 500;

// "[h:]m:s" with "," or "." before the fraction; pieces are read as C-locale
// decimals and not limited ("75:00" is 4500 s). Nothing for any other form.
std::optional<double> parseTime(QStringView text);

// SubRip and WebVTT: blocks separated by an empty line, each with one timing
// line; cue settings after the end time and tags are dropped, texts cut to
// kMaxCueChars. File order.
QList<SubtitleCue> parseSubRip(QStringView text);

// ASS/SSA "Dialogue:" lines with the columns of the last "Format:" line that
// names Start, End and Text; override blocks removed, texts cut to
// kMaxCueChars. Sorted by start.
QList<SubtitleCue> parseASS(QStringView text);

// UTF-8, or ISO Latin-1 when the bytes are not valid UTF-8.
QString decode(const QByteArray &bytes);

// Whether a file at this address is read as ASS/SSA (by its extension).
bool isASS(const QUrl &url);

// Reads decoded text with the reader its address calls for.
QList<SubtitleCue> parseFile(const QUrl &url, QStringView text);

} // namespace SubtitleReaders

} // namespace varmel
