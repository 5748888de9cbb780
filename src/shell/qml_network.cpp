#include "shell/qml_network.h"

#include "storage/net.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkRequest>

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
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
        return QNetworkAccessManager::createRequest(op, request, data);
    }
};

} // namespace

QmlNetworkFactory::QmlNetworkFactory(QString urlCacheFolder) : m_folder(std::move(urlCacheFolder)) {}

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
        auto *cache = new QNetworkDiskCache(manager);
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
