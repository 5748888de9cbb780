#pragma once

// Small pure rules of playback, kept apart so they are tested as tables.

#include "engine/peer_addr.h"
#include "storage/library_store.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>

namespace varmel::PlaybackRules {

// Where a replay starts: the stored position when it is worth resuming,
// else 0 (also without a stored entry).
double resumeStart(const std::optional<HistoryEntry> &stored);

// The key a history entry replays under: its item id, "|" and the last piece
// of the old key split once at its first "|" (empty pieces dropped).
QString replayKey(const QString &itemID, const QString &oldKey);

// The peers of a magnet link's "x.pe" values: host and decimal port split at
// the last colon, the host kept as written (IPv6 brackets included); values
// without a port, or with one outside 0 to 65535, are skipped.
QList<PeerAddr> magnetPeers(const QUrl &magnet);

// The file name a torrent's subtitle file is written under inside the
// session's "subs" folder: the last component of its path, refused when it is
// empty, ".", ".." or holds a control character, and cut to 255 bytes of
// UTF-8. A name already used in `taken` gets " (2)", " (3)", ... before its
// extension, so two files never overwrite each other.
std::optional<QString> subtitleFileName(const QString &torrentPath, const QSet<QString> &taken);

inline constexpr qsizetype kMaxFileNameBytes = 255;

// 40 hexadecimal digits, either case, to 20 bytes; nothing otherwise.
std::optional<QByteArray> hexData(const QString &text);

// Addresses the program fetches or plays from another machine: http and
// https only, so that outside input never makes it read local files.
bool isStreamableScheme(const QUrl &url);

} // namespace varmel::PlaybackRules
