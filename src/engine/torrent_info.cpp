#include "engine/torrent_info.h"

#include "engine/magnet.h"
#include "engine/metainfo_fields.h"
#include "engine/sha1.h"

#include <limits>

namespace varmel {

qint64 TorrentInfo::totalSize() const
{
    qint64 total = 0;
    for (const TorrentFileEntry &file : files) {
        if (qAddOverflow(total, file.size, &total))
            return file.size < 0 ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    }
    return total;
}

namespace TorrentMetadata {

TorrentInfo parseTorrent(QByteArrayView bytes)
{
    BencodeParser parser(bytes.toByteArray());
    const Bencode root = parser.parse(0);
    if (!root.dict() || root.dict()->empty())
        throw TorrentParseError();
    const Bencode *info = root.value(QStringLiteral("info"));
    if (!info || !info->isDict() || !parser.infoSpan())
        throw TorrentParseError();

    TorrentInfo out;
    // Hashed exactly as written: re-encoding would change the hash of a
    // dictionary whose keys are out of order.
    out.infoHash = QString::fromLatin1(sha1(parser.infoBytes()).toHex());
    out.name = metainfo::name(*info, QStringLiteral("Unnamed torrent"));
    // Shown to the user: padding files are no files of theirs.
    out.files = metainfo::files(*info, out.name);
    out.files.removeIf([](const TorrentFileEntry &file) { return file.padding; });
    QStringList trackers = metainfo::trackers(root);
    trackers.removeDuplicates();
    trackers.sort();
    out.trackers = trackers;
    out.magnet = makeMagnet(out.infoHash, out.name);
    return out;
}

} // namespace TorrentMetadata

} // namespace varmel
