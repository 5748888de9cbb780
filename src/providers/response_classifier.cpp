/*
 * Guesses whether a response body is JSON, XML, HTML or something else from its Content-Type and
 * the first kSniffBytes bytes. It also spots a Torznab error document by its first element. Every
 * HTML sign is tested before the JSON and XML prefixes, so a body that is HTML by any of these
 * tests is never taken for API data.
 */
#include "providers/response_classifier.h"

#include <QStringView>
#include <QXmlStreamReader>

#include <array>

namespace varmel::ResponseClassifier {

namespace {

constexpr char16_t kByteOrderMark = 0xFEFF;

bool isTrimmable(QChar c)
{
    // A leading byte order mark counts as trimmable, so a BOM-prefixed body still matches the
    // prefixes below.
    return c.isSpace() || c.unicode() == kByteOrderMark;
}

QStringView trimmedView(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmable(text.at(begin)))
        ++begin;
    while (end > begin && isTrimmable(text.at(end - 1)))
        --end;
    return QStringView(text).mid(begin, end - begin);
}

bool startsWithAny(QStringView text, std::initializer_list<const char *> prefixes)
{
    for (const char *prefix : prefixes) {
        if (text.startsWith(QLatin1String(prefix)))
            return true;
    }
    return false;
}

} // namespace

ResponseKind classify(const QByteArray &body, const std::optional<QString> &contentType)
{
    // A text/html header wins over whatever the body starts with.
    if (contentType && contentType->toLower().contains(QLatin1String("text/html")))
        return ResponseKind::html;

    // fromUtf8 replaces invalid and cut-off sequences with U+FFFD.
    const QString head = QString::fromUtf8(body.left(kSniffBytes)).toLower();
    const QStringView start = trimmedView(head);

    if (startsWithAny(start, {"<!doctype html", "<html", "<head", "<body"}))
        return ResponseKind::html;

    // Anti-bot challenge pages of Cloudflare and DDoS-Guard.
    static const std::array<QLatin1String, 5> challengeMarkers = {
        QLatin1String("just a moment..."),
        QLatin1String("cf-browser-verification"),
        QLatin1String("challenge-platform"),
        QLatin1String("attention required! | cloudflare"),
        QLatin1String("ddos-guard"),
    };
    for (const QLatin1String marker : challengeMarkers) {
        // Markers are searched anywhere in the head, not only at its start, so a head beginning
        // with "{" that contains one still counts as HTML.
        if (head.contains(marker))
            return ResponseKind::html;
    }

    if (startsWithAny(start, {"{", "["}))
        return ResponseKind::json;
    if (startsWithAny(start, {"<?xml", "<rss", "<error", "<caps"}))
        return ResponseKind::xml;
    return ResponseKind::other;
}

bool isTorznabErrorDocument(const QByteArray &body)
{
    QXmlStreamReader reader(body);
    // With namespaces off the name is compared as written, so a prefixed element such as "t:error"
    // does not match.
    reader.setNamespaceProcessing(false);
    // A malformed document ends the loop through the reader's error, giving false.
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement)
            return reader.qualifiedName() == QLatin1String("error");
    }
    return false;
}

} // namespace varmel::ResponseClassifier
