#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace varmel {

// One query item of a request; an item without a value is written as the bare name.
struct QueryItem {
    QString name;
    std::optional<QString> value;
};
using QueryItems = QList<QueryItem>;

// Percent-encodes query items strictly (only RFC 3986 unreserved characters stay),
// so '+', '&', '=' and '#' in a user's words reach the server as themselves.
QString encodeQueryItems(const QueryItems &items);

// Percent-encodes text with the set of characters allowed in a URL path
// (letters, digits and the path marks of RFC 3986, slash included).
QString percentEncodePath(const QString &text);

namespace ProviderURL {

// Checks an address typed by the user: http(s), a host, no white space anywhere.
std::optional<QUrl> validate(const QString &text);

// Joins a base address, a request path and query items into the request URL.
// The base's own query comes first; exactly one slash joins base path and path.
std::optional<QUrl> build(const QString &base, const QString &path, const QueryItems &items);

// The host of a candidate address for messages: the validated host, else the text itself.
QString hostOf(const QString &address);

} // namespace ProviderURL
} // namespace varmel
