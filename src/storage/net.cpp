#include "storage/net.h"

#include <QAbstractNetworkCache>
#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>

#include <QCoro/QCoroNetworkReply>

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

namespace varmel {

namespace {


// RFC 6761: names under "invalid" never resolve, so a resolver may fail
// them without a lookup. Doing so here sends nothing and waits on nothing.
bool isInvalidDomain(const QString &host)
{
    static const QString kInvalid = QStringLiteral("invalid");
    QString name = host.toLower();
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    return name == kInvalid || name.endsWith(QLatin1Char('.') + kInvalid);
}

QMutex &catalogueRootMutex()
{
    static QMutex mutex;
    return mutex;
}

QString &catalogueRootOverride()
{
    static QString root;
    return root;
}

std::atomic<int> requestsInFlight{0};

// Counts an httpGet frame from its start to its destruction.
struct InFlight {
    InFlight() { requestsInFlight.fetch_add(1, std::memory_order_relaxed); }
    ~InFlight() { requestsInFlight.fetch_sub(1, std::memory_order_relaxed); }
    InFlight(const InFlight &) = delete;
    InFlight &operator=(const InFlight &) = delete;
};

// The reply may already be gone when the thread's manager went first.
struct ReplyOwner {
    QPointer<QNetworkReply> reply;
    ~ReplyOwner()
    {
        if (reply)
            reply->deleteLater();
    }
};

// Local files are checked before Qt opens them: only regular files of a
// bounded size, so a device or a FIFO is never read.
void checkLocalFile(const QUrl &url, qint64 maxBytes)
{
    const QFileInfo info(url.toLocalFile());
    if (!info.exists() || !info.isFile())
        throw UrlError(UrlError::Code::fileDoesNotExist);
    if (info.size() > maxBytes)
        throw UrlError(UrlError::Code::dataLengthExceedsMaximum);
}

// The status of a server error Qt reports only as an error code; a 5xx
// it has no code for reads as 500.
int serverErrorStatus(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::OperationNotImplementedError: return 501;
    case QNetworkReply::ServiceUnavailableError: return 503;
    default: return 500;
    }
}

// Qt sends at most this many requests at a time to one host and port from
// one network manager and holds the rest in a queue (there is no setting
// for it); each manager keeps connections of its own.
constexpr int kSentAtOnceToOneHost = 6;
// Managers one thread keeps at most: requests to one host and port beyond
// this many times the above wait their turn.
constexpr std::size_t kMaxNetworkManagersPerThread = 8;

// Qt's connections are kept per scheme, host and port.
QString connectionKey(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    return scheme + QLatin1Char(' ') + url.host().toLower() + QLatin1Char(' ')
        + QString::number(url.port(defaultPort));
}

bool isHttp(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// The network managers of one thread. A request never waits in Qt's queue
// behind others to its host and port: it goes to a manager with fewer than
// kSentAtOnceToOneHost of them in flight there, a new one when none has, so
// one slow server's requests never hold back another request to the same
// address (an indexer proxy serves many indexes from one).
class ThreadNetworkManagers : public QObject {
public:
    struct Sent {
        QNetworkReply *reply;
        ReplyIdleTimeout::Start start;
    };

    ThreadNetworkManagers() { m_managers.push_back({new QNetworkAccessManager(this), {}}); }

    // Carries the URL cache on the GUI thread.
    QNetworkAccessManager &main() const { return *m_managers.front().manager; }

    Sent get(const QNetworkRequest &request)
    {
        const QUrl url = request.url();
        if (!isHttp(url))
            return {main().get(request), ReplyIdleTimeout::Start::atOnce};
        const QString key = connectionKey(url);
        bool held = false;
        const std::size_t chosen = managerFor(key, held);
        QNetworkAccessManager *const manager = m_managers[chosen].manager;
        QNetworkReply *reply = manager->get(request);
        ++m_managers[chosen].inFlight[key];
        // Counted until the reply ends, or goes without ending.
        auto counted = std::make_shared<bool>(true);
        const auto release = [this, manager, key, counted] {
            if (!std::exchange(*counted, false))
                return;
            for (Managed &managed : m_managers) {
                if (managed.manager == manager && --managed.inFlight[key] <= 0)
                    managed.inFlight.remove(key);
            }
        };
        connect(reply, &QNetworkReply::finished, this, release);
        connect(reply, &QObject::destroyed, this, release);
        return {reply, held ? ReplyIdleTimeout::Start::whenSent : ReplyIdleTimeout::Start::atOnce};
    }

private:
    struct Managed {
        QNetworkAccessManager *manager;
        QHash<QString, int> inFlight; // by connection key
    };

    // The first manager with room for one more request to `key`; a new one
    // when none has; at the bound, the least busy, and the request is held.
    std::size_t managerFor(const QString &key, bool &held)
    {
        for (std::size_t i = 0; i < m_managers.size(); ++i) {
            if (m_managers[i].inFlight.value(key) < kSentAtOnceToOneHost)
                return i;
        }
        if (m_managers.size() < kMaxNetworkManagersPerThread) {
            m_managers.push_back({new QNetworkAccessManager(this), {}});
            return m_managers.size() - 1;
        }
        held = true;
        const auto least = std::min_element(m_managers.begin(), m_managers.end(),
                                            [&key](const Managed &a, const Managed &b) {
                                                return a.inFlight.value(key) < b.inFlight.value(key);
                                            });
        return std::size_t(least - m_managers.begin());
    }

    std::vector<Managed> m_managers;
};

QPointer<ThreadNetworkManagers> &currentThreadManagers()
{
    thread_local QPointer<ThreadNetworkManagers> managers;
    return managers;
}

// Each manager runs an HTTP thread until it goes. That thread delivers its
// own events through the application object and posts its replies' events
// to this thread's event dispatcher, so it must end before the application
// tears either down. As the application's children the managers went only
// after both: an HTTP thread still busy at the end (a server still sending,
// an abort not yet taken) then called into an application half destroyed,
// and the program crashed as it quit. The application's destructor calls
// this first thing; deleting a manager waits for its thread.
void endApplicationThreadManagers()
{
    delete currentThreadManagers().data();
}

ThreadNetworkManagers &threadNetworkManagers()
{
    QPointer<ThreadNetworkManagers> &managers = currentThreadManagers();
    if (!managers) {
        managers = new ThreadNetworkManagers;
        QThread *thread = QThread::currentThread();
        QCoreApplication *app = QCoreApplication::instance();
        if (app && thread == app->thread()) {
            managers->setParent(app);
            qAddPostRoutine(endApplicationThreadManagers);
        } else {
            // Deferred deletions still run once the thread's loop has ended.
            QObject::connect(thread, &QThread::finished, managers.data(), &QObject::deleteLater,
                             Qt::DirectConnection);
        }
    }
    return *managers;
}

} // namespace

QString catalogueRoot()
{
    QMutexLocker lock(&catalogueRootMutex());
    const QString &root = catalogueRootOverride();
    return root.isEmpty() ? QString::fromLatin1(kCatalogueRootAddress) : root;
}

void setCatalogueRootOverride(const QString &root)
{
    QMutexLocker lock(&catalogueRootMutex());
    catalogueRootOverride() = root;
}

NetError::NetError(Kind kind, int status)
    : m_kind(kind)
    , m_status(status)
    , m_what(description().toUtf8())
{
}

QString NetError::description() const
{
    switch (m_kind) {
    case Kind::http:
        return QStringLiteral("HTTP %1").arg(m_status);
    case Kind::badURL:
        return QStringLiteral("Invalid URL");
    case Kind::empty:
        return QStringLiteral("Empty response");
    }
    return {};
}

UrlError::UrlError(Code code)
    : m_code(code)
    , m_what(description().toUtf8())
{
}

QString UrlError::description() const
{
    switch (m_code) {
    case Code::timedOut:
        return QStringLiteral("The request timed out.");
    case Code::cancelled:
        return QStringLiteral("cancelled");
    case Code::cannotFindHost:
        return QStringLiteral("A server with the specified hostname could not be found.");
    case Code::cannotConnectToHost:
        return QStringLiteral("Could not connect to the server.");
    case Code::networkConnectionLost:
        return QStringLiteral("The network connection was lost.");
    case Code::secureConnectionFailed:
        return QStringLiteral("An SSL error has occurred and a secure connection to the server cannot be made.");
    case Code::badServerResponse:
        return QStringLiteral("The server returned a response that could not be read.");
    case Code::unsupportedURL:
        return QStringLiteral("unsupported URL");
    case Code::dataLengthExceedsMaximum:
        return QStringLiteral("The resource exceeds the maximum size.");
    case Code::fileDoesNotExist:
        return QStringLiteral("The file does not exist.");
    case Code::other:
        return QStringLiteral("The network request failed.");
    }
    return {};
}

UrlError::Code urlErrorCode(QNetworkReply::NetworkError error, bool timedOut)
{
    if (timedOut)
        return UrlError::Code::timedOut;
    switch (error) {
    case QNetworkReply::TimeoutError:
        return UrlError::Code::timedOut;
    case QNetworkReply::OperationCanceledError:
        return UrlError::Code::cancelled;
    case QNetworkReply::HostNotFoundError:
        return UrlError::Code::cannotFindHost;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
        return UrlError::Code::cannotConnectToHost;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
        return UrlError::Code::networkConnectionLost;
    case QNetworkReply::SslHandshakeFailedError:
        return UrlError::Code::secureConnectionFailed;
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
        return UrlError::Code::badServerResponse;
    case QNetworkReply::ContentNotFoundError:
        return UrlError::Code::fileDoesNotExist;
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
        return UrlError::Code::unsupportedURL;
    default:
        return UrlError::Code::other;
    }
}

ReplyIdleTimeout::ReplyIdleTimeout(QNetworkReply *reply, std::chrono::milliseconds limit, Start start,
                                   std::chrono::milliseconds longestHold)
    : QObject(reply)
{
    m_idle.setSingleShot(true);
    m_idle.setInterval(limit);
    m_hold.setSingleShot(true);
    m_hold.setInterval(longestHold);
    connect(&m_idle, &QTimer::timeout, this, &ReplyIdleTimeout::expire);
    connect(&m_hold, &QTimer::timeout, this, &ReplyIdleTimeout::expire);
    // Going out, and any sign of life from the server, restart the clock.
    // Qt tells of a socket that starts connecting only to the first request
    // of the queue it connects for, so a held request may first hear of its
    // turn when it is sent.
    connect(reply, &QNetworkReply::socketStartedConnecting, this, &ReplyIdleTimeout::moved);
    connect(reply, &QNetworkReply::requestSent, this, &ReplyIdleTimeout::moved);
    connect(reply, &QNetworkReply::encrypted, this, &ReplyIdleTimeout::moved);
    connect(reply, &QNetworkReply::redirected, this, &ReplyIdleTimeout::moved);
    connect(reply, &QNetworkReply::metaDataChanged, this, &ReplyIdleTimeout::moved);
    connect(reply, &QNetworkReply::downloadProgress, this, &ReplyIdleTimeout::moved);
    connect(reply, &QNetworkReply::uploadProgress, this, &ReplyIdleTimeout::moved);
    connect(reply, &QNetworkReply::finished, this, [this] {
        m_idle.stop();
        m_hold.stop();
    });
    if (reply->isFinished())
        return;
    if (start == Start::atOnce)
        m_idle.start();
    else
        m_hold.start();
}

void ReplyIdleTimeout::moved()
{
    auto *reply = qobject_cast<QNetworkReply *>(parent());
    if (m_fired || !reply || reply->isFinished())
        return;
    m_hold.stop();
    m_idle.start();
}

void ReplyIdleTimeout::expire()
{
    auto *reply = qobject_cast<QNetworkReply *>(parent());
    if (!reply || reply->isFinished() || reply->error() != QNetworkReply::NoError)
        return;
    m_fired = true;
    reply->abort();
}

QNetworkAccessManager &threadNetworkManager()
{
    return threadNetworkManagers().main();
}

QCoro::Task<HttpAnswer> httpGet(QUrl url, std::chrono::milliseconds timeout, qint64 maxBytes,
                                std::function<void(QNetworkReply *)> started)
{
    const InFlight counted;
    if (isInvalidDomain(url.host()))
        throw UrlError(UrlError::Code::cannotFindHost);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray(kUserAgent));
    // Every answer comes from the server, now. Qt's URL cache answers a 5xx
    // with the stored copy (under the stored status, the error's body in
    // front) and serves a copy it deems fresh without asking, so a failure
    // would read as another failure, or as the old answer. Never read, an
    // answer is not stored either (it would only count towards the cache's
    // size and cap); a copy an earlier version stored goes first so none can
    // stand in.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    ThreadNetworkManagers &managers = threadNetworkManagers();
    if (QAbstractNetworkCache *cache = managers.main().cache())
        cache->remove(url);

    const ThreadNetworkManagers::Sent sent = managers.get(request);
    ReplyOwner owner{sent.reply};
    QNetworkReply *const reply = owner.reply;
    QPointer<ReplyIdleTimeout> idle = new ReplyIdleTimeout(reply, timeout, sent.start);
    // An announced length over the bound stops the fetch as soon as the
    // headers are in; a body without one is stopped once it grows past it.
    auto tooLarge = std::make_shared<bool>(false);
    const auto refuseBeyond = [reply, tooLarge, maxBytes](qint64 bytes) {
        if (!*tooLarge && bytes > maxBytes) {
            *tooLarge = true;
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, refuseBeyond] {
        refuseBeyond(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong());
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [refuseBeyond](qint64 received, qint64 total) { refuseBeyond(std::max(received, total)); });
    if (started)
        started(reply);

    if (!reply->isFinished())
        co_await reply;
    if (!owner.reply)
        throw UrlError(UrlError::Code::cancelled);
    if (*tooLarge)
        throw UrlError(UrlError::Code::dataLengthExceedsMaximum);

    // Aborted (cancelled, timed out): no answer, even when a status had come.
    if (reply->error() == QNetworkReply::OperationCanceledError)
        throw UrlError(urlErrorCode(reply->error(), idle && idle->fired()));

    // A status outside 2xx is an answer whatever error Qt derives from it; a
    // 2xx reply that broke off mid-body is a transport failure, not a success.
    HttpAnswer answer;
    // Asked of the network alone, an answer from the cache is Qt's stand-in
    // for a server error (a copy another request stored meanwhile): the
    // error says which, the stored copy is no answer.
    if (reply->attribute(QNetworkRequest::SourceIsFromCacheAttribute).toBool()) {
        answer.status = serverErrorStatus(reply->error());
        co_return answer;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        answer.status = status.toInt();
    const bool success = !answer.status || isHttpSuccess(*answer.status);
    if (success && reply->error() != QNetworkReply::NoError)
        throw UrlError(urlErrorCode(reply->error(), idle && idle->fired()));
    if (reply->hasRawHeader("Content-Type"))
        answer.contentType = QString::fromLatin1(reply->rawHeader("Content-Type"));
    answer.location = reply->rawHeader("Location");
    answer.body = reply->readAll();
    co_return answer;
}

void abortUnlessEnding(QNetworkReply *reply)
{
    if (reply && !reply->isFinished() && reply->error() == QNetworkReply::NoError)
        reply->abort();
}

int httpRequestsInFlight()
{
    return requestsInFlight.load(std::memory_order_relaxed);
}

QCoro::Task<QByteArray> fetchData(QUrl url, std::chrono::milliseconds timeout, qint64 maxBytes)
{
    maxBytes = std::clamp<qint64>(maxBytes, 0, kMaxFetchBodyBytes);
    if (!url.isValid() || url.scheme().isEmpty())
        throw UrlError(UrlError::Code::unsupportedURL);
    if (url.isLocalFile())
        checkLocalFile(url, maxBytes);

    HttpAnswer answer = co_await httpGet(std::move(url), timeout, maxBytes);
    if (answer.status && !isHttpSuccess(*answer.status))
        throw NetError::http(*answer.status);
    co_return std::move(answer.body);
}

} // namespace varmel
