#pragma once

#include <QAtomicInt>
#include <QList>
#include <QMutex>
#include <QPointer>
#include <QQmlNetworkAccessManagerFactory>
#include <QString>

#include <functional>

class QDateTime;
class QNetworkCacheMetaData;
class QNetworkDiskCache;

namespace varmel {

// The network managers QML makes (posters, images): every request carries
// the program's User-Agent, and answers are kept in the program's URL cache
// folder. QML asks for a manager per thread; each gets a cache folder of its
// own, since two disk caches must never share one. When the user picks
// another cache folder, the caches move there with the program's own.
class QmlNetworkFactory : public QQmlNetworkAccessManagerFactory {
public:
    static constexpr qint64 kCacheBytes = 100LL * 1024 * 1024;
    static inline const QString kCacheFolderPrefix = QStringLiteral("qml-");
    // How long a stored answer is shown without asking the server again.
    static constexpr qint64 kStoredLatelySeconds = 7LL * 24 * 60 * 60;
    // A server clock this far ahead of ours still counts as now.
    static constexpr qint64 kClockSkewSeconds = 5LL * 60;

    // Whether a stored answer, dated by its server, is recent enough to be
    // shown from disk alone.
    static bool isStoredLately(const QNetworkCacheMetaData &stored, const QDateTime &now);

    // `urlCacheFolder` is the program's URL cache folder. `stored`, when
    // given, runs (on the cache's thread) after each answer a cache stored,
    // so the program's cache limits can take the growth into account.
    explicit QmlNetworkFactory(QString urlCacheFolder, std::function<void()> stored = {});

    QNetworkAccessManager *create(QObject *parent) override;

    // Points every cache made so far, and those made later, into `folder`
    // (the new URL cache folder). GUI thread; each cache moves on its own
    // thread.
    void setUrlCacheFolder(const QString &folder);

private:
    struct Made {
        QPointer<QNetworkDiskCache> cache;
        int number;
    };

    QString cacheFolder(const QString &urlCacheFolder, int number) const;

    QMutex m_mutex;
    QString m_folder;
    QList<Made> m_made;
    const std::function<void()> m_stored;
    QAtomicInt m_created;
};

} // namespace varmel
