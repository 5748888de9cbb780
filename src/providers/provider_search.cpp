/*
 * Maps each provider kind to its search request and runs the fetch-then-parse path of one search,
 * plus a health probe of a provider's addresses. providerRequest is the single table both use. run
 * sends the query through ProviderClient::fetch with its mirror failover, while check sends a
 * fixed probe query to each candidate address in turn through ProviderClient::attempt. Both hand
 * the body to parseInBackground, which reads it on the thread pool.
 */
#include "providers/provider_search.h"

#include "providers/api_key_text.h"
#include "providers/shown_text.h"
#include "providers/torrent_providers.h"
#include "storage/detached_work.h"
#include "storage/net.h"

#include <QElapsedTimer>

namespace varmel {

namespace {
const QString kHealthProbeQuery = QStringLiteral("test");
const QString kYtsLimit = QStringLiteral("30");
const QString kApiBayCategory = QStringLiteral("200");
} // namespace

std::optional<ProviderRequest> providerRequest(ProviderKind kind, const QString &query, const QString &apiKey)
{
    switch (kind) {
    case ProviderKind::archiveOrg:
        // The catalogue kind sends no request, which run and check both take as nothing to ask
        // over the network.
        return std::nullopt;
    case ProviderKind::apibay:
        return ProviderRequest{QStringLiteral("/q.php"),
                               {{QStringLiteral("q"), query}, {QStringLiteral("cat"), kApiBayCategory}},
                               ExpectedFormat::json};
    case ProviderKind::yts:
        return ProviderRequest{QStringLiteral("/api/v2/list_movies.json"),
                               {{QStringLiteral("query_term"), query}, {QStringLiteral("limit"), kYtsLimit}},
                               ExpectedFormat::json};
    case ProviderKind::torznab: {
        // An empty path keeps the configured base address's own path, because ProviderURL::build
        // appends nothing for an empty path.
        ProviderRequest request{QString(),
                                {{QStringLiteral("t"), QStringLiteral("search")}, {QStringLiteral("q"), query}},
                                ExpectedFormat::xml};
        // The key goes in only when set, so a keyless indexer sees no empty apikey item.
        if (!apiKey.isEmpty())
            request.items.append({QStringLiteral("apikey"), apiKey});
        return request;
    }
    }
    return std::nullopt;
}

namespace ProviderSearch {

QList<TorrentResult> parse(ProviderKind kind, const QByteArray &body, const QString &source)
{
    switch (kind) {
    case ProviderKind::apibay:
        return ApiBayProvider::parse(body, source);
    case ProviderKind::yts:
        return YTSProvider::parse(body, source);
    case ProviderKind::torznab:
        return TorznabProvider::parse(body, source);
    case ProviderKind::archiveOrg:
        // The catalogue kind has no reader here and yields an empty list.
        break;
    }
    return {};
}

QCoro::Task<QList<TorrentResult>> run(ProviderConfig config, QString query, ProviderTransport transport,
                                      CancelToken cancel)
{
    const std::optional<ProviderRequest> request = providerRequest(config.kind, query, config.apiKey);
    // No request means no network call: the search answers with an empty list.
    if (!request)
        co_return QList<TorrentResult>{};
    // Fetch failures propagate as they are; only errors from reading the body are mapped below.
    const ProviderClient::FetchResult fetched = co_await ProviderClient::fetch(
        config, request->path, request->items, request->expect, std::move(transport), std::move(cancel));
    try {
        // NetError and JsonSyntaxError from the readers both become unexpectedFormat naming the
        // provider; any other error, such as TorznabError, passes through unchanged.
        co_return co_await parseInBackground(config.kind, fetched.body, config.name, config.apiKey);
    } catch (const NetError &) {
        throw ProviderError::unexpectedFormat(config.name);
    } catch (const JsonSyntaxError &) {
        throw ProviderError::unexpectedFormat(config.name);
    }
}

QCoro::Task<QList<TorrentResult>> parseInBackground(ProviderKind kind, QByteArray body, QString source,
                                                    QString apiKey)
{
    // The lambda owns body, source and key, so nothing it reads lives in the coroutine's frame
    // while the pool runs it.
    return inThreadPool([kind, body = std::move(body), source = std::move(source), apiKey = std::move(apiKey)] {
        try {
            return parse(kind, body, source);
        } catch (TorznabError &error) {
            // The indexer's text is shown as it is, of any length (a label
            // lays out a long run without spaces for seconds) and it must
            // not show the key: hidden first, so no cut leaves a piece of it.
            error.description = ShownText::cut(withoutApiKey(error.description, apiKey));
            // Rethrows the same error object, now with the shortened text, so the caller still
            // catches a TorznabError.
            throw;
        }
    });
}

} // namespace ProviderSearch

namespace ProviderHealthChecker {

QCoro::Task<QList<MirrorHealth>> check(ProviderConfig config, ProviderTransport transport, CancelToken cancel,
                                       RowProgress progress)
{
    const std::optional<ProviderRequest> request = providerRequest(config.kind, kHealthProbeQuery, config.apiKey);
    if (!request) {
        // The catalogue kind gets one fixed row, reachable with the format OK and no time, without
        // probing anything.
        co_return QList<MirrorHealth>{
            {kCatalogueRowLabel, true, std::nullopt, true,
             QString::fromLatin1(kCatalogueDisplayName) + QStringLiteral(" catalog uses a fixed built-in host")}};
    }
    // The addresses a search would try, and no more: ten thousand dead
    // mirrors would make a test of a day.
    const QStringList addresses = ProviderClient::candidates(config).mid(0, ProviderClient::kMaxAddressesPerSearch);
    // No candidate address gives a single failed row labelled with the raw base address, or the
    // placeholder when none is set.
    if (addresses.isEmpty()) {
        const QString label = config.baseURL.isEmpty() ? kNoAddressLabel : config.baseURL;
        co_return QList<MirrorHealth>{
            {label, false, std::nullopt, false, QStringLiteral("Not a valid http(s) address")}};
    }

    QList<MirrorHealth> rows;
    for (const QString &address : addresses) {
        if (isCancelled(cancel))
            break;
        QElapsedTimer clock;
        clock.start();
        MirrorHealth row;
        row.url = address;
        try {
            const QByteArray body =
                co_await ProviderClient::attempt(address, request->path, request->items, request->expect, transport);
            // Any answer that came back as a body counts as reachable, whether or not it then
            // parses.
            row.reachable = true;
            row.millis = clock.elapsed();
            try {
                // Passing the key means an indexer's error text shown in the row has the key
                // hidden.
                co_await ProviderSearch::parseInBackground(config.kind, body, config.name, config.apiKey);
                row.formatOK = true;
                row.detail = QStringLiteral("Reachable, API format OK");
            } catch (const TorznabError &error) {
                // The indexer answered with its own error: that is the news.
                row.detail = QStringLiteral("Failed: ") + error.description;
            } catch (...) {
                row.detail = QStringLiteral("Reachable, but the response doesn't match the expected API format");
            }
        } catch (const ProviderClient::Failure &failure) {
            // The server answered, just not with API data.
            row.reachable = failure.kind != ProviderClient::Failure::Kind::network;
            if (row.reachable)
                row.millis = clock.elapsed();
            row.detail = failure.kind == ProviderClient::Failure::Kind::html
                ? QStringLiteral("Provider returned a web page instead of API data")
                : QStringLiteral("Failed: ") + ProviderClient::humanize(std::current_exception());
        } catch (...) {
            // Any other error leaves the row unreachable and untimed, with the humanized error as
            // its detail.
            row.detail = QStringLiteral("Failed: ") + ProviderClient::humanize(std::current_exception());
        }
        // Without this second check, a probe aborted by the cancel would be reported as a failure
        // row.
        if (isCancelled(cancel))
            break;
        rows.append(row);
        if (progress)
            progress(row);
    }
    co_return rows;
}

} // namespace ProviderHealthChecker
} // namespace varmel
