#pragma once

#include "providers/provider_client.h"
#include "storage/net.h"
#include "support/await.h"
#include "support/processes.h"

#include <QStringList>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <memory>

namespace varmel::test {

// A stub transport answering by host, logging every host it is asked for.
struct StubAnswer {
    enum class Kind { body, urlError };
    Kind kind = Kind::body;
    QByteArray body;
    std::optional<QString> contentType;
    int status = 200;
    UrlError::Code code = UrlError::Code::other;

    static StubAnswer json(const QByteArray &body, int status = 200)
    {
        return {Kind::body, body, QStringLiteral("application/json"), status, {}};
    }
    static StubAnswer page(const QByteArray &body, int status = 200)
    {
        return {Kind::body, body, QStringLiteral("text/html"), status, {}};
    }
    static StubAnswer xml(const QByteArray &body, int status = 200)
    {
        return {Kind::body, body, QStringLiteral("application/rss+xml"), status, {}};
    }
    static StubAnswer fail(UrlError::Code code) { return {Kind::urlError, {}, std::nullopt, 0, code}; }
};

class StubTransport {
public:
    void answer(const QString &host, const StubAnswer &answer) { m_answers.insert(host, answer); }
    QStringList hosts() const { return *m_log; }
    QList<QUrl> urls() const { return *m_urls; }
    void clear()
    {
        m_log->clear();
        m_urls->clear();
    }

    ProviderTransport transport() const
    {
        auto answers = m_answers;
        auto log = m_log;
        auto urls = m_urls;
        return [answers, log, urls](QUrl url) { return respond(url, answers, log, urls); };
    }

private:
    static QCoro::Task<TransportResponse> respond(QUrl url, QHash<QString, StubAnswer> answers,
                                                  std::shared_ptr<QStringList> log, std::shared_ptr<QList<QUrl>> urls)
    {
        log->append(url.host());
        urls->append(url);
        const StubAnswer answer = answers.value(url.host(), StubAnswer::fail(UrlError::Code::cannotFindHost));
        if (answer.kind == StubAnswer::Kind::urlError)
            throw UrlError(answer.code);
        co_return TransportResponse{answer.body, answer.contentType, answer.status};
    }

    QHash<QString, StubAnswer> m_answers;
    std::shared_ptr<QStringList> m_log = std::make_shared<QStringList>();
    std::shared_ptr<QList<QUrl>> m_urls = std::make_shared<QList<QUrl>>();
};

inline ProviderConfig makeConfig(const QString &name, ProviderKind kind, const QString &base,
                                 const QStringList &mirrors = {}, const QString &apiKey = {})
{
    ProviderConfig config;
    config.id = QUuid::createUuid();
    config.name = name;
    config.kind = kind;
    config.baseURL = base;
    config.mirrors = mirrors;
    config.apiKey = apiKey;
    config.enabled = true;
    return config;
}

// A loopback port that refuses connections: free when drawn, and drawn
// where no outgoing connection takes it meanwhile.
inline quint16 refusedPort()
{
    return freeLoopbackPort();
}

} // namespace varmel::test
