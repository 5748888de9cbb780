/*
 * Reads arbitrary bytes as the body of an HTTP tracker reply and, when a reply is accepted, checks
 * that its peer list stays within the per-reply cap.
 */
#include "engine/trackers.h"
#include "fuzz_check.h"

#include <cstddef>
#include <cstdint>

using namespace varmel;

// The body of an HTTP tracker reply.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView body(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const std::optional<TrackerResult> result = Tracker::parseHttpReply(body))
        FUZZ_CHECK(result->peers.size() <= Tracker::kMaxPeersPerReply);
    return 0;
}
