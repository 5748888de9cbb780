#pragma once

#include "providers/provider_client.h"
#include "providers/provider_error.h"
#include "providers/torrent_search_provider.h"
#include "storage/records.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>

namespace varmel::SelfTests {

// Host names of the provider checks, all in reserved domains: nothing they
// name can be reached. The ".invalid" ones fail as names without a lookup.
inline const QString kDeadHost = QStringLiteral("dead-host.invalid");
inline const QString kHtmlHost = QStringLiteral("html-mirror.test");
inline const QString kGoodHost = QStringLiteral("good-mirror.test");
inline const QString kUnresolvableHost = QStringLiteral("unresolvable.invalid");
inline const QString kFirstStubHost = QStringLiteral("stub-one.test");
inline const QString kSecondStubHost = QStringLiteral("stub-two.test");

inline constexpr char kChallengePage[] = "<html><body>Checking your browser</body></html>";

// One YTS-style answer: "Big Buck Bunny" (2008) in 720p and 1080p.
const QByteArray &ytsJSON();

// The hosts a stub transport was asked for, in order. Any thread may add.
class Log
{
public:
    void add(const QString &host);
    QStringList items() const;
    void clear();

private:
    mutable std::mutex m_lock;
    QStringList m_items;
};

// Answers by host without the network: the dead host fails its name lookup,
// the HTML host gives a challenge page, any other the YTS fixture.
ProviderTransport stubTransport(std::shared_ptr<Log> log);

// A YTS provider with a fresh identifier.
ProviderConfig ytsConfig(const QString &base, const QStringList &mirrors);

// A canned provider: one result "h1" named after it, or its error.
class StubProvider : public TorrentSearchProvider
{
public:
    StubProvider(ProviderConfig config, std::optional<ProviderError> fail);
    ProviderConfig config() const override { return m_config; }
    QCoro::Task<QList<TorrentResult>> search(QString query, CancelToken cancel) override;

private:
    ProviderConfig m_config;
    std::optional<ProviderError> m_fail;
};

} // namespace varmel::SelfTests
