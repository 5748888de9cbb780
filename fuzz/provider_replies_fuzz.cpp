#include "providers/archive_org_provider.h"
#include "providers/torrent_providers.h"

#include <cstddef>
#include <cstdint>

using namespace varmel;

// A reply body from a search provider or the catalogue; the first byte picks
// the reader. The readers report bad bodies by throwing their errors, which
// is an answer, not a fault.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray body(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const QString source = QStringLiteral("fuzz");
    try {
        switch (data[0] % 5) {
        case 0:
            ApiBayProvider::parse(body, source);
            break;
        case 1:
            YTSProvider::parse(body, source);
            break;
        case 2:
            TorznabProvider::parse(body, source);
            break;
        case 3:
            ArchiveOrgProvider::parseSearch(body);
            break;
        default:
            ArchiveOrgProvider().parseDetails(body, QStringLiteral("some item/ä?"));
            break;
        }
    } catch (...) {
    }
    return 0;
}
