/*
 * Builds magnet links from an info hash and a name, and reads magnet links back into torrent info.
 * makeMagnet percent-encodes every value with encodeValue and appends the public trackers.
 * parseMagnet and isV2OnlyMagnet take the query still fully encoded, split it with queryItems
 * (which decodes each name and value once) and pick exact topics by their prefix. A 32-character
 * base32 v1 hash is first turned into 40 hex digits by base32ToHex; then it must be 40 hex digits,
 * stored in lower case.
 */
#include "engine/magnet.h"

#include <QByteArray>

namespace varmel {

QStringList publicTrackers()
{
    // The one place that reads the override: tests and the self-test switch
    // the public trackers off so that nothing leaves the machine.
    const QByteArray off = qgetenv("VARMEL_NO_PUBLIC_TRACKERS");
    // Any non-empty value other than "0" switches them off, so "1", "yes" and even "false" all do.
    if (!off.isEmpty() && off != "0")
        return {};
    return {
        QStringLiteral("udp://tracker.opentrackr.org:1337/announce"),
        QStringLiteral("udp://open.stealth.si:80/announce"),
        QStringLiteral("udp://tracker.torrent.eu.org:451/announce"),
        QStringLiteral("udp://exodus.desync.com:6969/announce"),
    };
}

namespace {

// Letters and digits stay; every other UTF-8 byte becomes %XX.
QByteArray encodeValue(const QString &value)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    const QByteArray utf8 = value.toUtf8();
    QByteArray out;
    // Worst case: every byte becomes three characters.
    out.reserve(utf8.size() * 3);
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out += char(c);
        } else {
            out += '%';
            // High nibble, then low nibble: a space (0x20) becomes "%20", and "é" (UTF-8 C3 A9)
            // becomes "%C3%A9".
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

bool isHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

struct QueryItem
{
    QString name;
    std::optional<QString> value;
};

QString percentDecoded(QByteArrayView part)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(part.toByteArray()));
}

// Items split at "&", then at the first "="; "+" stays a plus sign.
QList<QueryItem> queryItems(const QByteArray &query)
{
    QList<QueryItem> items;
    for (const QByteArray &item : query.split('&')) {
        // An item without "=" has no value at all, which differs from "x=" with an empty value.
        const qsizetype eq = item.indexOf('=');
        if (eq < 0)
            items.append({percentDecoded(item), std::nullopt});
        else
            items.append({percentDecoded(QByteArrayView(item).first(eq)),
                          percentDecoded(QByteArrayView(item).sliced(eq + 1))});
    }
    return items;
}

} // namespace

std::optional<QUrl> makeMagnet(const QString &hash, const QString &name)
{
    QByteArray link = "magnet:?xt=" + encodeValue(QStringLiteral("urn:btih:") + hash);
    link += "&dn=" + encodeValue(name);
    for (const QString &tracker : publicTrackers())
        link += "&tr=" + encodeValue(tracker);
    const QUrl url = QUrl::fromEncoded(link, QUrl::StrictMode);
    // StrictMode rejects a link that does not parse as a valid URL; the caller then gets nothing.
    if (!url.isValid())
        return std::nullopt;
    return url;
}

namespace {

const QLatin1String kV1Topic("urn:btih:");
const QLatin1String kV2Topic("urn:btmh:");

} // namespace

namespace TorrentMetadata {

bool isV2OnlyMagnet(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (!trimmed.startsWith(QLatin1String("magnet:")))
        return false;
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || !url.hasQuery())
        return false;
    bool v2 = false;
    // Taken fully encoded so that an escaped "&" or "=" inside a value stays in that value, and it
    // is decoded only once.
    for (const QueryItem &item : queryItems(url.query(QUrl::FullyEncoded).toUtf8())) {
        if (item.name != QLatin1String("xt") || !item.value)
            continue;
        // Any v1 topic makes the answer false, even one after a v2 topic; true needs at least one
        // "urn:btmh:" topic and no v1 topic.
        if (item.value->startsWith(kV1Topic, Qt::CaseInsensitive))
            return false;
        v2 = v2 || item.value->startsWith(kV2Topic, Qt::CaseInsensitive);
    }
    return v2;
}

std::optional<QString> base32ToHex(const QString &text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    static const QString kAlphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567");
    QString out;
    quint32 buffer = 0;
    int bits = 0;
    // Upper-cased first, so lower-case base32 is accepted too. Each character adds 5 bits, and
    // every full 8 bits give one byte; 32 characters give 160 bits, 20 bytes, 40 hex digits.
    // Leftover bits under 8 are dropped, and empty text yields an empty string, not nothing.
    for (const QChar c : text.toUpper()) {
        const qsizetype value = kAlphabet.indexOf(c);
        if (value < 0)
            return std::nullopt;
        buffer = (buffer << 5) | quint32(value);
        bits += 5;
        if (bits >= 8) {
            const quint32 byte = (buffer >> (bits - 8)) & 0xFF;
            bits -= 8;
            // Keeps only the bits not yet written out, so the buffer never holds more than 12
            // bits. For "77": 31, then 1023 over 10 bits, byte 1023 >> 2 = 255 ("ff"), and 3 is
            // left over 2 bits.
            buffer &= (1u << bits) - 1;
            out += QLatin1Char(kHex[byte >> 4]);
            out += QLatin1Char(kHex[byte & 0x0F]);
        }
    }
    return out;
}

std::optional<TorrentInfo> parseMagnet(const QString &text)
{
    const QString trimmed = text.trimmed();
    // The scheme is compared with its case, which QUrl would fold.
    if (!trimmed.startsWith(QLatin1String("magnet:")))
        return std::nullopt;
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || !url.hasQuery())
        return std::nullopt;

    const QList<QueryItem> items = queryItems(url.query(QUrl::FullyEncoded).toUtf8());
    const auto first = [&](QLatin1String name) -> const QueryItem * {
        for (const QueryItem &item : items) {
            if (item.name == name)
                return &item;
        }
        return nullptr;
    };

    // A link may carry several exact topics (a hybrid torrent's v1 and v2
    // hashes, in either order); the v1 one is the one this engine joins.
    const QueryItem *xt = nullptr;
    // The first v1 topic wins, with its prefix compared without case.
    for (const QueryItem &item : items) {
        if (item.name == QLatin1String("xt") && item.value && item.value->startsWith(kV1Topic, Qt::CaseInsensitive)) {
            xt = &item;
            break;
        }
    }
    if (!xt)
        return std::nullopt;
    QString hash = xt->value->mid(kV1Topic.size());
    // Only exactly 32 characters are read as base32; if that fails, the text stays as it was and
    // is rejected below, since 32 is not 40.
    if (hash.size() == 32) {
        if (const std::optional<QString> hex = base32ToHex(hash))
            hash = *hex;
    }
    // Upper-case hex passes here and is lowered for infoHash below.
    if (hash.size() != 40 || !std::all_of(hash.cbegin(), hash.cend(), isHexDigit))
        return std::nullopt;

    TorrentInfo info;
    const QueryItem *dn = first(QLatin1String("dn"));
    // Without a "dn" value, the name is the hash as written in the link, before lower-casing;
    // "dn=" with nothing after it gives an empty name.
    info.name = dn && dn->value ? *dn->value : hash;
    info.infoHash = hash.toLower();
    // Trackers keep the link's order, and duplicates are kept.
    for (const QueryItem &item : items) {
        if (item.name == QLatin1String("tr") && item.value)
            info.trackers.append(*item.value);
    }
    // The parsed URL is kept as it came, not rebuilt from the fields.
    info.magnet = url;
    return info;
}

} // namespace TorrentMetadata

} // namespace varmel
