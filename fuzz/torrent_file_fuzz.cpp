/*
 * Opens arbitrary bytes as a torrent file through the inspector reader. A TorrentParseError is an
 * accepted outcome. Any file that is accepted must have a 40-character hash and a name, and every
 * slash-separated part of each file path must be non-empty and neither "." nor "..".
 */
#include "engine/torrent_info.h"
#include "fuzz_check.h"

#include <cstddef>
#include <cstdint>

using namespace varmel;

// The inspector reader: a torrent file opened from outside.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const TorrentInfo info = TorrentMetadata::parseTorrent(bytes);
        FUZZ_CHECK(info.infoHash.size() == 40);
        FUZZ_CHECK(!info.name.isEmpty());
        (void)info.totalSize();
        for (const TorrentFileEntry &file : info.files) {
            for (const QString &part : file.path.split(QLatin1Char('/')))
                FUZZ_CHECK(!part.isEmpty() && part != QLatin1String(".") && part != QLatin1String(".."));
        }
    } catch (const TorrentParseError &) {
    }
    return 0;
}
