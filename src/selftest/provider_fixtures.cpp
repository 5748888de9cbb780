/*
 * Gives the provider checks canned input without the network: the YTS JSON fixture, a thread-safe
 * log of requested hosts, a transport that answers by host, and a provider that returns one fixed
 * result or throws its configured error. The transport records each host in the shared log, which
 * the failover checks read and clear between searches.
 */
#include "selftest/provider_fixtures.h"

#include "storage/net.h"

#include <QUuid>

namespace varmel::SelfTests {

const QByteArray &ytsJSON()
{
    // Built once, on first call. Its two torrents give the two results that the failover checks
    // count.
    static const QByteArray fixture = QByteArrayLiteral(
        R"({"status":"ok","data":{"movies":[{"title":"Big Buck Bunny","year":2008,"url":"https://films.test/m","torrents":[)"
        "\n"
        R"({"hash":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA","quality":"720p","type":"web","seeds":5,"peers":2,"size_bytes":1000},)"
        "\n"
        R"({"hash":"BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB","quality":"1080p","type":"web","seeds":9,"peers":1,"size_bytes":2000}]}]}})");
    return fixture;
}

void Log::add(const QString &host)
{
    const std::lock_guard lock(m_lock);
    m_items.append(host);
}

QStringList Log::items() const
{
    const std::lock_guard lock(m_lock);
    return m_items;
}

void Log::clear()
{
    const std::lock_guard lock(m_lock);
    m_items.clear();
}

namespace {

QCoro::Task<TransportResponse> stubAnswer(QUrl url, std::shared_ptr<Log> log)
{
    const QString host = url.host();
    // The host is logged before any answer, so even a dead host appears in the order the checks
    // compare.
    log->add(host);
    if (host == kDeadHost)
        throw UrlError(UrlError::Code::cannotFindHost);
    if (host == kHtmlHost)
        co_return TransportResponse{QByteArray(kChallengePage), QStringLiteral("text/html"), 200};
    co_return TransportResponse{ytsJSON(), QStringLiteral("application/json"), 200};
}

QCoro::Task<QList<TorrentResult>> cannedAnswer(QString source, std::optional<ProviderError> fail)
{
    // Throwing inside the coroutine makes the error surface when the caller awaits the search.
    if (fail)
        throw *fail;
    TorrentResult result;
    result.id = QStringLiteral("h1");
    result.title = QStringLiteral("Good");
    result.size = 1;
    result.seeders = 3;
    result.leechers = 1;
    result.sources = {source};
    result.infoHash = QStringLiteral("h1");
    co_return QList<TorrentResult>{result};
}

} // namespace

ProviderTransport stubTransport(std::shared_ptr<Log> log)
{
    // Every call of the transport writes to the same log through the captured pointer.
    return [log](QUrl url) { return stubAnswer(std::move(url), log); };
}

ProviderConfig ytsConfig(const QString &base, const QStringList &mirrors)
{
    ProviderConfig config;
    config.id = QUuid::createUuid();
    config.name = QStringLiteral("YTS");
    config.kind = ProviderKind::yts;
    config.baseURL = base;
    config.mirrors = mirrors;
    config.enabled = true;
    return config;
}

StubProvider::StubProvider(ProviderConfig config, std::optional<ProviderError> fail)
    : m_config(std::move(config)), m_fail(std::move(fail))
{
}

QCoro::Task<QList<TorrentResult>> StubProvider::search(QString, CancelToken)
{
    return cannedAnswer(m_config.name, m_fail);
}

} // namespace varmel::SelfTests
