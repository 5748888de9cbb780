#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>
#include <exception>

class QNetworkAccessManager;

namespace varmel {

// Root of the public video catalogue: https, a host, no path.
inline constexpr char kCatalogueRootAddress[] = "https://archive.org";
// Name the catalogue goes by in lists and texts.
inline constexpr char kCatalogueDisplayName[] = "archive.org";
// Every request this program sends carries this User-Agent.
inline constexpr char kUserAgent[] = "VarmelApp/1.0 (Linux)";
// Largest body fetchData keeps in memory. Everything it fetches (tracker
// replies, catalogue metadata, torrent and subtitle files) is far smaller;
// the bound keeps a hostile server or a file such as /dev/zero from
// exhausting memory.
inline constexpr qint64 kMaxFetchBodyBytes = 256LL * 1024 * 1024;

// The catalogue root in effect: kCatalogueRootAddress unless the self-test
// pointed it at its local stub. Thread-safe.
QString catalogueRoot();
// Only for the self-test and tests: an empty text restores the constant.
void setCatalogueRootOverride(const QString &root);

// Failure of a plain HTTP fetch; description() is the sentence shown.
class NetError : public std::exception {
public:
    enum class Kind { http, badURL, empty };

    static NetError http(int status) { return NetError(Kind::http, status); }
    static NetError badURL() { return NetError(Kind::badURL, 0); }
    static NetError empty() { return NetError(Kind::empty, 0); }

    Kind kind() const { return m_kind; }
    int status() const { return m_status; } // meaningful for http only
    QString description() const;
    const char *what() const noexcept override { return m_what.constData(); }

    bool operator==(const NetError &other) const
    {
        return m_kind == other.m_kind && m_status == other.m_status;
    }

private:
    NetError(Kind kind, int status);

    Kind m_kind;
    int m_status;
    QByteArray m_what;
};

// Transport failure of a request (nothing came back that has a status).
// The description is a fixed sentence per code and never names the URL:
// Qt's own errorString() embeds the full address, query and all.
class UrlError : public std::exception {
public:
    enum class Code {
        timedOut,
        cancelled,
        cannotFindHost,
        cannotConnectToHost,
        networkConnectionLost,
        secureConnectionFailed,
        badServerResponse,
        unsupportedURL,
        dataLengthExceedsMaximum,
        fileDoesNotExist,
        other,
    };

    explicit UrlError(Code code);

    Code code() const { return m_code; }
    QString description() const;
    const char *what() const noexcept override { return m_what.constData(); }

private:
    Code m_code;
    QByteArray m_what;
};

// Maps Qt's reply error to the transport code. Qt reports both a caller's
// abort and a transfer time-out as OperationCanceledError: pass
// `timedOut` (e.g. from ReplyIdleTimeout::fired()) to tell them apart.
UrlError::Code urlErrorCode(QNetworkReply::NetworkError error, bool timedOut = false);

// A request Qt holds back before sending it is given up after this:
// longer than the overall limit of every request that has one (thirty
// seconds for the catalogue and the indexes), so it only ends one that has
// none, held behind others that never end.
inline constexpr std::chrono::milliseconds kLongestHoldBeforeSent{60'000};

// Aborts a reply when it shows no progress for `limit` (connection set-up
// included), like a URL request's timeout interval, and remembers that it
// did so. The clock counts from when the request goes out: a request that Qt
// may hold in its queue behind others to the same host and port
// (`Start::whenSent`) is timed from when its socket starts connecting or its
// request is sent, as until then the server has not been asked and its
// silence means nothing; held longer than `longestHold`, it is given up all
// the same. Child of the reply, so it goes with it.
class ReplyIdleTimeout : public QObject {
    Q_OBJECT
public:
    enum class Start {
        atOnce,   // the request has a connection to itself: it goes out now
        whenSent, // it may wait its turn behind others first
    };

    ReplyIdleTimeout(QNetworkReply *reply, std::chrono::milliseconds limit, Start start = Start::atOnce,
                     std::chrono::milliseconds longestHold = kLongestHoldBeforeSent);
    bool fired() const { return m_fired; }

private:
    void moved();
    void expire();

    QTimer m_idle;
    QTimer m_hold;
    bool m_fired = false;
};

// The network manager of this thread, created on first use and deleted when
// that thread ends (on the GUI thread, first thing as the application object
// goes, with the HTTP thread Qt runs for it). The URL cache of the program is
// installed on the GUI thread's manager. httpGet sends through it and, for a
// host and port it already has as many requests in flight to as Qt sends at
// a time, through further managers of the thread, kept and freed with it.
QNetworkAccessManager &threadNetworkManager();

// Whether an HTTP status says the request succeeded (2xx).
constexpr bool isHttpSuccess(int status) { return status >= 200 && status <= 299; }

// One GET's answer: the body and, for an HTTP reply, its status,
// "Content-Type" and "Location" (the target of a redirect that was not
// followed, such as one to a magnet link).
struct HttpAnswer {
    QByteArray body;
    std::optional<int> status;
    std::optional<QString> contentType;
    QByteArray location;
};

// The GET under fetchData and the providers' transport: the program's
// User-Agent, the caller's time limit (no progress for that long: UrlError
// timedOut) and size bound (UrlError dataLengthExceedsMaximum). Any answer
// with a status outside 2xx is returned as it is; transport failures, and a
// 2xx body that broke off, throw UrlError. `started` sees the reply before the
// wait, e.g. to abort it on the caller's cancellation. The URL cache neither
// answers nor keeps the answers: what comes back is what the server said.
QCoro::Task<HttpAnswer> httpGet(QUrl url, std::chrono::milliseconds timeout, qint64 maxBytes,
                                std::function<void(QNetworkReply *)> started = {});

// httpGet coroutines alive in the process, all threads: one still counted
// after its owner went is a request nobody ends. For tests.
int httpRequestsInFlight();

// Aborts a reply that is still running. One that has failed already is left
// to finish on its own: aborting it reports a second error, which Qt refuses
// with a warning.
void abortUnlessEnding(QNetworkReply *reply);

// Plain GET with the caller's time limit (without progress for that long the
// request fails with UrlError timedOut) and the program's User-Agent.
// Returns the body of a 2xx reply (also when empty) or of a non-HTTP reply
// (a file URL must name a regular file); throws NetError::http for any other
// status and UrlError for transport failures and for bodies larger than
// `maxBytes` (at most kMaxFetchBodyBytes). Works on any thread that runs an
// event loop.
QCoro::Task<QByteArray> fetchData(QUrl url, std::chrono::milliseconds timeout,
                                  qint64 maxBytes = kMaxFetchBodyBytes);

} // namespace varmel
