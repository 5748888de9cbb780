#pragma once

#include <QByteArray>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

namespace varmel {

// Time a torrent file's server gets to show progress before the fetch fails.
inline constexpr std::chrono::seconds kTorrentFetchTimeout{25};
// Largest torrent file fetched. Real ones stay far below this (a few MiB even
// for tens of thousands of files); the bound keeps a page or a stream served
// under a torrent address out of memory.
inline constexpr qint64 kMaxTorrentFileBytes = 32LL * 1024 * 1024;

// What a torrent address gave: the torrent file's bytes, or the magnet link
// it redirected to. Indexers (Jackett's "/dl/" links, Prowlarr's download
// links) answer a download with a redirect to a magnet link when they only
// know the torrent by its hash.
struct FetchedTorrent {
    QByteArray bytes;           // the torrent file; empty when `magnet` is set
    std::optional<QUrl> magnet; // set when the address redirected to a magnet link

    bool isMagnet() const { return magnet.has_value(); }
};

// True for the addresses fetchTorrentFile accepts: http and https only.
bool isFetchableTorrentUrl(const QUrl &url);

// GETs a torrent file from an http(s) address with the program's User-Agent,
// following http(s) redirects. A redirect whose target is a magnet link ends
// the fetch with that link. Throws UrlError unsupportedURL for any other
// scheme, NetError::http for a status outside 2xx, UrlError for transport
// failures, time-outs and bodies over `maxBytes`. Works on any thread that
// runs an event loop.
QCoro::Task<FetchedTorrent> fetchTorrentFile(QUrl url,
                                             std::chrono::milliseconds timeout = kTorrentFetchTimeout,
                                             qint64 maxBytes = kMaxTorrentFileBytes);

} // namespace varmel
