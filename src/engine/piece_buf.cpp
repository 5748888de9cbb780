/*
 * PieceBuf holds one piece's bytes and, for each 16 KiB block, the nonzero source that delivered
 * it; 0 marks a block not in yet. m_count tracks how many entries are nonzero, so complete() needs
 * no scan. PieceBufferPool hands out piece buffers: take reuses an idle buffer with enough
 * capacity, and give puts an unshared one back for later.
 */
#include "engine/piece_buf.h"

#include <cstring>

namespace varmel {

PieceBuf::PieceBuf(qint64 pieceSize, QByteArray storage)
    : m_data(std::move(storage))
    , m_from(std::size_t(blockCount(pieceSize)), 0)
{
    // The buffer is resized to exactly pieceSize, so a larger pooled buffer shrinks and an empty
    // default one gets allocated.
    if (m_data.size() != pieceSize)
        m_data.resize(qsizetype(pieceSize));
}

bool PieceBuf::addBlock(qint64 block, QByteArrayView bytes, std::uint32_t source)
{
    // A duplicate block keeps its first bytes and source, and is not counted again.
    if (m_from[std::size_t(block)] != 0)
        return false;
    // Block b starts at b * 16384, so block 3 starts at byte 49152.
    std::memcpy(m_data.data() + block * kBlockSize, bytes.data(), std::size_t(bytes.size()));
    m_from[std::size_t(block)] = source;
    ++m_count;
    return true;
}

qint64 PieceBuf::dropBlocksFrom(std::uint32_t source)
{
    qint64 dropped = 0;
    // 0 is the mark for a missing block, so dropping source 0 would count the gaps instead.
    if (source == 0)
        return dropped;
    for (std::uint32_t &from : m_from) {
        if (from == source) {
            from = 0;
            ++dropped;
        }
    }
    m_count -= dropped;
    return dropped;
}

QByteArray PieceBufferPool::take(qint64 size)
{
    // The count goes up whether the buffer is reused or freshly made.
    ++m_outstanding;
    for (auto it = m_idle.begin(); it != m_idle.end(); ++it) {
        if (it->capacity() < size)
            continue;
        QByteArray buffer = std::move(*it);
        m_idle.erase(it);
        // Within its capacity and unshared: no allocation, no fill.
        buffer.resize(qsizetype(size));
        return buffer;
    }
    return QByteArray(qsizetype(size), Qt::Uninitialized);
}

void PieceBufferPool::give(QByteArray buffer)
{
    if (m_outstanding > 0)
        --m_outstanding;
    // A buffer still shared elsewhere is not kept; writing into it later would make Qt copy it
    // anyway.
    if (buffer.isNull() || !buffer.isDetached() || int(m_idle.size()) >= m_keep)
        return;
    m_idle.push_back(std::move(buffer));
}

} // namespace varmel
