#include "screens/catalogue/catalogue_texts.h"

#include "storage/fmt.h"

#include <QUrl>

namespace varmel::CatalogueTexts {

QString yearAndCreator(const MediaItem &item)
{
    QStringList parts;
    if (item.year)
        parts.append(*item.year);
    if (item.creator)
        parts.append(*item.creator);
    return parts.join(QStringLiteral(" \u00B7 "));
}

QString subjectsLine(const QStringList &subjects)
{
    return subjects.mid(0, kSubjectsShown).join(QStringLiteral(" \u2022 "));
}

QString licenseLinkTitle(const QString &license)
{
    return QString(license).remove(QStringLiteral("https://"));
}

QString capitalised(const QString &text)
{
    QString out = text.toLower();
    bool wordStart = true;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out[i];
        if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r') {
            wordStart = true;
        } else if (wordStart) {
            // A letter outside the basic plane would be split here: leave it.
            if (!c.isSurrogate())
                out[i] = c.toTitleCase();
            wordStart = false;
        }
    }
    return out;
}

QString byteText(std::optional<qint64> bytes)
{
    return Fmt::bytes(bytes.value_or(-1));
}

bool isWebLink(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

} // namespace varmel::CatalogueTexts
