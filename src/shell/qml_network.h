#pragma once

#include <QAtomicInt>
#include <QQmlNetworkAccessManagerFactory>
#include <QString>

namespace varmel {

// The network managers QML makes (posters, images): every request carries
// the program's User-Agent, and answers are kept in the program's URL cache
// folder. QML asks for a manager per thread; each gets a cache folder of its
// own, since two disk caches must never share one.
class QmlNetworkFactory : public QQmlNetworkAccessManagerFactory {
public:
    static constexpr qint64 kCacheBytes = 100LL * 1024 * 1024;
    static inline const QString kCacheFolderPrefix = QStringLiteral("qml-");

    // `urlCacheFolder` is the program's URL cache folder.
    explicit QmlNetworkFactory(QString urlCacheFolder);

    QNetworkAccessManager *create(QObject *parent) override;

private:
    QString m_folder;
    QAtomicInt m_created;
};

} // namespace varmel
