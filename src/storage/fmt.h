#pragma once

#include <QString>

#include <optional>

namespace varmel::Fmt {

// Playback time: "m:ss" below an hour, "h:mm:ss" from an hour on; negative,
// infinite and not-a-number values give "0:00".
QString time(double seconds);

// Catalogue descriptions to plain text: <br> tags become line feeds, other
// tags go, four entities are decoded, the ends are trimmed; an empty result
// or an absent input gives no text.
std::optional<QString> stripHTML(const std::optional<QString> &html);

// The text without the blanks and tabs at its ends (the white space that
// is not a line break: a line's own ends, however the lines were split).
QStringView trimmedBlanks(QStringView text);

// A byte count for people, in decimal units ("0 KB", "512 bytes",
// "34 KB", "1.5 MB", "4.37 GB"); a negative count gives the em dash.
QString bytes(qint64 count);

} // namespace varmel::Fmt
