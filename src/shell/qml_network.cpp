#include "shell/qml_network.h"

#include "storage/net.h"

#include <QDateTime>
#include <QDir>
#include <QLocale>
#include <QNetworkCacheMetaData>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkRequest>

#include <algorithm>

namespace varmel {

namespace {

class UserAgentNetworkManager : public QNetworkAccessManager {
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &original, QIODevice *data) override
    {
        QNetworkRequest request(original);
        request.setHeader(QNetworkRequest::UserAgentHeader, QString::fromLatin1(kUserAgent));
        // Poster servers often send no freshness headers, which makes every
        // stored answer stale at once; a poster stored lately is shown from
        // disk without asking the server again.
        const bool storedLately = op == GetOperation && cache()
            && QmlNetworkFactory::isStoredLately(cache()->metaData(request.url()), QDateTime::currentDateTimeUtc());
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                             storedLately ? QNetworkRequest::AlwaysCache : QNetworkRequest::PreferCache);
        return QNetworkAccessManager::createRequest(op, request, data);
    }
};

// HTTP dates: "Tue, 15 Dec 2026 05:44:09 GMT".
const QString kHttpDateFormat = QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'");

// Dates each stored answer: one that came without a Date header gets the
// time it arrived, as HTTP asks of a cache, so its age is known later.
class DatedDiskCache : public QNetworkDiskCache {
public:
    DatedDiskCache(std::function<void()> stored, QObject *parent)
        : QNetworkDiskCache(parent), m_stored(std::move(stored))
    {
    }

    void insert(QIODevice *device) override
    {
        QNetworkDiskCache::insert(device);
        if (m_stored)
            m_stored();
    }

    QIODevice *prepare(const QNetworkCacheMetaData &metaData) override
    {
        QNetworkCacheMetaData dated = metaData;
        QNetworkCacheMetaData::RawHeaderList headers = dated.rawHeaders();
        const bool hasDate = std::any_of(headers.cbegin(), headers.cend(), [](const auto &header) {
            return header.first.compare("Date", Qt::CaseInsensitive) == 0;
        });
        if (!hasDate) {
            headers.append({QByteArrayLiteral("Date"),
                            QLocale::c().toString(QDateTime::currentDateTimeUtc(), kHttpDateFormat).toLatin1()});
            dated.setRawHeaders(headers);
        }
        return QNetworkDiskCache::prepare(dated);
    }

private:
    const std::function<void()> m_stored;
};

} // namespace

bool QmlNetworkFactory::isStoredLately(const QNetworkCacheMetaData &stored, const QDateTime &now)
{
    if (!stored.isValid() || !stored.saveToDisk())
        return false;
    for (const auto &[name, value] : stored.rawHeaders()) {
        if (name.compare("Date", Qt::CaseInsensitive) != 0)
            continue;
        QDateTime date = QLocale::c().toDateTime(QString::fromLatin1(value.trimmed()), kHttpDateFormat);
        date.setTimeSpec(Qt::UTC);
        return date.isValid() && date <= now.addSecs(kClockSkewSeconds) && date.secsTo(now) < kStoredLatelySeconds;
    }
    return false;
}

QmlNetworkFactory::QmlNetworkFactory(QString urlCacheFolder, std::function<void()> stored)
    : m_folder(std::move(urlCacheFolder)), m_stored(std::move(stored))
{
}

QString QmlNetworkFactory::cacheFolder(const QString &urlCacheFolder, int number) const
{
    return QDir(urlCacheFolder).filePath(kCacheFolderPrefix + QString::number(number));
}

QNetworkAccessManager *QmlNetworkFactory::create(QObject *parent)
{
    auto *manager = new UserAgentNetworkManager(parent);
    const int n = m_created.fetchAndAddRelaxed(1) + 1;
    QMutexLocker lock(&m_mutex);
    const QString folder = cacheFolder(m_folder, n);
    if (QDir().mkpath(folder)) {
        auto *cache = new DatedDiskCache(m_stored, manager);
        cache->setCacheDirectory(folder);
        cache->setMaximumCacheSize(kCacheBytes);
        manager->setCache(cache);
        m_made.append({cache, n});
    }
    return manager;
}

void QmlNetworkFactory::setUrlCacheFolder(const QString &folder)
{
    QMutexLocker lock(&m_mutex);
    if (folder == m_folder)
        return;
    m_folder = folder;
    for (const Made &made : std::as_const(m_made)) {
        const QString moved = cacheFolder(folder, made.number);
        // A cache belongs to its manager's thread: it is pointed there.
        if (QNetworkDiskCache *cache = made.cache.data()) {
            QMetaObject::invokeMethod(cache, [cache, moved] {
                if (QDir().mkpath(moved))
                    cache->setCacheDirectory(moved);
            });
        }
    }
}

} // namespace varmel
