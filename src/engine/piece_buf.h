#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace varmel {

inline constexpr qint64 kBlockSize = 16384;

// Index of a piece of the torrent.
struct PieceIndex
{
    std::uint32_t value = 0;
    friend bool operator==(PieceIndex, PieceIndex) = default;
};

// One 16 KiB block of one piece. Kept as 32 + 32 bits so that pieces of any
// length the metadata allows get distinct keys (a 12-bit block field would
// let blocks of neighbouring pieces collide above 64 MiB per piece).
struct BlockKey
{
    std::uint32_t piece = 0;
    std::uint32_t block = 0;
    std::uint64_t packed() const { return (std::uint64_t(piece) << 32) | block; }
    friend bool operator==(BlockKey, BlockKey) = default;
};

struct BlockKeyHash
{
    std::size_t operator()(BlockKey k) const noexcept { return std::hash<std::uint64_t>()(k.packed()); }
};

// Number of blocks of a piece of the given size.
inline qint64 blockCount(qint64 pieceSize) { return (pieceSize + kBlockSize - 1) / kBlockSize; }
// Length of block b of a piece of the given size.
inline qint64 blockLength(qint64 pieceSize, qint64 block)
{
    const qint64 rest = pieceSize - block * kBlockSize;
    return rest < kBlockSize ? rest : kBlockSize;
}

// A piece being assembled from its blocks, in memory until it is whole.
class PieceBuf
{
public:
    // storage: at least pieceSize bytes of any content (every byte is
    // overwritten by a block before the piece is complete); a fresh buffer
    // when none is given.
    explicit PieceBuf(qint64 pieceSize, QByteArray storage = {});

    qint64 size() const { return m_data.size(); }
    qint64 blocks() const { return qint64(m_from.size()); }
    qint64 count() const { return m_count; }
    bool complete() const { return m_count == blocks(); }
    bool hasBlock(qint64 block) const { return m_from[std::size_t(block)] != 0; }
    // Which source (a number other than 0) sent each block; 0 for a block
    // not in yet.
    const std::vector<std::uint32_t> &sources() const { return m_from; }
    const QByteArray &data() const { return m_data; }
    // Hands the bytes over (to the disk job, or back to a pool); the buffer
    // is empty afterwards.
    QByteArray takeData() { return std::exchange(m_data, QByteArray()); }

    // Copies a block in and notes its source (not 0). The caller has checked
    // that the block number and its length fit the piece. Returns false when
    // the block was already in.
    bool addBlock(qint64 block, QByteArrayView bytes, std::uint32_t source);
    // Takes out the blocks of the given source, as if they never came;
    // returns how many there were.
    qint64 dropBlocksFrom(std::uint32_t source);

private:
    QByteArray m_data;
    std::vector<std::uint32_t> m_from;
    qint64 m_count = 0;
};

// Buffers of finished or dropped pieces kept for the next pieces: a fresh
// zero-filled buffer per piece costs a page fault per page and a map and
// unmap of its own, which at a few hundred MiB/s is most of the session
// thread's time. Lives on the session thread.
class PieceBufferPool
{
public:
    explicit PieceBufferPool(int keep = 4) : m_keep(keep) {}

    void setKeep(int keep) { m_keep = keep; }
    // size bytes of unspecified content.
    QByteArray take(qint64 size);
    // A buffer that came from take(); kept when nothing else shares it and
    // fewer than keep are idle.
    void give(QByteArray buffer);

    // Buffers taken and not given back yet, and those waiting for reuse.
    int outstanding() const { return m_outstanding; }
    int idle() const { return int(m_idle.size()); }

private:
    int m_keep;
    int m_outstanding = 0;
    std::vector<QByteArray> m_idle;
};

} // namespace varmel
