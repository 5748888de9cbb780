#pragma once

// A file that opening for reading refuses with "permission denied", whoever
// runs the test. File modes do not stop root, which these tests often run
// as: for root it is a kernel setting that may only be written (a /proc/sys
// file of mode 0200, which the kernel refuses to read even to root).

#include <QFile>
#include <QString>

#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varmel::test {

// True when opening `path` for reading fails for want of permission.
inline bool readingIsDenied(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    return errno == EACCES || errno == EPERM;
}

// Such a file: one of mode 000 named `name` in `folder` made for the test,
// else a write-only kernel setting. None when this system has neither.
inline std::optional<QString> fileReadingIsDeniedFor(const QString &folder, const QString &name)
{
    const QString made = folder + u'/' + name;
    QFile file(made);
    if (file.open(QIODevice::WriteOnly)) {
        file.write("d8:announce0:e");
        file.close();
        ::chmod(QFile::encodeName(made).constData(), 0);
        if (readingIsDenied(made))
            return made;
    }
    for (const char *setting : {"/proc/sys/vm/compact_memory", "/proc/sys/net/ipv4/route/flush"}) {
        if (readingIsDenied(QString::fromLatin1(setting)))
            return QString::fromLatin1(setting);
    }
    return std::nullopt;
}

} // namespace varmel::test
