#include "engine/trackers.h"
#include "fuzz_check.h"

#include <QtEndian>

#include <cstddef>
#include <cstdint>

using namespace varmel;

// A UDP tracker datagram, read both as a connect and as an announce reply;
// the transaction id expected is taken from the datagram itself so that
// matching replies are reached as well.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView reply(reinterpret_cast<const char *>(data), qsizetype(size));
    const quint32 txn = size >= 8 ? qFromBigEndian<quint32>(data + 4) : 0;
    (void)Tracker::parseUdpConnectReply(reply, txn);
    if (const std::optional<TrackerResult> result = Tracker::parseUdpAnnounceReply(reply, txn)) {
        FUZZ_CHECK(size >= 20);
        FUZZ_CHECK(result->seeders.has_value() && result->leechers.has_value());
        FUZZ_CHECK(result->peers.size() <= Tracker::kMaxPeersPerReply);
    }
    return 0;
}
