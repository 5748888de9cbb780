#pragma once

#include "engine/bencode.h"
#include "engine/info_dict.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace varmel {

// The description of a torrent shown to the user.
struct TorrentInfo
{
    QString name;
    QString infoHash; // 40 lowercase hexadecimal digits
    QList<TorrentFileEntry> files; // empty for a magnet link
    QStringList trackers;
    std::optional<QUrl> magnet;
    std::optional<QUrl> fileURL; // set by a caller that read the torrent from a file

    // Sum of the file sizes; saturates at the largest 64-bit value when the
    // sizes of a hostile torrent add up beyond it.
    qint64 totalSize() const;
};

namespace TorrentMetadata {

// Reads a torrent file for display. Throws TorrentParseError when the bytes
// are no bencoded dictionary with an "info" dictionary; missing names, files
// or trackers are not failures.
TorrentInfo parseTorrent(QByteArrayView bytes);

// Reads a magnet link; absent when it is no usable magnet link (magnet.cpp).
// Of several "xt" topics the first "urn:btih:" one counts, wherever it stands.
std::optional<TorrentInfo> parseMagnet(const QString &text);

// Whether the text is a magnet link whose only topics are v2 ("urn:btmh:"):
// a torrent this engine cannot join, which deserves its own message.
bool isV2OnlyMagnet(const QString &text);

// What to tell the user about a v2-only link.
inline QString v2OnlyMagnetText()
{
    return QStringLiteral("This magnet link names a v2-only torrent; Varmel streams v1 and hybrid torrents.");
}

// RFC 4648 base32 (no padding) to lowercase hexadecimal; absent on a
// character outside the alphabet (magnet.cpp).
std::optional<QString> base32ToHex(const QString &text);

} // namespace TorrentMetadata

} // namespace varmel
