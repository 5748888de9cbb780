#pragma once

// Pure HTTP/1.1 pieces of the loopback stream server: request-head parsing,
// byte-range rules, content types and response heads. No I/O, so every rule
// can be checked as a table.

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace varmel::http {

// Inclusive byte span of a file, both ends file-relative.
struct ByteSpan {
    qint64 start = 0;
    qint64 end = 0;
    qint64 length() const { return end - start + 1; }
    friend bool operator==(const ByteSpan &, const ByteSpan &) = default;
};

// Decimal 64-bit signed integer with an optional leading "+" or "-" and
// nothing else around it; nothing on overflow or stray characters.
std::optional<qint64> parseInt64(QStringView text);

// The span a Range header value asks for within a file of `length` bytes,
// or nothing when it is not satisfiable or malformed (a bound that is no
// number). Only the first range is honoured. A header in another unit than
// bytes asks for the whole file, as if absent.
std::optional<ByteSpan> parseRange(const std::optional<QString> &header, qint64 length);

// Whether a Range header asks for bytes, so the answer is 206 with a
// Content-Range; a range in any other unit is ignored (200, whole file).
bool isByteRange(const std::optional<QString> &header);

// Content-Type for a file name or path, chosen by its extension.
QString mime(const QString &name);

enum class Method { Get, Head, Other };

struct RequestHead {
    Method method = Method::Other;
    QString target;                  // second piece of the request line
    QHash<QString, QString> headers; // lower-cased names, trimmed values
    QSet<QString> repeated;          // lower-cased names given more than once

    std::optional<QString> header(const QString &lowerName) const;
    bool isRepeated(const QString &lowerName) const { return repeated.contains(lowerName); }
};

// Parses the bytes before the blank line. A request line with fewer than two
// pieces or another method than "GET"/"HEAD" yields Method::Other.
RequestHead parseRequestHead(const QByteArray &head);

// The session key and file index a request target names, e.g.
// "/<40 hex>/<index>/<name>"; nothing when the target cannot name a file.
struct Target {
    QString key;
    qint64 fileIndex = 0;
    friend bool operator==(const Target &, const Target &) = default;
};
std::optional<Target> parseTarget(const QString &target);

// The rest of a request target that begins with "/<token>/" (from its
// second "/" on); nothing for any other target. The token is compared in
// constant time, so its bytes cannot be guessed one at a time.
std::optional<QString> targetAfterToken(const QString &target, QStringView token);

// A web page can point a rebound DNS name at 127.0.0.1; only requests that
// name the loopback server itself (IP or "localhost" with our port) are served.
bool hostAllowed(const std::optional<QString> &host, quint16 port);

// Response heads, byte for byte as sent.
QByteArray badRequestHead();
QByteArray notFoundHead();
QByteArray methodNotAllowedHead();
QByteArray forbiddenHead();
QByteArray rangeNotSatisfiableHead(qint64 length);
QByteArray contentHead(bool partial, const QString &contentType, ByteSpan span, qint64 length);

// The last path segment of a stream address for a display name: the name's
// last path component, percent-encoded for a URL path. A "." or ".."
// component becomes "video", so no client folds it away and misses the file.
QString nameSegment(const QString &displayName);

} // namespace varmel::http
