#pragma once

#include <QAtomicInt>
#include <QList>
#include <QMutex>
#include <QPointer>
#include <QQmlNetworkAccessManagerFactory>
#include <QString>

#include <chrono>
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
// A poster is bounded in time and size: a server that never answers, never
// ends or sends without end cannot hold an image slot, memory or the disk.
class QmlNetworkFactory : public QQmlNetworkAccessManagerFactory {
public:
    static constexpr qint64 kCacheBytes = 100LL * 1024 * 1024;
    // A request that moves no byte for this long is given up. Both limits
    // count from when the request leaves the queue for a connection.
    static constexpr std::chrono::milliseconds kTransferTimeout{15'000};
    // However steadily it trickles, a request ends after this.
    static constexpr std::chrono::milliseconds kRequestDeadline{60'000};
    // Posters and pictures are a few hundred KB; a larger answer is cut off.
    static constexpr qint64 kMaxAnswerBytes = 8LL * 1024 * 1024;

    struct Limits {
        std::chrono::milliseconds transferTimeout = kTransferTimeout;
        std::chrono::milliseconds deadline = kRequestDeadline;
        qint64 maxBytes = kMaxAnswerBytes;
    };
    static inline const QString kCacheFolderPrefix = QStringLiteral("qml-");
    // How long a stored answer is shown without asking the server again.
    static constexpr qint64 kStoredLatelySeconds = 7LL * 24 * 60 * 60;
    // A server clock this far ahead of ours still counts as now.
    static constexpr qint64 kClockSkewSeconds = 5LL * 60;

    // Whether an answer may be stored: its length is announced and at most
    // `maxBytes`.
    static bool isStorable(const QNetworkCacheMetaData &answer, qint64 maxBytes);

    // Whether a stored answer, dated by its server, is recent enough to be
    // shown from disk alone.
    static bool isStoredLately(const QNetworkCacheMetaData &stored, const QDateTime &now);

    // `urlCacheFolder` is the program's URL cache folder. `stored`, when
    // given, runs (on the cache's thread) after each answer a cache stored,
    // so the program's cache limits can take the growth into account.
    // Tests shorten the limits.
    explicit QmlNetworkFactory(QString urlCacheFolder, std::function<void()> stored = {});
    QmlNetworkFactory(QString urlCacheFolder, Limits limits, std::function<void()> stored = {});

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

    const Limits m_limits;
    QMutex m_mutex;
    QString m_folder;
    QList<Made> m_made;
    const std::function<void()> m_stored;
    QAtomicInt m_created;
};

} // namespace varmel
