#include "engine/payload_file.h"

#include "storage/private_files.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varmel {

struct PayloadFile::Descriptor
{
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor() { ::close(fd); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    const int fd;
};

bool PayloadFile::open(const QString &folder, qint64 total)
{
    close();
    // The stream data is the user's alone: what they watch is nobody's business.
    makePrivateFolder(folder);
    const QByteArray path = QFile::encodeName(QDir(folder).filePath(QString::fromLatin1(kFileName)));
    // Unbuffered: a failed write (a full disk) shows at the write that caused
    // it, and the piece is not taken as stored.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, kOwnerOnlyFileMode);
    if (fd < 0)
        return false;
    // A file left by an older run may still be readable by others.
    [[maybe_unused]] const int narrowed = ::fchmod(fd, kOwnerOnlyFileMode);
    m_fd = std::make_shared<const Descriptor>(fd);
    // A failure leaves the file shorter; writes still grow it.
    [[maybe_unused]] const int sized = ::ftruncate(fd, off_t(total));
    return true;
}

void PayloadFile::close()
{
    m_fd.reset();
}

int PayloadFile::writeAt(qint64 offset, const QByteArray &bytes) const
{
    if (!m_fd)
        return EBADF;
    if (offset < 0)
        return EINVAL;
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(m_fd->fd, bytes.constData() + done, size_t(bytes.size() - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        // No progress and no error: the device takes no more.
        if (n == 0)
            return ENOSPC;
        done += n;
    }
    return 0;
}

std::optional<QByteArray> PayloadFile::readAt(qint64 offset, qint64 length) const
{
    if (!m_fd || offset < 0 || length < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(m_fd->fd, &st) != 0)
        return std::nullopt;
    // Never allocate more than the file can give.
    length = qMin(length, qMax<qint64>(0, qint64(st.st_size) - offset));
    QByteArray out(qsizetype(length), Qt::Uninitialized);
    qint64 got = 0;
    while (got < length) {
        const ssize_t n = ::pread(m_fd->fd, out.data() + got, size_t(length - got), off_t(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        got += n;
    }
    out.truncate(qsizetype(got));
    return out;
}

} // namespace varmel
