#pragma once

#include "engine/torrent_info.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace varmel {

// The four built-in public UDP trackers every magnet link and session gets.
// Empty when the environment variable VARMEL_NO_PUBLIC_TRACKERS is set to
// anything but "" or "0" (tests and the self-test keep their traffic local).
QStringList publicTrackers();

// A magnet link for the info hash (used unchanged) and display name, with the
// public trackers; absent when no URL can be formed.
std::optional<QUrl> makeMagnet(const QString &hash, const QString &name);

} // namespace varmel
