/*
 * Builds and checks provider request addresses. validate accepts only a whitespace-free http or
 * https address with a host. build joins such a base with a request path and encoded query items,
 * and hostOf turns a candidate into a host for messages.
 */
#include "providers/provider_url.h"

namespace varmel {

namespace {

bool hasWhiteSpace(const QString &text)
{
    for (const QChar c : text) {
        if (c.isSpace())
            return true;
    }
    return false;
}

// Marks RFC 3986 allows in a path besides the unreserved ones ('-', '.', '_', '~').
constexpr char kPathMarks[] = "!$&'()*+,/:;=@";

} // namespace

QString encodeQueryItems(const QueryItems &items)
{
    QStringList parts;
    parts.reserve(items.size());
    for (const QueryItem &item : items) {
        // With no exclusions toPercentEncoding keeps only unreserved characters, so "a b+c"
        // becomes "a%20b%2Bc".
        QString part = QString::fromLatin1(QUrl::toPercentEncoding(item.name));
        // A missing value writes the bare name; an empty value still writes "name=".
        if (item.value) {
            part += QLatin1Char('=');
            part += QString::fromLatin1(QUrl::toPercentEncoding(*item.value));
        }
        parts.append(part);
    }
    return parts.join(QLatin1Char('&'));
}

QString percentEncodePath(const QString &text)
{
    // For example "a b/c" becomes "a%20b/c": the slash is a path mark and stays.
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArray(kPathMarks)));
}

namespace ProviderURL {

std::optional<QUrl> validate(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || hasWhiteSpace(trimmed))
        return std::nullopt;
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return std::nullopt;
    if (url.host().isEmpty())
        return std::nullopt;
    return url;
}

std::optional<QUrl> build(const QString &base, const QString &path, const QueryItems &items)
{
    const std::optional<QUrl> valid = validate(base);
    if (!valid)
        return std::nullopt;
    QUrl url = *valid;
    if (!path.isEmpty()) {
        QString basePath = url.path(QUrl::FullyEncoded);
        if (basePath.endsWith(QLatin1Char('/')))
            basePath.chop(1);
        url.setPath(basePath + path, QUrl::TolerantMode);
    }
    QString query = url.query(QUrl::FullyEncoded);
    const QString extra = encodeQueryItems(items);
    if (!extra.isEmpty())
        query = query.isEmpty() ? extra : query + QLatin1Char('&') + extra;
    if (!query.isEmpty())
        url.setQuery(query, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

QString hostOf(const QString &address)
{
    if (const std::optional<QUrl> url = validate(address))
        return url->host();
    // An invalid address is returned as typed, so the message still names something.
    return address;
}

} // namespace ProviderURL
} // namespace varmel
