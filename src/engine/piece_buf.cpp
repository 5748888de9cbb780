#include "engine/piece_buf.h"

#include <cstring>

namespace varmel {

PieceBuf::PieceBuf(qint64 pieceSize)
    : m_data(qsizetype(pieceSize), '\0')
    , m_got(std::size_t(blockCount(pieceSize)), false)
{
}

bool PieceBuf::addBlock(qint64 block, QByteArrayView bytes)
{
    if (m_got[std::size_t(block)])
        return false;
    std::memcpy(m_data.data() + block * kBlockSize, bytes.data(), std::size_t(bytes.size()));
    m_got[std::size_t(block)] = true;
    ++m_count;
    return true;
}

} // namespace varmel
