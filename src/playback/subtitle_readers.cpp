/*
 * Turns subtitle text into timed cues. SubRip and WebVTT are split into blocks at blank lines and
 * each block is read by its timing line. ASS/SSA is read line by line, using the columns of the
 * latest usable Format line. Both readers share parseTime, which reads each colon-separated piece
 * through readDecimal, and both strip markup with removeDelimited before cutting the text. decode
 * and isASS choose the encoding and the reader for a file, and parseFile joins them.
 */
#include "playback/subtitle_readers.h"

#include "providers/shown_text.h"
#include "storage/fmt.h"

#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace varmel::SubtitleReaders {

namespace {

constexpr double kSecondsPerMinute = 60;
constexpr double kSecondsPerHour = 3600;

// Columns of the usual ten-column ASS events format.
constexpr qsizetype kDefaultAssStart = 1;
constexpr qsizetype kDefaultAssEnd = 2;
constexpr qsizetype kDefaultAssText = 9;

const QLatin1StringView kArrow("-->");
const QLatin1StringView kFormat("Format:");
const QLatin1StringView kDialogue("Dialogue:");

using Fmt::trimmedBlanks;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A whole piece as a C-locale decimal: optional sign, digits with an optional
// fraction (".5" and "1." read), optional exponent. No blanks, no "inf",
// "nan" or hexadecimal forms, nothing that overflows.
std::optional<double> readDecimal(QStringView piece)
{
    // Any non-ASCII character rejects the piece at once, so digits from other scripts never pass
    // as decimal digits.
    std::string ascii;
    ascii.reserve(size_t(piece.size()));
    for (QChar c : piece) {
        if (c.unicode() > 0x7f)
            return std::nullopt;
        ascii.push_back(char(c.unicode()));
    }
    size_t i = 0;
    const size_t n = ascii.size();
    bool negative = false;
    // The sign is consumed here and applied at the end because std::from_chars accepts no leading
    // plus; "-1.5" parses "1.5" and returns -1.5.
    if (i < n && (ascii[i] == '+' || ascii[i] == '-'))
        negative = ascii[i++] == '-';
    const size_t numberStart = i;
    size_t digits = 0;
    while (i < n && isDigit(ascii[i]))
        ++i, ++digits;
    if (i < n && ascii[i] == '.') {
        ++i;
        while (i < n && isDigit(ascii[i]))
            ++i, ++digits;
    }
    // A lone "." or a bare sign has no digits and is refused, while "5." and ".5" each count one
    // digit.
    if (digits == 0)
        return std::nullopt;
    if (i < n && (ascii[i] == 'e' || ascii[i] == 'E')) {
        ++i;
        if (i < n && (ascii[i] == '+' || ascii[i] == '-'))
            ++i;
        size_t exponentDigits = 0;
        while (i < n && isDigit(ascii[i]))
            ++i, ++exponentDigits;
        if (exponentDigits == 0)
            return std::nullopt;
    }
    // Anything left over, such as a trailing blank or a dangling "e" in "1e", rejects the whole
    // piece.
    if (i != n)
        return std::nullopt;
    double value = 0;
    const char *first = ascii.data() + numberStart;
    const auto [end, ec] = std::from_chars(first, ascii.data() + n, value);
    // This rejects what from_chars still cannot represent, such as "1e999".
    if (ec != std::errc() || end != ascii.data() + n || !std::isfinite(value))
        return std::nullopt;
    return negative ? -value : value;
}

// Removes every match of "<[^>]+>" (open == '<') or "\{[^}]*\}"; a hand-made
// scan because a backtracking engine takes quadratic time on a long run of
// unclosed openers.
QString removeDelimited(QStringView text, QChar open, QChar close, bool allowEmpty)
{
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        if (text[i] != open) {
            out.append(text[i++]);
            continue;
        }
        // Text from an opener to its own closer is dropped whole, so "a<i>b</i>" becomes "ab".
        const qsizetype closeAt = text.indexOf(close, i + 1);
        if (closeAt < 0) {
            // No closer after this opener, so none after any later one.
            out.append(text.sliced(i));
            break;
        }
        // With allowEmpty false, "<>" is kept: the opener is copied here and the closer is copied
        // on the next pass as plain text.
        if (closeAt == i + 1 && !allowEmpty) {
            out.append(text[i++]);
            continue;
        }
        i = closeAt + 1;
    }
    return out;
}

QString normalisedLineEnds(QStringView text)
{
    QString s = text.toString();
    s.replace(QLatin1StringView("\r\n"), QLatin1StringView("\n"));
    return s;
}

// The cue of one SubRip/WebVTT block, if it has a readable one.
std::optional<SubtitleCue> readBlock(QStringView block)
{
    // Lines before the first line holding the arrow, such as a SubRip cue number, are skipped.
    const QList<QStringView> lines = block.split(QLatin1Char('\n'));
    const auto timing = std::find_if(lines.begin(), lines.end(),
                                     [](QStringView line) { return line.contains(kArrow); });
    if (timing == lines.end())
        return std::nullopt;
    const qsizetype arrow = timing->indexOf(kArrow);
    if (timing->indexOf(kArrow, arrow + kArrow.size()) >= 0)
        return std::nullopt;
    const std::optional<double> start = parseTime(timing->first(arrow));
    if (!start)
        return std::nullopt;
    QStringView endText = trimmedBlanks(timing->sliced(arrow + kArrow.size()));
    // Cue settings ("line:0 position:20%") follow the end time.
    const auto setting = std::find_if(endText.begin(), endText.end(), [](QChar c) {
        return c == QLatin1Char(' ') || c == QLatin1Char('\t');
    });
    endText = endText.first(setting - endText.begin());
    const std::optional<double> end = parseTime(endText);
    if (!end)
        return std::nullopt;
    QString joined;
    for (auto line = timing + 1; line != lines.end(); ++line) {
        if (line != timing + 1)
            joined.append(QLatin1Char('\n'));
        joined.append(*line);
    }
    // Tags are stripped before trimming, so a block holding only "<i></i>" gives no cue.
    QString text = removeDelimited(joined, QLatin1Char('<'), QLatin1Char('>'), false).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    // Example: "1\n00:00:01,000 --> 00:00:02,500\nHi" gives start 1, end 2.5 and text "Hi".
    return SubtitleCue{*start, *end, ShownText::cut(text, kMaxCueChars)};
}

} // namespace

std::optional<double> parseTime(QStringView text)
{
    QString s = trimmedBlanks(text).toString();
    // A comma fraction becomes a dot, so "01:02,5" and "01:02.5" both give 1*60 + 2.5 = 62.5
    // seconds.
    s.replace(QLatin1Char(','), QLatin1Char('.'));
    const QList<QStringView> pieces = QStringView(s).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (pieces.size() < 2 || pieces.size() > 3)
        return std::nullopt;
    double values[3] = {};
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const std::optional<double> value = readDecimal(pieces[i]);
        if (!value)
            return std::nullopt;
        values[i] = *value;
    }
    const double seconds = pieces.size() == 2
                               ? values[0] * kSecondsPerMinute + values[1]
                               : values[0] * kSecondsPerHour + values[1] * kSecondsPerMinute + values[2];
    // Each piece is finite, but a huge hour value times 3600 can still overflow to infinity.
    if (!std::isfinite(seconds))
        return std::nullopt;
    return seconds;
}

QList<SubtitleCue> parseSubRip(QStringView input)
{
    QString s = normalisedLineEnds(input);
    // A byte order mark before a file that opens directly with its timing line would otherwise
    // make that first time unreadable.
    s.remove(QChar(0xFEFF));
    const QStringView text(s);
    const QLatin1StringView separator("\n\n");
    QList<SubtitleCue> cues;
    qsizetype from = 0;
    // Running once past the last separator reads the final block even without a trailing blank
    // line. For "A\n\nB" the blocks are "A" and "B", and then from is 6.
    while (from <= text.size()) {
        qsizetype to = text.indexOf(separator, from);
        if (to < 0)
            to = text.size();
        if (std::optional<SubtitleCue> cue = readBlock(text.sliced(from, to - from)))
            cues.append(std::move(*cue));
        from = to + separator.size();
    }
    return cues;
}

QList<SubtitleCue> parseASS(QStringView input)
{
    const QString s = normalisedLineEnds(input);
    qsizetype startAt = kDefaultAssStart;
    qsizetype endAt = kDefaultAssEnd;
    qsizetype textAt = kDefaultAssText;
    QList<SubtitleCue> cues;
    for (QStringView line : QStringView(s).split(QLatin1Char('\n'))) {
        // A Format line lacking any of Start, End or Text leaves the current columns alone. Names
        // are compared trimmed and lowercased.
        if (line.startsWith(kFormat)) {
            QStringList names;
            for (QStringView piece : line.sliced(kFormat.size()).split(QLatin1Char(','), Qt::SkipEmptyParts))
                names.append(trimmedBlanks(piece).toString().toLower());
            const qsizetype start = names.indexOf(QLatin1StringView("start"));
            const qsizetype end = names.indexOf(QLatin1StringView("end"));
            const qsizetype textColumn = names.indexOf(QLatin1StringView("text"));
            if (start >= 0 && end >= 0 && textColumn >= 0) {
                startAt = start;
                endAt = end;
                textAt = textColumn;
            }
            continue;
        }
        if (!line.startsWith(kDialogue))
            continue;
        // The text column takes the rest of the line, commas and all.
        const QStringView rest = line.sliced(kDialogue.size());
        QList<QStringView> fields;
        qsizetype pos = 0;
        // Only the first textAt commas split. With the default columns, "
        // 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,Hi, there" gives fields[1] "0:00:01.00" and
        // fields[9] "Hi, there".
        for (qsizetype split = 0; split < textAt; ++split) {
            const qsizetype comma = rest.indexOf(QLatin1Char(','), pos);
            if (comma < 0)
                break;
            fields.append(rest.sliced(pos, comma - pos));
            pos = comma + 1;
        }
        fields.append(rest.sliced(pos));
        // A line with too few commas is skipped, and so is one whose Start or End column lies
        // after Text.
        if (fields.size() < textAt + 1 || startAt >= fields.size() || endAt >= fields.size())
            continue;
        const std::optional<double> start = parseTime(fields[startAt]);
        const std::optional<double> end = parseTime(fields[endAt]);
        if (!start || !end)
            continue;
        // Override blocks such as "{\i1}" are removed, including an empty "{}".
        QString text = removeDelimited(fields[textAt], QLatin1Char('{'), QLatin1Char('}'), true);
        text.replace(QLatin1StringView("\\N"), QLatin1StringView("\n"));
        text.replace(QLatin1StringView("\\n"), QLatin1StringView("\n"));
        text = text.trimmed();
        if (text.isEmpty())
            continue;
        cues.append(SubtitleCue{*start, *end, ShownText::cut(text, kMaxCueChars)});
    }
    // Stable sorting keeps file order among cues with equal starts.
    std::stable_sort(cues.begin(), cues.end(),
                     [](const SubtitleCue &a, const SubtitleCue &b) { return a.start < b.start; });
    return cues;
}

QString decode(const QByteArray &bytes)
{
    // Stateless decoding flags any invalid or truncated sequence, and then every byte is reread as
    // one Latin-1 character.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        return QString::fromLatin1(bytes);
    return text;
}

bool isASS(const QUrl &url)
{
    const QString extension = QFileInfo(url.path()).suffix().toLower();
    return extension == QLatin1StringView("ass") || extension == QLatin1StringView("ssa");
}

QList<SubtitleCue> parseFile(const QUrl &url, QStringView text)
{
    return isASS(url) ? parseASS(text) : parseSubRip(text);
}

} // namespace varmel::SubtitleReaders
