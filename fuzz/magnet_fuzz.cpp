#include "engine/magnet.h"
#include "engine/torrent_info.h"
#include "fuzz_check.h"

#include <cstddef>
#include <cstdint>

using namespace varmel;

// A magnet link from outside reads to a 40-digit lowercase hash or nothing,
// and the link built from what was read reads back to the same hash and name.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    (void)TorrentMetadata::base32ToHex(text);
    const std::optional<TorrentInfo> info = TorrentMetadata::parseMagnet(text);
    if (!info)
        return 0;
    FUZZ_CHECK(info->infoHash.size() == 40);
    for (const QChar c : info->infoHash)
        FUZZ_CHECK((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')));
    if (const std::optional<QUrl> built = makeMagnet(info->infoHash, info->name)) {
        const std::optional<TorrentInfo> back = TorrentMetadata::parseMagnet(built->toString(QUrl::FullyEncoded));
        FUZZ_CHECK(back.has_value());
        FUZZ_CHECK(back->infoHash == info->infoHash);
        FUZZ_CHECK(back->name == info->name);
    }
    return 0;
}
