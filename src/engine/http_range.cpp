/*
 * Parses the parts of a loopback HTTP request that the stream server needs, and builds its
 * response heads. parseRequestHead splits the head into a method, a target and a header map with
 * lower-cased names. hostAllowed, parseTarget and targetAfterToken judge the Host header and the
 * target, while parseRange and parsePiece turn a Range header into one inclusive byte span inside
 * the content length. mime picks a content type from the file extension, contentHead and the
 * status-only helpers write reply heads, and nameSegment turns a display name into one
 * percent-encoded URL path segment.
 */
#include "engine/http_range.h"

#include <QUrl>

#include <limits>

namespace varmel::http {

namespace {

constexpr QStringView kBytesPrefix = u"bytes=";

struct ExtensionType {
    QStringView extension;
    QStringView type;
};

// Matched after the extension is lowered, so "Movie.MKV" gets video/x-matroska. Unknown or missing
// extensions fall back to the octet-stream default.
constexpr ExtensionType kContentTypes[] = {
    {u"mp4", u"video/mp4"},        {u"m4v", u"video/mp4"},
    {u"mov", u"video/quicktime"},  {u"mkv", u"video/x-matroska"},
    {u"webm", u"video/webm"},      {u"avi", u"video/x-msvideo"},
    {u"ts", u"video/mp2t"},
};
constexpr QStringView kDefaultContentType = u"application/octet-stream";

// Characters a URL path segment may carry unencoded besides the unreserved
// ones (letters, digits, "-", ".", "_", "~").
constexpr char kPathSegmentExtras[] = "!$&'()*+,;=:@";
// Name segment for a display name that cannot stand as a path segment.
constexpr char kFallbackSegment[] = "video";

// Each of these replies has an empty body, so Content-Length 0 tells the client that the response
// ends with the head.
QByteArray statusOnlyHead(const char *statusLine)
{
    return QByteArray(statusLine) + "\r\nContent-Length: 0\r\n\r\n";
}

std::optional<ByteSpan> parsePiece(QStringView piece, qint64 length)
{
    // Blanks around a list element are allowed (RFC 9110, 5.6.1).
    piece = piece.trimmed();
    const qsizetype dash = piece.indexOf(u'-');
    if (dash < 0)
        return std::nullopt;
    if (dash == 0) {
        // The suffix form "-N" asks for the last N bytes. With length 1000, "-200" gives 800..999,
        // "-5000" starts at 0 and serves the whole body, and "-0" is refused.
        const auto suffix = parseInt64(piece.mid(1));
        if (!suffix || *suffix < 1)
            return std::nullopt;
        const qint64 start = *suffix >= length ? 0 : length - *suffix;
        return ByteSpan{start, length - 1};
    }
    const auto start = parseInt64(piece.left(dash));
    // A first byte at or past the length cannot be served. On 1000 bytes, "1000-" yields nothing,
    // while "999-" gives 999..999.
    if (!start || *start < 0 || *start >= length)
        return std::nullopt;
    const QStringView endText = piece.mid(dash + 1);
    if (endText.isEmpty())
        return ByteSpan{*start, length - 1};
    // A last byte that is no number makes the range malformed: refused
    // rather than guessed as open-ended.
    const auto end = parseInt64(endText);
    if (!end || *end < 0)
        return std::nullopt;
    // An end past the body is cut back to the last byte: on 1000 bytes, "100-5000" gives 100..999.
    // An end before the start, as in "500-100", is refused.
    const qint64 clampedEnd = std::min(*end, length - 1);
    if (clampedEnd < *start)
        return std::nullopt;
    return ByteSpan{*start, clampedEnd};
}

} // namespace

std::optional<qint64> parseInt64(QStringView text)
{
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    if (text.isEmpty())
        return std::nullopt;
    // Accumulate as a negative number so that the minimum value fits too.
    qint64 value = 0;
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c.unicode() - u'0';
        // Checking before the step keeps value*10-digit from going below the minimum. At value
        // -922337203685477580, digit 8 passes and reaches the minimum exactly, while digit 9 is
        // refused.
        if (value < (kMin + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // "9223372036854775808" reaches the minimum, which has no positive counterpart, so it is
    // refused, while "-9223372036854775808" is accepted.
    if (value == kMin)
        return std::nullopt;
    return -value;
}

std::optional<ByteSpan> parseRange(const std::optional<QString> &header, qint64 length)
{
    // An empty body has no byte to address, so every request for it yields no span.
    if (length < 1)
        return std::nullopt;
    const ByteSpan whole{0, length - 1};
    // A missing header, or one without the "bytes=" unit, serves the whole body: 0..999 for length
    // 1000.
    if (!isByteRange(header))
        return whole;
    const QStringView ranges = QStringView(*header).mid(kBytesPrefix.size());
    // Only the first non-empty element is used, so "bytes=0-9,20-29" serves 0..9. "bytes=" with no
    // elements yields nothing.
    for (const QStringView piece : ranges.split(u',', Qt::SkipEmptyParts))
        return parsePiece(piece, length);
    return std::nullopt;
}

bool isByteRange(const std::optional<QString> &header)
{
    // The unit is matched without regard to case, so "Bytes=0-9" counts as a byte range.
    return header && header->startsWith(kBytesPrefix, Qt::CaseInsensitive);
}

QString mime(const QString &name)
{
    // The last dot decides, so "a.b.mp4" is looked up as "mp4".
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0)
        return kDefaultContentType.toString();
    const QString extension = name.mid(dot + 1).toLower();
    for (const auto &entry : kContentTypes) {
        if (entry.extension == extension)
            return entry.type.toString();
    }
    return kDefaultContentType.toString();
}

std::optional<QString> RequestHead::header(const QString &lowerName) const
{
    const auto it = headers.constFind(lowerName);
    if (it == headers.constEnd())
        return std::nullopt;
    return *it;
}

RequestHead parseRequestHead(const QByteArray &head)
{
    RequestHead request;
    const QString text = QString::fromUtf8(head);
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    // Empty fields are skipped, so repeated spaces are harmless. Any method other than GET or HEAD
    // leaves the struct's default method, and the version field is never read.
    const QStringList requestLine = lines.value(0).split(u' ', Qt::SkipEmptyParts);
    if (requestLine.size() >= 2) {
        if (requestLine[0] == u"GET")
            request.method = Method::Get;
        else if (requestLine[0] == u"HEAD")
            request.method = Method::Head;
        request.target = requestLine[1];
    }
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString &line = lines[i];
        const qsizetype colon = line.indexOf(u':');
        // A header line without a colon is skipped, not refused.
        if (colon < 0)
            continue;
        QStringView value = QStringView(line).mid(colon + 1);
        while (!value.isEmpty() && (value.front() == u' ' || value.front() == u'\t'))
            value = value.mid(1);
        while (!value.isEmpty() && (value.back() == u' ' || value.back() == u'\t'))
            value.chop(1);
        // The name is lowered so that lookups by lower-case names match any spelling the client
        // used.
        const QString name = line.left(colon).toLower();
        // The name of a repeated header goes into repeated, and insert replaces the stored value,
        // so the last occurrence wins.
        if (request.headers.contains(name))
            request.repeated.insert(name);
        request.headers.insert(name, value.toString());
    }
    return request;
}

std::optional<Target> parseTarget(const QString &target)
{
    // Empty segments are skipped, so "/abc/3" and "//abc//3/" both give token "abc" and index 3.
    // Segments after the index are ignored.
    const QStringList pieces = target.split(u'/', Qt::SkipEmptyParts);
    if (pieces.size() < 2)
        return std::nullopt;
    const auto index = parseInt64(pieces[1]);
    if (!index)
        return std::nullopt;
    return Target{pieces[0], *index};
}

std::optional<QString> targetAfterToken(const QString &target, QStringView token)
{
    // end is the position of the slash just after the token: for token "abc", the target "/abc/x"
    // has end 4 and yields "/x".
    const qsizetype end = 1 + token.size();
    if (token.isEmpty() || target.size() <= end || target.front() != u'/' || target[end] != u'/')
        return std::nullopt;
    char16_t difference = 0;
    // Every character is compared and the differences are ORed together, so the loop always runs
    // the full token length, wherever the first mismatch lies.
    for (qsizetype i = 0; i < token.size(); ++i)
        difference |= target[1 + i].unicode() ^ token[i].unicode();
    if (difference != 0)
        return std::nullopt;
    return target.mid(end);
}

bool hostAllowed(const std::optional<QString> &host, quint16 port)
{
    if (!host || port == 0)
        return false;
    // The last colon splits the name from the port. "localhost:8080" passes for port 8080, while a
    // Host with no port is refused.
    const qsizetype colon = host->lastIndexOf(u':');
    if (colon < 0)
        return false;
    const QStringView name = QStringView(*host).left(colon);
    const QStringView portText = QStringView(*host).mid(colon + 1);
    // The port is compared as text, so "08080" does not match 8080.
    if (portText != QString::number(port))
        return false;
    return name == u"127.0.0.1" || name.compare(u"localhost", Qt::CaseInsensitive) == 0;
}

QByteArray badRequestHead()
{
    return statusOnlyHead("HTTP/1.1 400 Bad Request");
}

QByteArray notFoundHead()
{
    return statusOnlyHead("HTTP/1.1 404 Not Found");
}

QByteArray methodNotAllowedHead()
{
    return statusOnlyHead("HTTP/1.1 405 Method Not Allowed");
}

QByteArray forbiddenHead()
{
    return statusOnlyHead("HTTP/1.1 403 Forbidden");
}

QByteArray rangeNotSatisfiableHead(qint64 length)
{
    return "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + QByteArray::number(length)
        + "\r\nContent-Length: 0\r\n\r\n";
}

QByteArray contentHead(bool partial, const QString &contentType, ByteSpan span, qint64 length)
{
    QByteArray head;
    head += partial ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    head += "Content-Type: " + contentType.toUtf8() + "\r\n";
    head += "Accept-Ranges: bytes\r\n";
    head += "Content-Length: " + QByteArray::number(span.length()) + "\r\n";
    head += "Connection: close\r\n";
    // Only a partial reply names its span, for example "bytes 800-999/1000". Content-Length above
    // is the span's length, not the body's.
    if (partial) {
        head += "Content-Range: bytes " + QByteArray::number(span.start) + '-' + QByteArray::number(span.end)
            + '/' + QByteArray::number(length) + "\r\n";
    }
    head += "\r\n";
    return head;
}

QString nameSegment(const QString &displayName)
{
    QString name = displayName;
    // Trailing slashes are stripped, except that a lone "/" is kept, and then only the last part
    // remains: "Show/Ep1.mkv/" becomes "Ep1.mkv".
    while (name.size() > 1 && name.endsWith(u'/'))
        name.chop(1);
    const qsizetype slash = name.lastIndexOf(u'/');
    if (slash >= 0 && name.size() > 1)
        name = name.mid(slash + 1);
    // A "." or ".." segment would be folded away by the player's URL parser
    // (percent-encoded dots are decoded first), so it gets the fallback name.
    if (name.isEmpty() || name == u"/" || name == u"." || name == u"..")
        return QString::fromLatin1(kFallbackSegment);
    // Characters other than the unreserved ones and the extras are percent-encoded as UTF-8, so "a
    // b.mkv" becomes "a%20b.mkv".
    return QString::fromLatin1(QUrl::toPercentEncoding(name, kPathSegmentExtras));
}

} // namespace varmel::http
