#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace varmel {

// The one data file of a session, "payload.dat": the torrent's files laid back
// to back, sized to the payload at once and left sparse; only verified pieces
// are written into it. Reads and writes are positioned, so copies of a
// PayloadFile may be used on any threads at once; the file stays open while
// any copy that had it open is left, so closing never pulls it from under a
// read or write running elsewhere.
class PayloadFile
{
public:
    static constexpr const char *kFileName = "payload.dat";

    // Creates the folder (with parents) and the file when missing, opens it
    // for reading and writing and sets its length. Failures leave it closed.
    bool open(const QString &folder, qint64 total);
    void close();
    bool isOpen() const { return m_fd != nullptr; }

    // 0 when every byte went to the file, else the error that stopped the
    // write (ENOSPC on a full disk, EFBIG past the file size limit, EBADF
    // when the file is not open).
    int writeAt(qint64 offset, const QByteArray &bytes) const;
    // Up to length bytes from offset (fewer at the end of the file); absent
    // when the file is closed or reading fails.
    std::optional<QByteArray> readAt(qint64 offset, qint64 length) const;

private:
    struct Descriptor;
    std::shared_ptr<const Descriptor> m_fd;
};

} // namespace varmel
