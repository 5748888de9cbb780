#include "shell/qml_network.h"

#include "storage/net.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QLocale>
#include <QNetworkCacheMetaData>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <algorithm>

namespace varmel {

namespace {

// Room beyond the cap, so an answer over it is seen and aborted rather
// than held back by the full buffer until the transfer time-out.
constexpr qint64 kReadSlackBytes = 64 * 1024;

// A request's time limits: the transfer time-out without a byte moving and
// the deadline. Both start when the request leaves the queue: a server takes
// six requests at a time, and one queued behind six stalled posters would
// otherwise run out of time in the instant they are dropped and its turn
// comes, its answer thrown away. A request still queued after the longest
// the ones ahead of it may take is given up all the same.
class RequestClock : public QObject {
public:
    RequestClock(QNetworkReply *reply, const QmlNetworkFactory::Limits &limits)
        : QObject(reply), m_reply(reply), m_mostQueuedMs((limits.deadline + limits.transferTimeout).count())
    {
        m_idle.setSingleShot(true);
        m_idle.setInterval(limits.transferTimeout);
        m_deadline.setSingleShot(true);
        m_deadline.setInterval(limits.deadline);
        connect(&m_idle, &QTimer::timeout, this, &RequestClock::idleRanOut);
        connect(&m_deadline, &QTimer::timeout, this, &RequestClock::abort);
        m_queued.start();
        m_idle.start();
    }

    // The request went out, or bytes moved.
    void moved()
    {
        if (!m_underway) {
            m_underway = true;
            m_deadline.start();
        }
        m_idle.start();
    }

private:
    void idleRanOut()
    {
        if (m_underway || m_queued.elapsed() >= m_mostQueuedMs)
            abort();
        else
            m_idle.start();
    }

    void abort()
    {
        if (m_reply->isRunning())
            m_reply->abort();
    }

    QNetworkReply *const m_reply;
    const qint64 m_mostQueuedMs;
    QTimer m_idle;
    QTimer m_deadline;
    QElapsedTimer m_queued;
    bool m_underway = false;
};

class UserAgentNetworkManager : public QNetworkAccessManager {
public:
    UserAgentNetworkManager(QmlNetworkFactory::Limits limits, QObject *parent)
        : QNetworkAccessManager(parent), m_limits(limits)
    {
    }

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
        QNetworkReply *reply = QNetworkAccessManager::createRequest(op, request, data);
        // The image reader takes the answer once it is whole: the buffer
        // is bounded so the network thread stops reading past the cap.
        reply->setReadBufferSize(m_limits.maxBytes + kReadSlackBytes);
        bound(reply);
        return reply;
    }

private:
    // Aborts the reply past the size cap (announced or received) or when its
    // clock runs out; an aborted reply's partial cache entry is dropped.
    void bound(QNetworkReply *reply) const
    {
        const qint64 maxBytes = m_limits.maxBytes;
        const auto refuseBeyond = [reply, maxBytes](qint64 bytes) {
            if (bytes > maxBytes && reply->isRunning())
                reply->abort();
        };
        auto *clock = new RequestClock(reply, m_limits);
        connect(reply, &QNetworkReply::socketStartedConnecting, clock, &RequestClock::moved);
        connect(reply, &QNetworkReply::requestSent, clock, &RequestClock::moved);
        connect(reply, &QNetworkReply::metaDataChanged, clock, [reply, clock, refuseBeyond] {
            clock->moved();
            refuseBeyond(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong());
        });
        connect(reply, &QNetworkReply::downloadProgress, clock, [clock, refuseBeyond](qint64 received, qint64 total) {
            clock->moved();
            refuseBeyond(std::max(received, total));
        });
    }

    const QmlNetworkFactory::Limits m_limits;
};

// HTTP dates: "Tue, 15 Dec 2026 05:44:09 GMT".
const QString kHttpDateFormat = QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'");

// Dates each stored answer: one that came without a Date header gets the
// time it arrived, as HTTP asks of a cache, so its age is known later.
class DatedDiskCache : public QNetworkDiskCache {
public:
    DatedDiskCache(qint64 maxAnswerBytes, std::function<void()> stored, QObject *parent)
        : QNetworkDiskCache(parent), m_maxAnswerBytes(maxAnswerBytes), m_stored(std::move(stored))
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
        // Only an answer of a known, bounded length is stored: one without
        // a length could grow the cache's temporary file without end.
        if (!QmlNetworkFactory::isStorable(metaData, m_maxAnswerBytes))
            return nullptr;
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
    const qint64 m_maxAnswerBytes;
    const std::function<void()> m_stored;
};

} // namespace

bool QmlNetworkFactory::isStorable(const QNetworkCacheMetaData &answer, qint64 maxBytes)
{
    for (const auto &[name, value] : answer.rawHeaders()) {
        if (name.compare("Content-Length", Qt::CaseInsensitive) != 0)
            continue;
        bool ok = false;
        const qint64 length = value.trimmed().toLongLong(&ok);
        return ok && length >= 0 && length <= maxBytes;
    }
    return false;
}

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
    : QmlNetworkFactory(std::move(urlCacheFolder), Limits{}, std::move(stored))
{
}

QmlNetworkFactory::QmlNetworkFactory(QString urlCacheFolder, Limits limits, std::function<void()> stored)
    : m_limits(limits), m_folder(std::move(urlCacheFolder)), m_stored(std::move(stored))
{
}

QString QmlNetworkFactory::cacheFolder(const QString &urlCacheFolder, int number) const
{
    return QDir(urlCacheFolder).filePath(kCacheFolderPrefix + QString::number(number));
}

QNetworkAccessManager *QmlNetworkFactory::create(QObject *parent)
{
    auto *manager = new UserAgentNetworkManager(m_limits, parent);
    const int n = m_created.fetchAndAddRelaxed(1) + 1;
    QMutexLocker lock(&m_mutex);
    const QString folder = cacheFolder(m_folder, n);
    if (QDir().mkpath(folder)) {
        auto *cache = new DatedDiskCache(m_limits.maxBytes, m_stored, manager);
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
