#include "storage/damaged_file.h"

#include "storage/storage_log.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

namespace varmel {

Q_LOGGING_CATEGORY(lcStorage, "varmel.storage")

namespace {

// Names tried after the plain one before giving up (several damaged files
// kept aside in the same second).
constexpr int kMaxAsideNameAttempts = 100;

} // namespace

QString keepDamagedFileAside(const QString &path, const char *what)
{
    if (!QFileInfo::exists(path))
        return {};
    const QString stem =
        path + QStringLiteral(".bad-") + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int attempt = 0; attempt < kMaxAsideNameAttempts; ++attempt) {
        const QString aside = attempt == 0 ? stem : stem + QLatin1Char('-') + QString::number(attempt + 1);
        if (QFileInfo::exists(aside))
            continue;
        if (!QFile::rename(path, aside))
            break;
        qCWarning(lcStorage).noquote() << "The" << what << "file" << path
                                       << "could not be read; it is kept as" << aside
                                       << "and a new one is started.";
        return aside;
    }
    qCWarning(lcStorage).noquote() << "The" << what << "file" << path
                                   << "could not be read and could not be kept aside.";
    return {};
}

} // namespace varmel
