/*
 * Decides where a replay starts, which key it is stored under, which peers a magnet link names,
 * what name a torrent's subtitle file is saved as, how hex text becomes bytes, and which URL
 * schemes may be streamed. Every function depends only on its arguments, so each can be checked
 * against tables of inputs.
 */
#include "playback/playback_rules.h"

#include "storage/hex_digit.h"

#include <QFileInfo>
#include <QUrlQuery>

#include <algorithm>

namespace varmel {

double PlaybackRules::resumeStart(const std::optional<HistoryEntry> &stored)
{
    // A missing entry and one not worth resuming both give 0.
    return stored && isWorthResuming(stored->position, stored->duration) ? stored->position : 0.0;
}

QString PlaybackRules::replayKey(const QString &itemID, const QString &oldKey)
{
    // Only the first bar splits: "a|b|c" gives the pieces "a" and "b|c", so the result is itemID +
    // "|b|c". A key without a bar, such as "abc", gives itemID + "|abc".
    const qsizetype bar = oldKey.indexOf(u'|');
    QStringList pieces = bar < 0 ? QStringList{oldKey} : QStringList{oldKey.left(bar), oldKey.mid(bar + 1)};
    // Dropping empty pieces makes "a|" keep "a" instead of the empty tail, and makes an empty key
    // end in a bare "|".
    pieces.removeAll(QString());
    return itemID + u'|' + (pieces.isEmpty() ? QString() : pieces.last());
}

QList<PeerAddr> PlaybackRules::magnetPeers(const QUrl &magnet)
{
    constexpr uint kMaxPort = 65535;
    QList<PeerAddr> peers;
    const QUrlQuery query(magnet);
    for (const auto &[name, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (name != u"x.pe" || value.isEmpty())
            continue;
        // The last colon splits host from port, so "[::1]:6881" keeps the host "[::1]" and the
        // port 6881.
        const qsizetype colon = value.lastIndexOf(u':');
        if (colon < 0)
            continue;
        const QString portText = value.mid(colon + 1);
        // Only the characters 0 to 9 pass, whatever toUInt would accept on its own; an empty port
        // is refused as well.
        const bool digitsOnly = !portText.isEmpty() && std::all_of(portText.cbegin(), portText.cend(), [](QChar c) {
            return c >= u'0' && c <= u'9';
        });
        bool ok = false;
        const uint port = portText.toUInt(&ok, 10);
        // The cast below cannot overflow, because any port above 65535 is skipped here.
        if (!digitsOnly || !ok || port > kMaxPort)
            continue;
        peers.append(PeerAddr{value.left(colon), quint16(port)});
    }
    return peers;
}

namespace {

// Cuts text to at most `limit` bytes of UTF-8 without splitting a character.
QString cutToUtf8Bytes(const QString &text, qsizetype limit)
{
    QString out;
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < text.size();) {
        // A surrogate pair is measured and copied as one piece, so a four-byte character is never
        // cut in half; a lone high surrogate at the end counts as one unit.
        const qsizetype width = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString piece = text.mid(i, width);
        const qsizetype pieceBytes = piece.toUtf8().size();
        // Stops at the first piece that does not fit: with a limit of 5, "aé€" costs 1, then 3,
        // then 6 bytes, so the result is "aé".
        if (bytes + pieceBytes > limit)
            break;
        out += piece;
        bytes += pieceBytes;
        i += width;
    }
    return out;
}

// `stem` + `tail` + `suffix` within the byte limit, cutting the stem.
QString fitName(const QString &stem, const QString &tail, const QString &suffix)
{
    // When the tail and suffix together exceed the limit, the room is clamped to zero and the stem
    // is dropped completely.
    const qsizetype room = PlaybackRules::kMaxFileNameBytes - tail.toUtf8().size() - suffix.toUtf8().size();
    return cutToUtf8Bytes(stem, std::max<qsizetype>(room, 0)) + tail + suffix;
}

} // namespace

std::optional<QString> PlaybackRules::subtitleFileName(const QString &torrentPath, const QSet<QString> &taken)
{
    // Both separators count: a name from a torrent may use either.
    const qsizetype cut = std::max(torrentPath.lastIndexOf(u'/'), torrentPath.lastIndexOf(u'\\'));
    // With no separator the cut is -1, so the whole path is used as the name.
    const QString name = torrentPath.mid(cut + 1);
    if (name.isEmpty() || name == u"." || name == u"..")
        return std::nullopt;
    for (QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control)
            return std::nullopt;
    }
    const qsizetype dot = name.lastIndexOf(u'.');
    // A dot at index 0 does not count as an extension, so ".srt" is kept whole as the stem with no
    // suffix.
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString suffix = dot > 0 ? name.mid(dot) : QString();
    QString candidate = fitName(stem, QString(), suffix);
    // Numbering starts at 2 and rises until the name is free: if "a.srt" and "a (2).srt" are both
    // taken, the result is "a (3).srt". Each try is cut to fit within the byte limit again.
    for (int n = 2; taken.contains(candidate); ++n)
        candidate = fitName(stem, QStringLiteral(" (%1)").arg(n), suffix);
    // The stem cut can still leave an empty or dot-only name, and such a result is refused here.
    if (candidate.isEmpty() || candidate == u"." || candidate == u"..")
        return std::nullopt;
    return candidate;
}

std::optional<QByteArray> PlaybackRules::hexData(const QString &text)
{
    constexpr qsizetype kHexDigits = 40;
    // Any length other than 40 is refused before any digit is read.
    if (text.size() != kHexDigits)
        return std::nullopt;
    QByteArray bytes;
    bytes.reserve(kHexDigits / 2);
    for (qsizetype i = 0; i < kHexDigits; i += 2) {
        const int high = hexDigitValue(text.at(i).unicode());
        const int low = hexDigitValue(text.at(i + 1).unicode());
        if (high < 0 || low < 0)
            return std::nullopt;
        // Each pair becomes one byte, high digit first: "ff" gives 255.
        bytes.append(char(high * 16 + low));
    }
    return bytes;
}

bool PlaybackRules::isStreamableScheme(const QUrl &url)
{
    // Lowered first, so "HTTP" and "Https" pass as well.
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https";
}

} // namespace varmel
