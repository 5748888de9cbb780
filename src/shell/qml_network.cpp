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

QNetworkAccessManager *QmlNetworkFactory::create(QObject *parent)
{
    auto *manager = new UserAgentNetworkManager(parent);
    const int n = m_created.fetchAndAddRelaxed(1) + 1;
    const QString folder = QDir(m_folder).filePath(kCacheFolderPrefix + QString::number(n));
    if (QDir().mkpath(folder)) {
        auto *cache = new QNetworkDiskCache(manager);
        cache->setCacheDirectory(folder);
        cache->setMaximumCacheSize(kCacheBytes);
        manager->setCache(cache);
    }
    return manager;
}

} // namespace varmel
