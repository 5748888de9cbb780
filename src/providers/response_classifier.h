#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace varmel {

// What a response body looks like.
enum class ResponseKind { json, xml, html, other };

// What a provider request expects back.
enum class ExpectedFormat { json, xml };

namespace ResponseClassifier {

// Only the head of a body is sniffed, whatever its size.
inline constexpr qsizetype kSniffBytes = 4096;

ResponseKind classify(const QByteArray &body, const std::optional<QString> &contentType);

// True when the body is a Torznab error document: its first element is
// <error>. Reads no further than that element.
bool isTorznabErrorDocument(const QByteArray &body);

} // namespace ResponseClassifier
} // namespace varmel
