#pragma once

// The name, files and trackers of torrent metainfo, read alike by the
// inspector reader (torrent_info) and the engine reader (info_dict).

#include "engine/bencode.h"
#include "engine/info_dict.h"

namespace varmel::metainfo {

// The torrent's name from info "name.utf-8", else "name", else fallback.
// Made safe to use as a folder name.
QString name(const Bencode &info, const QString &fallback);

// The files of the info dictionary under the given torrent name; empty when
// there are none.
QList<TorrentFileEntry> files(const Bencode &info, const QString &torrentName);

// "announce" first, then every tier of "announce-list", in order.
QStringList trackers(const Bencode &root);

// One path component of a torrent made safe to join into a path: "/" and NUL
// become "_"; absent for an empty, "." or ".." component, which is dropped.
std::optional<QString> safeComponent(const QString &component);

} // namespace varmel::metainfo
