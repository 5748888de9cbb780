/*
 * Builds the name-filter strings for the file dialogs. A process-wide flag, set through
 * setDesktopChoosers, picks per call between the plain form and the form that matches both cases.
 */
#include "playback/file_filters.h"

namespace varmel {

namespace {

// This stays false until setDesktopChoosers is called, so plain patterns are used until then.
bool desktopChoosers = false;

QString filter(const QString &label, const QStringList &patterns)
{
    // Patterns are joined by single spaces inside the parentheses after the label.
    return label + QStringLiteral(" (") + patterns.join(u' ') + QLatin1Char(')');
}

} // namespace

QString FileFilters::nameFilter(const QString &label, const QStringList &extensions)
{
    return desktopChoosers ? anyCase(label, extensions) : plain(label, extensions);
}

QString FileFilters::plain(const QString &label, const QStringList &extensions)
{
    QStringList patterns;
    for (const QString &extension : extensions)
        patterns.append(QStringLiteral("*.") + extension);
    return filter(label, patterns);
}

QString FileFilters::anyCase(const QString &label, const QStringList &extensions)
{
    QStringList patterns;
    for (const QString &extension : extensions) {
        QString pattern = QStringLiteral("*.");
        for (const QChar c : extension) {
            // For "mp4", m becomes [mM], p becomes [pP] and 4 stays as it is, giving *.[mM][pP]4.
            const QChar lower = c.toLower(), upper = c.toUpper();
            // Digits and other case-less characters stand for themselves.
            if (lower == upper)
                pattern += c;
            else
                pattern += QLatin1Char('[') + lower + upper + QLatin1Char(']');
        }
        patterns.append(pattern);
    }
    return filter(label, patterns);
}

void FileFilters::setDesktopChoosers(bool desktop)
{
    desktopChoosers = desktop;
}

} // namespace varmel
