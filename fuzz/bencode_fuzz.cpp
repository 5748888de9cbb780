#include "engine/bencode.h"
#include "fuzz_check.h"

#include <cstddef>
#include <cstdint>

using namespace varmel;

// Any input either fails cleanly or reads to a value whose canonical
// encoding reads back to the same encoding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    BencodeParser parser(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    const std::optional<Bencode> value = parser.tryParse(0);
    if (!value)
        return 0;
    FUZZ_CHECK(parser.position() > 0 && parser.position() <= qsizetype(size));
    if (const auto span = parser.infoSpan())
        FUZZ_CHECK(span->first >= 0 && span->first < span->second && span->second <= parser.position());

    const QByteArray encoded = value->encode();
    BencodeParser again(encoded);
    const std::optional<Bencode> reread = again.tryParse(0);
    // Dictionary keys that are not valid UTF-8 may collapse into one key, so
    // only the second round must be stable.
    FUZZ_CHECK(reread.has_value());
    FUZZ_CHECK(again.position() == encoded.size());
    FUZZ_CHECK(reread->encode() == encoded);
    return 0;
}
