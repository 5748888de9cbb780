#include "storage/damaged_file.h"

#include "storage/private_files.h"
#include "storage/storage_log.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <functional>

namespace varmel {

Q_LOGGING_CATEGORY(lcStorage, "varmel.storage")

namespace {

// Names tried after the plain one before giving up (several damaged files
// kept aside in the same second).
constexpr int kMaxAsideNameAttempts = 100;

bool lexists(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Offers free "<path>.bad-<time>" names to `keep` until it takes one.
QString keepUnderFreeName(const QString &path, const std::function<bool(const QString &)> &keep)
{
    const QString stem =
        path + QStringLiteral(".bad-") + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int attempt = 0; attempt < kMaxAsideNameAttempts; ++attempt) {
        const QString aside = attempt == 0 ? stem : stem + QLatin1Char('-') + QString::number(attempt + 1);
        if (lexists(aside))
            continue;
        return keep(aside) ? aside : QString();
    }
    return {};
}

// Narrows a kept regular file to its owner; a link is left as it is, so
// what it points at keeps its mode.
void makeOwnerOnly(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode))
        ::chmod(native.constData(), kOwnerOnlyFileMode);
}

} // namespace

QString keepDamagedFileAside(const QString &path, const char *what)
{
    if (!lexists(path))
        return {};
    const QString aside = keepUnderFreeName(path, [&](const QString &name) {
        if (!QFile::rename(path, name))
            return false;
        makeOwnerOnly(name);
        return true;
    });
    if (aside.isEmpty()) {
        qCWarning(lcStorage).noquote() << "The" << what << "file" << path
                                       << "could not be read and could not be kept aside.";
        return {};
    }
    qCWarning(lcStorage).noquote() << "The" << what << "file" << path << "could not be read; it is kept as"
                                   << aside << "and a new one is started.";
    return aside;
}

QString keepDamagedValueAside(const QString &path, const QByteArray &bytes, const char *what)
{
    const QString aside = keepUnderFreeName(
        path, [&](const QString &name) { return writeWholeFile(name, bytes, kOwnerOnlyFile).ok; });
    if (aside.isEmpty()) {
        qCWarning(lcStorage).noquote() << "The stored" << what << "could not be read and could not be kept aside.";
        return {};
    }
    qCWarning(lcStorage).noquote() << "The stored" << what << "could not be read; it is kept in" << aside
                                   << "and replaced.";
    return aside;
}

} // namespace varmel
