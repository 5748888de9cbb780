/*
 * Turns announce parameters into the bytes a tracker expects, and turns a tracker's answer into a
 * TrackerResult, using only the bytes passed in. The HTTP path builds a query URL with every
 * binary value percent-escaped and reads a bencoded dictionary. The UDP path builds the two
 * fixed-layout, big-endian requests of the connect-then-announce exchange, and checks each reply's
 * action and transaction id before reading it. Both reply readers hand peer bytes to parseCompact,
 * which caps the list. Both answer with an empty optional when a reply is too large, too short,
 * mismatched or malformed.
 */
#include "engine/trackers.h"

#include "engine/bencode.h"

#include <QtEndian>

// The pure halves of the tracker client: request building and reply reading,
// with no I/O (kept apart so that they can be fuzzed on their own).

namespace varmel::Tracker {

namespace {

constexpr qsizetype kCompactRecord = 6;
constexpr quint32 kActionConnect = 0;
constexpr quint32 kActionAnnounce = 1;
constexpr quint32 kEventStarted = 2;
// 8 + 4 + 4 + 20 + 20 + 8 + 8 + 8 + 4 + 4 + 4 + 4 + 2 = 98 bytes, the exact length
// udpAnnounceRequest appends, so the reserved buffer never has to grow.
constexpr qsizetype kAnnounceRequestSize = 98;

void putU16(QByteArray &out, quint16 v)
{
    char b[2];
    qToBigEndian(v, b);
    out.append(b, 2);
}

void putU32(QByteArray &out, quint32 v)
{
    char b[4];
    qToBigEndian(v, b);
    out.append(b, 4);
}

void putU64(QByteArray &out, quint64 v)
{
    char b[8];
    qToBigEndian(v, b);
    out.append(b, 8);
}

// There is no bounds check here: callers test the view's size first, as both UDP reply parsers do
// before reading offsets up to 16.
quint32 u32At(QByteArrayView bytes, qsizetype offset)
{
    return qFromBigEndian<quint32>(bytes.data() + offset);
}

// Every byte as %XX, letters and digits included.
QString escapeAll(QByteArrayView bytes)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    QString out;
    out.reserve(bytes.size() * 3);
    // Escaping letters and digits too keeps every byte unambiguous. Byte 0xAB gives c >> 4 = 10
    // and c & 0x0F = 11, so "%AB"; a 20-byte hash becomes 60 characters, matching the reserve.
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        out += QLatin1Char('%');
        out += QLatin1Char(kHex[c >> 4]);
        out += QLatin1Char(kHex[c & 0x0F]);
    }
    return out;
}

} // namespace

QList<PeerAddr> parseCompact(QByteArrayView bytes)
{
    QList<PeerAddr> peers;
    const qsizetype count = qMin(bytes.size() / kCompactRecord, kMaxPeersPerReply);
    peers.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        const auto *r = reinterpret_cast<const uchar *>(bytes.data() + i * kCompactRecord);
        peers.append(PeerAddr{QStringLiteral("%1.%2.%3.%4").arg(r[0]).arg(r[1]).arg(r[2]).arg(r[3]),
                              quint16((quint16(r[4]) << 8) | r[5])});
    }
    return peers;
}

QString httpAnnounceText(const QString &announceUrl, QByteArrayView infoHash, QByteArrayView peerId, quint16 port)
{
    // An announce URL that already carries a query ("...?key=x") gets its parameters after '&'
    // instead of a second '?'.
    const QChar separator = announceUrl.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?');
    // The counters are fixed (nothing transferred, one byte left, event started), and compact=1
    // asks for the 6-byte peer form that parseCompact reads.
    return announceUrl + separator + QLatin1String("info_hash=") + escapeAll(infoHash)
           + QLatin1String("&peer_id=") + escapeAll(peerId) + QLatin1String("&port=") + QString::number(port)
           + QLatin1String("&uploaded=0&downloaded=0&left=1&compact=1&numwant=80&event=started");
}

std::optional<TrackerResult> parseHttpReply(QByteArrayView body)
{
    // The size limit is applied before any parsing, so an oversized body is refused without being
    // walked.
    if (body.size() > kMaxHttpReplyBytes)
        return std::nullopt;
    BencodeParser parser(body.toByteArray());
    const std::optional<Bencode> root = parser.tryParse(0);
    if (!root || !root->isDict())
        return std::nullopt;
    TrackerResult result;
    // Only the compact byte-string form of peers is read; a list of dictionaries leaves peers
    // empty, while seeders and leechers may still be set.
    if (const Bencode *peers = root->value(QStringLiteral("peers")); peers && peers->isBytes())
        result.peers = parseCompact(*peers->bytes());
    if (const Bencode *complete = root->value(QStringLiteral("complete")))
        result.seeders = complete->toInt();
    if (const Bencode *incomplete = root->value(QStringLiteral("incomplete")))
        result.leechers = incomplete->toInt();
    return result;
}

std::optional<std::pair<QString, quint16>> udpEndpoint(const QUrl &url)
{
    const QString host = url.host();
    // url.port falls back to kDefaultUdpPort only when the URL names no port; the range check
    // keeps the quint16 cast from wrapping.
    const int port = url.port(kDefaultUdpPort);
    if (!url.isValid() || host.isEmpty() || port < 0 || port > 65535)
        return std::nullopt;
    return std::make_pair(host, quint16(port));
}

QByteArray udpConnectRequest(quint32 transactionId)
{
    QByteArray out;
    // 8-byte protocol id, 4-byte action and 4-byte transaction id: 16 bytes in all.
    out.reserve(16);
    putU64(out, kUdpProtocolId);
    putU32(out, kActionConnect);
    putU32(out, transactionId);
    return out;
}

std::optional<quint64> parseUdpConnectReply(QByteArrayView reply, quint32 transactionId)
{
    // A reply shorter than 16 bytes, or with another action or another transaction id, is refused;
    // bytes past the connection id at offset 8 are ignored.
    if (reply.size() < kUdpConnectReplySize || u32At(reply, 0) != kActionConnect
        || u32At(reply, 4) != transactionId)
        return std::nullopt;
    return qFromBigEndian<quint64>(reply.data() + 8);
}

QByteArray udpAnnounceRequest(quint64 connectionId, quint32 transactionId, QByteArrayView infoHash,
                              QByteArrayView peerId, quint32 key, quint16 port)
{
    QByteArray out;
    out.reserve(kAnnounceRequestSize);
    putU64(out, connectionId);
    putU32(out, kActionAnnounce);
    putU32(out, transactionId);
    // Exactly 20 bytes each, whatever the caller passed.
    out += infoHash.first(qMin<qsizetype>(infoHash.size(), 20));
    out += QByteArray(20 - qMin<qsizetype>(infoHash.size(), 20), '\0');
    out += peerId.first(qMin<qsizetype>(peerId.size(), 20));
    out += QByteArray(20 - qMin<qsizetype>(peerId.size(), 20), '\0');
    putU64(out, 0); // downloaded
    putU64(out, 1); // left
    putU64(out, 0); // uploaded
    putU32(out, kEventStarted);
    putU32(out, 0); // IP address: the sender's
    putU32(out, key);
    putU32(out, 0xFFFFFFFFu); // num_want: the tracker's default
    putU16(out, port);
    return out;
}

std::optional<TrackerResult> parseUdpAnnounceReply(QByteArrayView reply, quint32 transactionId)
{
    // Offset 8 (the tracker's interval) is not read; leechers sit at offset 12, seeders at 16, and
    // compact peers run from byte 20 on.
    if (reply.size() < kUdpAnnounceReplyHeader || u32At(reply, 0) != kActionAnnounce
        || u32At(reply, 4) != transactionId)
        return std::nullopt;
    TrackerResult result;
    result.leechers = qint64(u32At(reply, 12));
    result.seeders = qint64(u32At(reply, 16));
    result.peers = parseCompact(reply.sliced(kUdpAnnounceReplyHeader));
    return result;
}

} // namespace varmel::Tracker
