#pragma once

#include "playback/stream_types.h"
#include "storage/records.h"

#include <QString>

#include <optional>

namespace varmel {

// The words and items the torrent screens build from a search result. Every
// value from an index reply is shown as plain text; these only choose what.
namespace ResultTexts {

// A byte count for a cell: the file-style byte text, or the em dash when the
// size is missing or negative (a reply may carry any number).
QString size(std::optional<qint64> bytes);

// A seeder or leecher count as a plain integer; the em dash when missing or
// negative.
QString count(std::optional<qint64> value);

// The count is one or more (a seeds cell drawn in green).
bool hasSeeders(const TorrentResult &result);

// The title cell's second line for a result with a catalogue identifier;
// empty for any other result.
QString licenceLine(const TorrentResult &result);

// One item of a play cell's quality menu: "1080p · 1.5 GB · 12 seeds".
QString variantLabel(const TorrentResult &variant);

// The play button's tooltip for a row state: "Stream now", "Now playing" or
// "Retry — " and the failure.
QString playHelp(const RowState &state);

// A catalogue identifier but neither a magnet link nor an info hash: such a
// row opens its catalogue item instead of streaming.
bool isCatalogueOnly(const TorrentResult &result);

// Anything to stream or open: a magnet link, info hash, torrent file or
// catalogue identifier.
bool isPlayable(const TorrentResult &result);

// The catalogue item opened for a catalogue result. Only meaningful when the
// result has a catalogue identifier.
MediaItem catalogueItem(const TorrentResult &result);

} // namespace ResultTexts
} // namespace varmel
