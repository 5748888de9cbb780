#include "providers/bounded_get.h"

#include "storage/request_deadline.h"

#include <QNetworkReply>

#include <functional>

namespace varmel {

// Everything the request needs is a named local made before the wait: with a
// lambda written inside the awaited call, GCC 12 frees the lambda's captures
// while the std::function made from it still holds them (a double free at the
// end).
QCoro::Task<HttpAnswer> boundedGet(QUrl url, std::chrono::milliseconds timeout, std::chrono::milliseconds deadline,
                                   qint64 maxBytes, CancelToken cancel)
{
    if (!url.isValid() || url.scheme().isEmpty())
        throw UrlError(UrlError::Code::unsupportedURL);
    if (isCancelled(cancel))
        throw UrlError(UrlError::Code::cancelled);
    const RequestDeadline limit(deadline);
    std::function<void(QNetworkReply *)> watch = [limit, cancel](QNetworkReply *reply) {
        limit.watch(reply);
        if (!cancel)
            return;
        // At once, so a request whose owner goes at the end of the run still
        // ends.
        QObject::connect(cancel.get(), &CancelSource::cancelled, reply, [reply] { abortUnlessEnding(reply); });
        if (cancel->isCancelled())
            abortUnlessEnding(reply);
    };
    QCoro::Task<HttpAnswer> request = httpGet(std::move(url), timeout, maxBytes, std::move(watch));
    try {
        co_return co_await std::move(request);
    } catch (const UrlError &error) {
        throw limit.timedOutIfPast(error);
    }
}

} // namespace varmel
