/*
 * Feeds arbitrary bytes to both torrent metadata readers and, whenever one accepts them, checks
 * that the result holds together: a bounded piece length, a non-empty file list, offsets that are
 * running sums of the file sizes adding up to the total, and pieces with 20-byte hashes whose
 * sizes exactly cover the total.
 */
#include "engine/info_dict.h"
#include "fuzz_check.h"

#include <cstddef>
#include <cstdint>

using namespace varmel;

namespace {

void checkMeta(const TorrentMeta &meta)
{
    FUZZ_CHECK(meta.pieceLength >= 1 && meta.pieceLength <= TorrentMeta::kMaxPieceLength);
    FUZZ_CHECK(!meta.files.isEmpty());
    FUZZ_CHECK(meta.offsets.size() == meta.files.size());
    qint64 sum = 0;
    for (qsizetype i = 0; i < meta.files.size(); ++i) {
        FUZZ_CHECK(meta.files[i].size >= 0);
        FUZZ_CHECK(meta.offsets[i] == sum);
        sum += meta.files[i].size;
    }
    FUZZ_CHECK(sum == meta.total);
    qint64 covered = 0;
    // Piece sizes must sum to the total and none may be empty, so a short last piece passes but no
    // piece may reach past the end of the data.
    for (qint64 p = 0; p < meta.pieceCount(); ++p) {
        FUZZ_CHECK(meta.hashes[p].size() == 20);
        FUZZ_CHECK(meta.pieceSize(p) >= 1);
        covered += meta.pieceSize(p);
    }
    FUZZ_CHECK(covered == meta.total);
}

} // namespace

// The engine reader, both as a raw info dictionary from peers and as a
// whole torrent file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const std::optional<TorrentMeta> meta = TorrentMeta::parse(bytes))
        checkMeta(*meta);
    if (const std::optional<ParsedTorrentFile> file = TorrentMeta::parseTorrentFile(bytes)) {
        FUZZ_CHECK(file->hash.size() == 20);
        checkMeta(file->meta);
    }
    return 0;
}
