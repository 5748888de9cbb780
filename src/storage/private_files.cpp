#include "storage/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varmel {

namespace {

// Closes a descriptor when the read ends, whichever way.
struct Descriptor
{
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

bool makePrivateFolder(const QString &path)
{
    const QString absolute = QDir::cleanPath(QDir(path).absolutePath());
    // Every prefix from the root down: existing ones are passed, missing
    // ones made owner-only (mkdir's mode is narrowed by the umask only).
    qsizetype from = 1;
    for (;;) {
        const qsizetype slash = absolute.indexOf(u'/', from);
        const QString prefix = slash < 0 ? absolute : absolute.left(slash);
        if (::mkdir(QFile::encodeName(prefix).constData(), kOwnerOnlyFolderMode) != 0 && errno != EEXIST)
            return false;
        if (slash < 0)
            break;
        from = slash + 1;
    }
    const QByteArray name = QFile::encodeName(absolute);
    struct stat info{};
    if (::lstat(name.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return QFileInfo(absolute).isDir(); // a link to a folder is used, not changed
    if (info.st_uid == ::getuid() && (info.st_mode & 07777) != kOwnerOnlyFolderMode)
        ::chmod(name.constData(), kOwnerOnlyFolderMode);
    return true;
}

WholeFileWrite writeWholeFile(const QString &path, const QByteArray &bytes,
                              std::optional<QFileDevice::Permissions> permissions)
{
    QSaveFile file(path);
    // Unbuffered: every write reaches the temporary file at once and its
    // error is kept. A buffered write's error would only surface at the
    // flush inside commit(), which renames the cut file over the old one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return {false, file.errorString()};
    if (permissions && !file.setPermissions(*permissions)) {
        file.cancelWriting();
        return {false, file.errorString()};
    }
    const qint64 written = file.write(bytes);
    if (written != bytes.size() || !file.flush() || file.error() != QFileDevice::NoError) {
        // A short write (the disk filled midway) sets no error of its own.
        const QString error = file.error() != QFileDevice::NoError || written < 0
            ? file.errorString()
            : QStringLiteral("only %1 of %2 bytes could be written").arg(written).arg(bytes.size());
        file.cancelWriting();
        return {false, error};
    }
    if (!file.commit())
        return {false, file.errorString()};
    return {true, {}};
}

WholeFileRead readWholeFile(const QString &path, qint64 maxBytes)
{
    const QByteArray name = QFile::encodeName(path);
    // Non-blocking, so opening a FIFO returns at once; fstat then turns it away.
    Descriptor file{::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) {
        switch (errno) {
        case ENOENT:
        case ENOTDIR: return {WholeFileStatus::missing, {}};
        case EACCES:
        case EPERM: return {WholeFileStatus::denied, {}};
        default: return {WholeFileStatus::unreadable, {}};
        }
    }
    struct stat info{};
    if (::fstat(file.fd, &info) != 0)
        return {WholeFileStatus::unreadable, {}};
    if (!S_ISREG(info.st_mode))
        return {WholeFileStatus::notRegular, {}};
    if (info.st_size > maxBytes)
        return {WholeFileStatus::tooLarge, {}};

    // The size may change under us: read up to one byte past the cap.
    QByteArray bytes;
    bytes.resize(qsizetype(info.st_size) + 1);
    qsizetype filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (filled > maxBytes)
                return {WholeFileStatus::tooLarge, {}};
            bytes.resize(std::min<qint64>(qint64(bytes.size()) * 2, maxBytes + 1));
        }
        const ssize_t got = ::read(file.fd, bytes.data() + filled, size_t(bytes.size() - filled));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return {WholeFileStatus::unreadable, {}};
        }
        if (got == 0)
            break;
        filled += got;
    }
    if (filled > maxBytes)
        return {WholeFileStatus::tooLarge, {}};
    bytes.truncate(filled);
    return {WholeFileStatus::read, bytes};
}

bool isForeignFile(const QString &path, qint64 maxBytes)
{
    struct stat info{};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return !S_ISREG(info.st_mode) || info.st_size > maxBytes;
}

} // namespace varmel
