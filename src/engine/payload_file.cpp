#include "engine/payload_file.h"

#include <QDir>

namespace varmel {

bool PayloadFile::open(const QString &folder, qint64 total)
{
    close();
    QDir().mkpath(folder);
    m_file.setFileName(QDir(folder).filePath(QString::fromLatin1(kFileName)));
    // Unbuffered, so that a failed write (a full disk) shows at the write
    // that caused it and the piece is not taken as stored.
    if (!m_file.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        return false;
    m_file.resize(total);
    return true;
}

void PayloadFile::close()
{
    if (m_file.isOpen())
        m_file.close();
}

bool PayloadFile::writeAt(qint64 offset, const QByteArray &bytes)
{
    if (!m_file.isOpen() || offset < 0 || !m_file.seek(offset))
        return false;
    return m_file.write(bytes) == bytes.size();
}

std::optional<QByteArray> PayloadFile::readAt(qint64 offset, qint64 length)
{
    if (!m_file.isOpen() || offset < 0 || length < 0 || !m_file.seek(offset))
        return std::nullopt;
    // Never allocate more than the file can give.
    length = qMin(length, qMax<qint64>(0, m_file.size() - offset));
    QByteArray out(qsizetype(length), Qt::Uninitialized);
    const qint64 got = m_file.read(out.data(), length);
    if (got < 0)
        return std::nullopt;
    out.truncate(qsizetype(got));
    return out;
}

} // namespace varmel
