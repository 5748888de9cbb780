#include "engine/http_range.h"
#include "fuzz_check.h"

#include <cstddef>
#include <cstdint>

using namespace varmel;

// The head of a request to the loopback stream server, as its reader cuts it
// (the bytes before the blank line), through every parse the server makes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    constexpr quint16 kPort = 8080;
    constexpr qint64 kLengths[] = {1, 1000, 5'000'000'000};
    const QByteArray head(reinterpret_cast<const char *>(data), qsizetype(size));
    const http::RequestHead request = http::parseRequestHead(head);
    http::hostAllowed(request.header(QStringLiteral("host")), kPort);
    if ([[maybe_unused]] const auto target = http::parseTarget(request.target))
        Q_UNUSED(target);
    const std::optional<QString> range = request.header(QStringLiteral("range"));
    for (qint64 length : kLengths) {
        if (const auto span = http::parseRange(range, length)) {
            FUZZ_CHECK(span->start >= 0 && span->start <= span->end && span->end < length);
            http::contentHead(range.has_value(), http::mime(request.target), *span, length);
        }
    }
    return 0;
}
