#include "storage/torrent_fetch.h"

#include "storage/net.h"

#include <algorithm>

namespace varmel {

namespace {

bool isRedirectStatus(int status)
{
    switch (status) {
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
        return true;
    default:
        return false;
    }
}

// Qt follows redirects between http(s) addresses itself and stops at one to
// any other scheme, leaving that answer's status and Location in the reply.
std::optional<QUrl> magnetTarget(const HttpAnswer &answer)
{
    if (!answer.status || !isRedirectStatus(*answer.status) || answer.location.isEmpty())
        return std::nullopt;
    const QUrl target(QString::fromUtf8(answer.location.trimmed()));
    if (!target.isValid() || target.scheme() != QLatin1String("magnet"))
        return std::nullopt;
    return target;
}

} // namespace

bool isFetchableTorrentUrl(const QUrl &url)
{
    const QString scheme = url.scheme();
    return url.isValid() && !url.host().isEmpty()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QCoro::Task<FetchedTorrent> fetchTorrentFile(QUrl url, std::chrono::milliseconds timeout, qint64 maxBytes)
{
    if (!isFetchableTorrentUrl(url))
        throw UrlError(UrlError::Code::unsupportedURL);
    maxBytes = std::clamp<qint64>(maxBytes, 0, kMaxFetchBodyBytes);

    HttpAnswer answer = co_await httpGet(std::move(url), timeout, maxBytes);
    FetchedTorrent result;
    if (auto magnet = magnetTarget(answer)) {
        result.magnet = std::move(magnet);
        co_return result;
    }
    if (answer.status && !isHttpSuccess(*answer.status))
        throw NetError::http(*answer.status);
    result.bytes = std::move(answer.body);
    co_return result;
}

} // namespace varmel
