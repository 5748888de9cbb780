/*
 * Turns raw values into display text: playback times, byte counts in decimal units, catalogue HTML
 * into plain text, and lines stripped of end blanks. `bytes()` scales its count through a unit
 * table and hands the figure to `trimmedNumber()`, which drops trailing zeros.
 */
#include "storage/fmt.h"

#include "storage/records.h"

#include <QRegularExpression>

#include <cmath>
#include <cstdint>

namespace varmel::Fmt {

namespace {

constexpr qint64 kSecondsPerMinute = 60;
constexpr qint64 kSecondsPerHour = 3600;
// Largest double below 2^63: anything at or above it cannot become a
// 64-bit count of seconds, so it is clamped there.
constexpr double kLargestConvertibleSeconds = 9223372036854774784.0;

constexpr qint64 kDecimalStep = 1000;

// Formats with a fixed number of decimals, then drops trailing zeros and a bare point: 1.50 gives
// "1.5" and 2.00 gives "2". With no point, as with zero decimals, "100" keeps its zeros.
QString trimmedNumber(double value, int decimals)
{
    QString text = QString::number(value, 'f', decimals);
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    return text;
}

} // namespace

QString time(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0)
        return QStringLiteral("0:00");
    // Truncates to whole seconds and clamps below 2^63, so the cast cannot overflow. For example,
    // 3725.9 becomes 3725 and prints "1:02:05".
    const qint64 t = static_cast<qint64>(std::min(std::trunc(seconds), kLargestConvertibleSeconds));
    if (t < kSecondsPerHour) {
        return QString::asprintf("%lld:%02lld", static_cast<long long>(t / kSecondsPerMinute),
                                 static_cast<long long>(t % kSecondsPerMinute));
    }
    return QString::asprintf("%lld:%02lld:%02lld", static_cast<long long>(t / kSecondsPerHour),
                             static_cast<long long>((t % kSecondsPerHour) / kSecondsPerMinute),
                             static_cast<long long>(t % kSecondsPerMinute));
}

std::optional<QString> stripHTML(const std::optional<QString> &html)
{
    if (!html)
        return std::nullopt;
    static const QRegularExpression kLineBreak(QStringLiteral("<br\\s*/?>"));
    static const QRegularExpression kTag(QStringLiteral("<[^>]+>"));
    QString text = *html;
    // Line breaks are replaced before the tag pattern runs; otherwise kTag would remove <br> along
    // with the other tags.
    text.replace(kLineBreak, QStringLiteral("\n"));
    text.remove(kTag);
    // "&amp;" first, so "&amp;quot;" ends up as a double quote.
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    text.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
    text.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    text = text.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

QString bytes(qint64 count)
{
    if (count < 0)
        return kMissingLabel;
    if (count == 0)
        return QStringLiteral("0 KB");
    if (count == 1)
        return QStringLiteral("1 byte");
    if (count < kDecimalStep)
        return QStringLiteral("%1 bytes").arg(count);

    struct Unit {
        const char *name;
        int decimals;
    };
    static constexpr Unit kUnits[] = {{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}};
    double value = static_cast<double>(count);
    std::size_t unit = 0;
    // Rounding is checked at the current unit's decimals, so 999,600 is 999.6 KB, which reads
    // 1000. It moves to MB as 0.9996, prints "1.0" and is trimmed to "1 MB". The loop stops at EB.
    value /= kDecimalStep;
    // Move up a unit once the rounded figure would read 1000 or more.
    while (unit + 1 < std::size(kUnits)
           && std::round(value * std::pow(10, kUnits[unit].decimals)) / std::pow(10, kUnits[unit].decimals)
               >= kDecimalStep) {
        value /= kDecimalStep;
        ++unit;
    }
    return trimmedNumber(value, kUnits[unit].decimals) + QLatin1Char(' ') + QLatin1String(kUnits[unit].name);
}

QStringView trimmedBlanks(QStringView text)
{
    // Line feeds and carriage returns are not Separator_Space, so they stay.
    const auto isBlank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && isBlank(text[from]))
        ++from;
    while (to > from && isBlank(text[to - 1]))
        --to;
    // Returns a view into `text`, so its storage must outlive the result.
    return text.sliced(from, to - from);
}

} // namespace varmel::Fmt
