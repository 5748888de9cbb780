/*
 * Works out which pieces of the torrent cover byte ranges of one file and in what order to fetch
 * them for streaming. pieces() maps a file-relative byte range to piece indices through fileOffset
 * and pieceLength. windowPieces() joins the opening window at the playhead with the tail window.
 * priorityOrder() stacks the tail read, both windows, the extras, the rest from the playhead and
 * then the whole file, listing each piece once. progress() gives the share of window pieces
 * already present.
 */
#include "engine/stream_buffer.h"

#include <QBitArray>

#include <algorithm>

namespace varmel {

std::vector<qint64> StreamBuffer::pieces(qint64 relStart, qint64 length) const
{
    if (length < 1 || fileLength < 1 || pieceLength < 1)
        return {};
    // A negative relStart starts at byte 0, and one past the file starts at its last byte.
    const qint64 start = std::clamp(relStart, qint64(0), fileLength - 1);
    // relStart + length may overflow for extreme arguments; the end never
    // lies past fileLength anyway.
    const qint64 end = relStart > fileLength - length ? fileLength : relStart + length;
    // Keeps at least one byte, so a range that clamps to nothing still yields the piece holding
    // start.
    const qint64 lastByte = std::max(end - 1, start);
    // With fileOffset 0 and pieceLength 4 MiB, pieces(0, 10 MiB) gives first 0 and last (10 MiB -
    // 1) / 4 MiB = 2, so the result is {0, 1, 2}.
    const qint64 first = (fileOffset + start) / pieceLength;
    // Capped at the last piece, so a pieceCount too small for the file can leave last below first.
    const qint64 last = std::min((fileOffset + lastByte) / pieceLength, pieceCount - 1);
    std::vector<qint64> out;
    if (last < first)
        return out;
    out.reserve(size_t(last - first + 1));
    for (qint64 i = first; i <= last; ++i)
        out.push_back(i);
    return out;
}

std::vector<qint64> StreamBuffer::windowPieces() const
{
    std::vector<qint64> out = pieces(playhead, kOpeningWindow);
    const std::vector<qint64> tail = pieces(std::max(fileLength - kTailWindow, qint64(0)), kTailWindow);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

std::vector<qint64> StreamBuffer::priorityOrder() const
{
    // Rebuilt whenever the playhead moves: a flag per piece, not a hash set.
    std::vector<qint64> order;
    // Sized from pieceCount, which may be zero or negative; the range check in append stops any
    // index outside it before seen is touched.
    std::vector<bool> seen(std::size_t(std::max<qint64>(pieceCount, 0)), false);
    const auto append = [&](const std::vector<qint64> &group) {
        for (qint64 index : group) {
            // Drops indices from extraPieces that fall outside the torrent, and any piece already
            // taken by an earlier group.
            if (index < 0 || index >= pieceCount || seen[std::size_t(index)])
                continue;
            seen[std::size_t(index)] = true;
            order.push_back(index);
        }
    };
    if (tailRead)
        append(pieces(*tailRead, fileLength - *tailRead));
    append(windowPieces());
    append(extraPieces);
    append(pieces(playhead, fileLength - playhead));
    // The last group adds the pieces before the playhead, so every piece of the file ends up in
    // the order.
    append(pieces(0, fileLength));
    return order;
}

namespace {

template<typename Flags, typename Count, typename At>
double shareOf(std::vector<qint64> window, const Flags &have, Count count, At at)
{
    // The opening window and the tail overlap in short files: each piece counts once.
    std::sort(window.begin(), window.end());
    window.erase(std::unique(window.begin(), window.end()), window.end());
    // Nothing to wait for counts as fully buffered.
    if (window.empty())
        return 1.0;
    qint64 present = 0;
    for (qint64 index : window) {
        if (index >= 0 && index < qint64(count(have)) && at(have, index))
            ++present;
    }
    return double(present) / double(window.size());
}

} // namespace

double StreamBuffer::progress(const std::vector<bool> &have) const
{
    return shareOf(windowPieces(), have, [](const auto &h) { return h.size(); },
                   [](const auto &h, qint64 i) { return bool(h[size_t(i)]); });
}

double StreamBuffer::progress(const QBitArray &have) const
{
    return shareOf(windowPieces(), have, [](const auto &h) { return h.size(); },
                   [](const auto &h, qint64 i) { return h.testBit(qsizetype(i)); });
}

} // namespace varmel
