#pragma once

#include <QtGlobal>

#include <optional>
#include <vector>

class QBitArray;

namespace varmel {

// The streaming piece order of one file of a torrent, and how much of what
// playback needs first is present. A plain value: no I/O, no locking.
struct StreamBuffer
{
    // The player needs this much from the playhead before it starts.
    static constexpr qint64 kOpeningWindow = 8 * 1024 * 1024;
    // Containers often keep their index at the end of the file.
    static constexpr qint64 kTailWindow = 3 * 1024 * 1024;
    // Files up to this long have no tail of their own: every read moves the
    // playhead.
    static constexpr qint64 kTailProbeMinFile = 6 * 1024 * 1024;

    // Whether a read starting at position (relative to the file) is the
    // player probing the index at the end of the file rather than seeking:
    // such a read must not move the playhead, or the opening window would
    // follow every probe.
    static bool isTailProbe(qint64 fileLength, qint64 position)
    {
        return fileLength > kTailProbeMinFile && position >= fileLength - kTailWindow;
    }

    qint64 fileOffset = 0;  // the file's first byte in the torrent's payload
    qint64 fileLength = 0;
    qint64 pieceLength = 1; // at least 1
    qint64 pieceCount = 0;
    std::vector<qint64> extraPieces; // fetched right after the two windows (subtitles)
    qint64 playhead = 0;    // relative to the file
    // Where the player reads the tail (a probe of the index at the end),
    // until the playhead moves: the player can do nothing else before those
    // bytes come, so they are fetched before the opening window.
    std::optional<qint64> tailRead;

    // Ascending, gap-free piece indices covering length bytes of the file
    // from relStart, clamped to the file.
    std::vector<qint64> pieces(qint64 relStart, qint64 length) const;
    // Every piece of interest once, in fetch order.
    std::vector<qint64> priorityOrder() const;
    // Share (0..1) of the opening-window and tail pieces that are present;
    // an index beyond the flags counts as missing.
    double progress(const std::vector<bool> &have) const;
    double progress(const QBitArray &have) const;
    // The opening-window pieces then the tail pieces: what the player waits
    // for before it can start, and again after a seek.
    std::vector<qint64> windowPieces() const;
};

} // namespace varmel
