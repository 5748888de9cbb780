#pragma once

// Reading libmpv's values: nodes of its maps, property events, and the texts
// it hands out (file names, track titles, log lines) made safe to show.

#include <QByteArray>
#include <QString>

#include <optional>

struct mpv_node;
struct mpv_event_property;

namespace varmel::MpvNodes {

// One line of plain text at most `maxChars` long (an ellipsis where cut): no
// control or formatting characters, white space simplified.
QString plainText(const char *text, qsizetype maxChars);

// The value under `key` in a node map; nothing for a missing key or a node
// that is not a map.
const mpv_node *mapValue(const mpv_node &map, const char *key);
// The string under `key` as plain text of at most `maxChars`; empty when it
// is missing or not a string.
QString mapString(const mpv_node &map, const char *key, qsizetype maxChars);
std::optional<qint64> mapInt(const mpv_node &map, const char *key);
bool mapFlag(const mpv_node &map, const char *key);

// A double from a property event; nothing when unavailable or not finite.
std::optional<double> finiteDouble(const mpv_event_property &property);
bool flagValue(const mpv_event_property &property);

// A number as mpv's option and command parser reads it.
QByteArray decimal(double value);

} // namespace varmel::MpvNodes
