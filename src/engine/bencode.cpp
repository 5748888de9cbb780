/*
 * Reads and writes bencode. BencodeParser walks one in-memory buffer from m_position: parseValue
 * dispatches on the lead byte, recursing for list and dictionary elements and calling parseInteger
 * or parseByteString for leaves, and each step moves m_position past what it consumed. Malformed
 * or truncated input throws TorrentParseError, which tryParse turns into an empty result. While
 * reading, the parser records the byte range of the top-level "info" value, so infoBytes can
 * return exactly those bytes. Bencode::encode writes the canonical form back out, with dictionary
 * keys sorted by their UTF-8 bytes.
 */
#include "engine/bencode.h"

#include <algorithm>
#include <limits>

namespace varmel {

std::optional<qint64> Bencode::toInt() const
{
    // Variant index 0 is the qint64 alternative, so only Kind::Int yields a value.
    if (const qint64 *v = std::get_if<0>(&m_value))
        return *v;
    return std::nullopt;
}

std::optional<QString> Bencode::string() const
{
    if (const QByteArray *b = bytes())
        return QString::fromUtf8(*b);
    return std::nullopt;
}

const Bencode *Bencode::value(const QString &key) const
{
    const Dict *d = dict();
    if (!d)
        return nullptr;
    const auto it = d->find(key);
    return it == d->end() ? nullptr : &it->second;
}

QByteArray Bencode::encode() const
{
    QByteArray out;
    encodeTo(out);
    return out;
}

void Bencode::encodeTo(QByteArray &out) const
{
    switch (kind()) {
    case Kind::Int:
        out += 'i';
        out += QByteArray::number(*toInt());
        out += 'e';
        break;
    case Kind::Bytes:
        // The length prefix counts bytes, not characters: the 3-byte string "abc" encodes as
        // "3:abc".
        out += QByteArray::number(bytes()->size());
        out += ':';
        out += *bytes();
        break;
    case Kind::List:
        out += 'l';
        for (const Bencode &item : *list())
            item.encodeTo(out);
        out += 'e';
        break;
    case Kind::Dict: {
        // Peers expect keys sorted as raw bytes, which is not QString order
        // for every key.
        std::vector<std::pair<QByteArray, const Bencode *>> items;
        items.reserve(dict()->size());
        for (const auto &[key, value] : *dict())
            items.emplace_back(key.toUtf8(), &value);
        // QByteArray's operator< compares bytes, so the key "Z" (0x5A) sorts before "a" (0x61).
        std::sort(items.begin(), items.end(),
                  [](const auto &a, const auto &b) { return a.first < b.first; });
        out += 'd';
        for (const auto &[key, value] : items) {
            out += QByteArray::number(key.size());
            out += ':';
            out += key;
            value->encodeTo(out);
        }
        out += 'e';
        break;
    }
    }
}

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Decimal digits to a value inside the signed 64-bit range, with the sign
// applied; absent on anything else. Overflow is checked before it happens.
std::optional<qint64> parseDecimal(const char *begin, const char *end, bool negative)
{
    if (begin == end)
        return std::nullopt;
    // The magnitude may reach 2^63 for the most negative value.
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    quint64 value = 0;
    for (const char *p = begin; p != end; ++p) {
        if (!isDigit(*p))
            return std::nullopt;
        const quint64 digit = quint64(*p - '0');
        // This is value*10+digit > limit rearranged so that nothing can overflow. With limit
        // 9223372036854775807 and value 922337203685477580, digit 7 gives (limit-7)/10 =
        // 922337203685477580 and passes, while digit 8 gives 922337203685477579 and is refused.
        if (value > (limit - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    // Negating qint64 on a magnitude of 2^63 would overflow, so that magnitude maps straight to
    // the minimum value.
    if (negative)
        return value == quint64(std::numeric_limits<qint64>::max()) + 1
                   ? std::numeric_limits<qint64>::min()
                   : -qint64(value);
    return qint64(value);
}

} // namespace

Bencode BencodeParser::parse(int depth)
{
    return parseValue(depth);
}

std::optional<Bencode> BencodeParser::tryParse(int depth)
{
    try {
        return parseValue(depth);
    } catch (const TorrentParseError &) {
        return std::nullopt;
    }
}

QByteArray BencodeParser::infoBytes() const
{
    if (!m_infoSpan)
        return {};
    // The span is half-open, so its length is second minus first.
    return m_bytes.mid(m_infoSpan->first, m_infoSpan->second - m_infoSpan->first);
}

// Recursion is bounded by kMaxDepth, so hostile nesting cannot exhaust the stack.
Bencode BencodeParser::parseValue(int depth)
{
    const qsizetype size = m_bytes.size();
    // A negative starting depth is refused rather than treated as extra nesting room.
    if (m_position >= size || depth >= kMaxDepth || depth < 0)
        throw TorrentParseError();

    const char lead = m_bytes.at(m_position);
    switch (lead) {
    case 'd': {
        ++m_position;
        Bencode::Dict dict;
        for (;;) {
            if (m_position >= size)
                throw TorrentParseError();
            if (m_bytes.at(m_position) == 'e') {
                ++m_position;
                return Bencode::fromDict(std::move(dict));
            }
            // Keys must be byte strings, which start with a digit. The depth test refuses a
            // non-empty dictionary at the last allowed level before its first key is even read.
            if (depth + 1 >= kMaxDepth || !isDigit(m_bytes.at(m_position)))
                throw TorrentParseError();
            const QString key = QString::fromUtf8(parseByteString());
            // Taken after the key is read, so the info span starts at the value's own lead byte
            // and covers only the value.
            const qsizetype valueStart = m_position;
            Bencode value = parseValue(depth + 1);
            // Only the outermost dictionary's "info" key is recorded. A repeated "info" moves the
            // span to the later value, just as insert_or_assign keeps that later value, and keys
            // whose bytes decode to the same QString also overwrite one another.
            if (depth == 0 && key == QLatin1String("info"))
                m_infoSpan = std::make_pair(valueStart, m_position);
            dict.insert_or_assign(key, std::move(value));
        }
    }
    case 'l': {
        ++m_position;
        Bencode::List list;
        for (;;) {
            if (m_position >= size)
                throw TorrentParseError();
            if (m_bytes.at(m_position) == 'e') {
                ++m_position;
                return Bencode::fromList(std::move(list));
            }
            list.push_back(parseValue(depth + 1));
        }
    }
    case 'i':
        return Bencode::fromInt(parseInteger());
    default:
        if (isDigit(lead))
            return Bencode::fromBytes(parseByteString());
        throw TorrentParseError();
    }
}

qint64 BencodeParser::parseInteger()
{
    const char *data = m_bytes.constData();
    const qsizetype start = m_position + 1; // past the "i"
    // The integer ends at the first 'e' after the 'i'. Anything between them other than one sign
    // and digits, such as "i1x2e", is refused by parseDecimal.
    const qsizetype end = m_bytes.indexOf('e', start);
    if (end < 0)
        throw TorrentParseError();
    const char *begin = data + start;
    bool negative = false;
    // A bare sign such as "i-e" leaves an empty digit range, which parseDecimal refuses.
    if (begin != data + end && (*begin == '+' || *begin == '-')) {
        negative = *begin == '-';
        ++begin;
    }
    const std::optional<qint64> value = parseDecimal(begin, data + end, negative);
    if (!value)
        throw TorrentParseError();
    // The position moves only once the value is good, so a throw leaves it at the start of the
    // failing integer.
    m_position = end + 1;
    return *value;
}

QByteArray BencodeParser::parseByteString()
{
    // For example, "4:spam" at position 0 gives colon 1, length 4, content at bytes 2 to 5, and a
    // new position of 6.
    const qsizetype colon = m_bytes.indexOf(':', m_position);
    if (colon < 0)
        throw TorrentParseError();
    const char *data = m_bytes.constData();
    const std::optional<qint64> length = parseDecimal(data + m_position, data + colon, false);
    // Compare against what is left rather than adding to the position, so a
    // huge length cannot overflow.
    const qsizetype contentStart = colon + 1;
    // The colon was found inside the buffer, so what is left is never negative, and a length of
    // exactly what is left is allowed.
    if (!length || *length > qint64(m_bytes.size() - contentStart))
        throw TorrentParseError();
    m_position = contentStart + qsizetype(*length);
    return m_bytes.mid(contentStart, qsizetype(*length));
}

} // namespace varmel
