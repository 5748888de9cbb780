#include "providers/provider_client.h"

#include "providers/bounded_get.h"
#include "storage/net.h"
#include "storage/user_defaults.h"

#include <QSet>
#include <QTimer>


namespace varmel::ProviderClient {

namespace {

const QString kInvalidAddress = QStringLiteral("invalid address");

QCoro::Task<TransportResponse> liveGet(QUrl url, std::chrono::milliseconds timeout, CancelToken cancel,
                                       std::chrono::milliseconds deadline)
{
    // An answer far larger than any index sends is cut off, not held in memory.
    QCoro::Task<HttpAnswer> request =
        boundedGet(std::move(url), timeout, deadline, kMaxResponseBytes, std::move(cancel));
    HttpAnswer answer;
    try {
        answer = co_await std::move(request);
    } catch (const UrlError &error) {
        // Too large for an index counts as a server that answers badly.
        if (error.code() == UrlError::Code::dataLengthExceedsMaximum)
            throw UrlError(UrlError::Code::badServerResponse);
        throw;
    }

    TransportResponse response;
    response.body = std::move(answer.body);
    if (answer.status) {
        response.status = *answer.status;
        response.contentType = answer.contentType;
    }
    co_return response;
}

} // namespace

ProviderTransport liveTransport(std::chrono::milliseconds timeout, CancelToken cancel,
                                std::chrono::milliseconds deadline)
{
    // The lambda only forwards: a coroutine must not live in a lambda's captures.
    return [timeout, cancel, deadline](QUrl url) { return liveGet(std::move(url), timeout, cancel, deadline); };
}

CancelToken withDeadline(const CancelToken &parent, std::chrono::milliseconds deadline)
{
    CancelToken bounded = makeCancelToken();
    CancelSource *const source = bounded.get();
    if (parent) {
        QObject::connect(parent.get(), &CancelSource::cancelled, source, &CancelSource::cancel);
        if (parent->isCancelled())
            source->cancel();
    }
    QTimer::singleShot(deadline, source, [source] { source->expire(); });
    return bounded;
}

QCoro::Task<QByteArray> attempt(QString base, QString path, QueryItems items, ExpectedFormat expect,
                                ProviderTransport transport)
{
    const std::optional<QUrl> url = ProviderURL::build(base, path, items);
    if (!url)
        throw Failure::network(kInvalidAddress);
    if (!transport)
        transport = liveTransport();

    // Plain http refused by a system policy would be retried once over https here;
    // no such policy exists on this platform, so the transport's answer stands.
    const TransportResponse response = co_await transport(*url);

    const ResponseKind kind = ResponseClassifier::classify(response.body, response.contentType);
    // A web page wins over its status: a challenge page served with 503 is a web page.
    if (kind == ResponseKind::html)
        throw Failure::html();
    // Jackett and Prowlarr send an indexer's failure (bad key, rate limit,
    // gone) as a Torznab error document with 400, 410 or 429: the indexer
    // answered, and the parser turns the document into its description.
    const bool indexerError = expect == ExpectedFormat::xml && kind == ResponseKind::xml
        && ResponseClassifier::isTorznabErrorDocument(response.body);
    if (!isHttpSuccess(response.status) && !indexerError)
        throw Failure::httpStatus(response.status);
    if ((expect == ExpectedFormat::json && kind != ResponseKind::json)
        || (expect == ExpectedFormat::xml && kind != ResponseKind::xml))
        throw Failure::notJSON();
    co_return response.body;
}

QStringList candidates(const ProviderConfig &config)
{
    QStringList list;
    list.append(config.baseURL);
    list.append(config.mirrors);

    QStringList order = list;
    // The stored address is trimmed; compare it with the trimmed entries so it can lead.
    if (const std::optional<QString> remembered = lastWorking(config.id)) {
        const QString wanted = remembered->trimmed();
        for (const QString &entry : list) {
            if (!wanted.isEmpty() && entry.trimmed() == wanted) {
                order.prepend(wanted);
                break;
            }
        }
    }

    QStringList kept;
    QSet<QString> seen;
    for (const QString &entry : order) {
        const QString trimmed = entry.trimmed();
        if (!ProviderURL::validate(trimmed) || seen.contains(trimmed))
            continue;
        seen.insert(trimmed);
        kept.append(trimmed);
    }
    return kept;
}

QCoro::Task<FetchResult> fetch(ProviderConfig config, QString path, QueryItems items, ExpectedFormat expect,
                               ProviderTransport transport, CancelToken cancel)
{
    // Ten thousand dead mirrors would make a search of hours.
    const QStringList addresses = candidates(config).mid(0, kMaxAddressesPerSearch);
    if (addresses.isEmpty())
        throw ProviderError::notConfigured(config.name);

    bool sawWebPage = false;
    bool sawNotJSON = false;
    QString lastDetail;
    for (const QString &address : addresses) {
        if (hasExpired(cancel))
            break;
        if (isCancelled(cancel))
            throw CancellationError{};
        std::exception_ptr failure;
        try {
            QByteArray body = co_await attempt(address, path, items, expect, transport);
            setLastWorking(config.id, address);
            co_return FetchResult{std::move(body), address};
        } catch (const CancellationError &) {
            throw;
        } catch (const Failure &f) {
            if (f.kind == Failure::Kind::html)
                sawWebPage = true;
            if (f.kind == Failure::Kind::notJSON)
                sawNotJSON = true;
            failure = std::current_exception();
        } catch (...) {
            failure = std::current_exception();
        }
        // A request the search's deadline cut off timed out, whatever it says.
        if (hasExpired(cancel))
            failure = std::make_exception_ptr(UrlError(UrlError::Code::timedOut));
        lastDetail = ProviderURL::hostOf(address) + QStringLiteral(": ") + humanize(failure);
    }
    if (isCancelled(cancel) && !hasExpired(cancel))
        throw CancellationError{};

    const QString host = ProviderURL::hostOf(addresses.first());
    if (sawWebPage)
        throw ProviderError::webPage(config.name, host);
    if (sawNotJSON)
        throw ProviderError::notJSON(config.name, host);
    throw ProviderError::unreachable(config.name, host, lastDetail);
}

QString lastWorkingKey(const QUuid &id)
{
    return QStringLiteral("lastWorking.") + uuidText(id);
}

std::optional<QString> lastWorking(const QUuid &id)
{
    const QVariant value = userDefault(lastWorkingKey(id));
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

void setLastWorking(const QUuid &id, const QString &address)
{
    setUserDefault(lastWorkingKey(id), address);
}

QString humanize(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Failure &f) {
        switch (f.kind) {
        case Failure::Kind::network:
            return f.text;
        case Failure::Kind::status:
            return QStringLiteral("HTTP ") + QString::number(f.status);
        case Failure::Kind::html:
            return QStringLiteral("returned a web page");
        case Failure::Kind::notJSON:
            return QStringLiteral("returned a non-API response");
        }
    } catch (const UrlError &e) {
        switch (e.code()) {
        case UrlError::Code::cannotFindHost:
            return QStringLiteral("DNS lookup failed");
        case UrlError::Code::cannotConnectToHost:
            return QStringLiteral("connection refused");
        case UrlError::Code::timedOut:
            return QStringLiteral("timed out");
        case UrlError::Code::secureConnectionFailed:
            return QStringLiteral("TLS error");
        default:
            return e.description();
        }
    } catch (...) {
    }
    return errorDescription(error);
}

} // namespace varmel::ProviderClient
