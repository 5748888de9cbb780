/*
 * Turns a bencoded info dictionary into a TorrentMeta, rejecting a bad piece length, a hash string
 * not a multiple of the digest size, no files, negative or overflowing sizes, or a hash count that
 * does not match the payload. parseTorrentFile takes the info bytes exactly as they stand in a
 * whole torrent file, hashes them for the info hash, passes them to parse and adds the trackers
 * from the outer dictionary.
 */
#include "engine/info_dict.h"

#include "engine/metainfo_fields.h"
#include "engine/sha1.h"

#include <QHashFunctions>

namespace varmel {

// Hashes path and size only; entries equal under operator== agree on both, so they hash alike.
size_t qHash(const TorrentFileEntry &entry, size_t seed) noexcept
{
    return qHashMulti(seed, entry.path, entry.size);
}

qint64 TorrentMeta::pieceSize(qint64 index) const
{
    if (index < 0 || index >= pieceCount())
        return 0;
    // E.g. total 10, pieceLength 4: index 2 starts at 8 and holds min(4, 2) = 2 bytes.
    const qint64 start = index * pieceLength;
    return std::min(pieceLength, total - start);
}

std::optional<TorrentMeta> TorrentMeta::parse(QByteArrayView infoRaw)
{
    // The raw bytes are wrapped as the value of an "info" key so the parser reads them as one
    // dictionary; 8 covers "d4:info" and the closing 'e'.
    QByteArray wrapped;
    wrapped.reserve(infoRaw.size() + 8);
    wrapped += "d4:info";
    wrapped += infoRaw;
    wrapped += 'e';
    BencodeParser parser(std::move(wrapped));
    const std::optional<Bencode> root = parser.tryParse(0);
    if (!root || !root->dict() || root->dict()->empty())
        return std::nullopt;
    const Bencode *info = root->value(QStringLiteral("info"));
    if (!info || !info->dict() || info->dict()->empty())
        return std::nullopt;

    const Bencode *pieceLengthValue = info->value(QStringLiteral("piece length"));
    if (!pieceLengthValue || !pieceLengthValue->isInt())
        return std::nullopt;
    const qint64 pieceLength = *pieceLengthValue->toInt();
    if (pieceLength < 1 || pieceLength > kMaxPieceLength)
        return std::nullopt;

    const Bencode *piecesValue = info->value(QStringLiteral("pieces"));
    if (!piecesValue || !piecesValue->isBytes() || piecesValue->bytes()->size() % kSha1Size != 0)
        return std::nullopt;

    TorrentMeta meta;
    meta.pieceLength = pieceLength;
    const QByteArray &pieces = *piecesValue->bytes();
    const qsizetype count = pieces.size() / kSha1Size;
    meta.hashes.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        meta.hashes.append(pieces.mid(i * kSha1Size, kSha1Size));

    meta.name = metainfo::name(*info, QStringLiteral("Unnamed"));
    meta.files = metainfo::files(*info, meta.name);
    if (meta.files.isEmpty())
        return std::nullopt;

    meta.offsets.reserve(meta.files.size());
    qint64 total = 0;
    for (const TorrentFileEntry &file : std::as_const(meta.files)) {
        // A negative size would put later files before earlier ones.
        if (file.size < 0)
            return std::nullopt;
        meta.offsets.append(total);
        if (qAddOverflow(total, file.size, &total))
            return std::nullopt;
    }
    meta.total = total;

    // The pieces must cover the payload exactly: one piece too many would
    // leave a last piece of no bytes, one too few would leave bytes no piece
    // can verify.
    const qint64 needed = total / pieceLength + (total % pieceLength != 0 ? 1 : 0);
    if (needed != count)
        return std::nullopt;
    return meta;
}

std::optional<ParsedTorrentFile> TorrentMeta::parseTorrentFile(QByteArrayView bytes)
{
    BencodeParser parser(bytes.toByteArray());
    const std::optional<Bencode> root = parser.tryParse(0);
    // Without a located info dictionary there are no raw bytes to hash or parse.
    if (!root || !root->isDict() || !parser.infoSpan())
        return std::nullopt;
    const QByteArray infoRaw = parser.infoBytes();
    std::optional<TorrentMeta> meta = parse(infoRaw);
    if (!meta)
        return std::nullopt;
    return ParsedTorrentFile{sha1(infoRaw), std::move(*meta), metainfo::trackers(*root)};
}

} // namespace varmel
