#include "playback/file_filters.h"

namespace varmel {

QString FileFilters::anyCase(const QString &label, const QStringList &extensions)
{
    QStringList patterns;
    for (const QString &extension : extensions) {
        QString pattern = QStringLiteral("*.");
        for (const QChar c : extension) {
            const QChar lower = c.toLower(), upper = c.toUpper();
            // Digits and other case-less characters stand for themselves.
            if (lower == upper)
                pattern += c;
            else
                pattern += QLatin1Char('[') + lower + upper + QLatin1Char(']');
        }
        patterns.append(pattern);
    }
    return label + QStringLiteral(" (") + patterns.join(u' ') + QLatin1Char(')');
}

} // namespace varmel
