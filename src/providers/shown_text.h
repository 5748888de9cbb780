#pragma once

#include <QString>

namespace varmel::ShownText {

// No label shows more than a few lines of a title or a line of catalogue
// data, yet laying out text costs time in its whole length, and a label that
// wraps a long run without spaces costs more for each line it makes. Texts
// from outside (catalogue, indexes and their errors, the history file, file
// names, subtitle cues) are cut to this many characters, or a bound of their
// own, before any label gets them. This is the program's one text cutter.
inline constexpr qsizetype kMaxChars = 1000;
// A summary shows up to a dozen lines.
inline constexpr qsizetype kMaxSummaryChars = 4000;

// `text` unchanged when it is no longer than `limit`, else its first
// characters up to a whole grapheme followed by "…".
QString cut(const QString &text, qsizetype limit = kMaxChars);

} // namespace varmel::ShownText
