#pragma once

#include "providers/cancellation.h"
#include "providers/provider_error.h"
#include "providers/provider_url.h"
#include "providers/response_classifier.h"
#include "storage/records.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

namespace varmel {

// What one provider GET brings back.
struct TransportResponse {
    QByteArray body;
    std::optional<QString> contentType; // raw "Content-Type" header
    int status = 200;
};

// The operation that performs one provider GET, passed as a value so a stub can
// replace the network. A transport failure is thrown as UrlError; any other
// error passes through unchanged.
using ProviderTransport = std::function<QCoro::Task<TransportResponse>(QUrl)>;

namespace ProviderClient {

using Failure = ProviderFailure;

// Every provider request may go this long without progress.
inline constexpr std::chrono::milliseconds kRequestTimeout{10'000};
// However steadily a server trickles, one request ends after this.
inline constexpr std::chrono::milliseconds kRequestDeadline{30'000};
// One provider's search, all its addresses together, ends after this.
inline constexpr std::chrono::milliseconds kSearchDeadline{30'000};
// The addresses one search tries at most, the remembered one included.
inline constexpr qsizetype kMaxAddressesPerSearch = 8;
// No index answers with anything near this; a larger body is refused.
inline constexpr qint64 kMaxResponseBytes = 32 * 1024 * 1024;

// The network transport: a GET with the time limits (`timeout` without
// progress, `deadline` in all) and the User-Agent. When `cancel` fires, a
// request in flight is aborted (it fails as cancelled).
ProviderTransport liveTransport(std::chrono::milliseconds timeout = kRequestTimeout, CancelToken cancel = {},
                                std::chrono::milliseconds deadline = kRequestDeadline);

// A token cancelled with `parent`, and expired once `deadline` has passed.
CancelToken withDeadline(const CancelToken &parent, std::chrono::milliseconds deadline);

// One request against one address: the body of a 2xx answer in the expected format;
// throws Failure, or the transport's error unchanged.
QCoro::Task<QByteArray> attempt(QString base, QString path, QueryItems items, ExpectedFormat expect,
                                ProviderTransport transport);

// The addresses to try, in order: the remembered one first when it is still configured,
// then the base address and the mirrors; trimmed, valid and without repeats.
QStringList candidates(const ProviderConfig &config);

struct FetchResult {
    QByteArray body;
    QString address; // the candidate that answered
};

// Walks the candidates (at most kMaxAddressesPerSearch) until one answers
// with API data and remembers it. Throws ProviderError, or CancellationError
// when `cancel` is set between candidates; a `cancel` that expired ends the
// walk as a time-out of the address it was trying.
QCoro::Task<FetchResult> fetch(ProviderConfig config, QString path, QueryItems items, ExpectedFormat expect,
                               ProviderTransport transport, CancelToken cancel = {});

// The remembered address of a provider ("lastWorking." + its identifier).
QString lastWorkingKey(const QUuid &id);
std::optional<QString> lastWorking(const QUuid &id);
void setLastWorking(const QUuid &id, const QString &address);

// The short reason of a failure, shown after a host or after "Failed: ".
QString humanize(const std::exception_ptr &error);

} // namespace ProviderClient
} // namespace varmel
