/*
 * Checks the self-test's provider fixtures. The bundled YTS JSON must match the copy kept for the
 * provider tests. The stub transport answers each known host in its own way and logs every host
 * asked. The stub provider returns either the error it was built with or a single fixed result.
 */
#include "selftest/provider_fixtures.h"
#include "storage/net.h"
#include "support/await.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace varmel;
using namespace varmel::SelfTests;
using varmel::test::await;

namespace {

TEST(ProviderFixtures, YtsFixtureMatchesTheProviderTestsCopy)
{
    // VARMEL_SOURCE_DIR is pasted in as a string literal, so the path is fixed at build time and
    // the test does not depend on the working directory.
    QFile file(QStringLiteral(VARMEL_SOURCE_DIR "/tests/providers/data/selftest_yts.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file copy is trimmed because a saved file usually ends with a newline that the in-code
    // fixture lacks.
    EXPECT_EQ(ytsJSON(), file.readAll().trimmed());
    // Two newlines mean the fixture keeps exactly three lines, which pins its layout as well as
    // its content.
    EXPECT_EQ(ytsJSON().count('\n'), 2);
}

TEST(ProviderFixtures, StubTransportAnswersByHostAndLogsEachOne)
{
    const auto log = std::make_shared<Log>();
    const ProviderTransport transport = stubTransport(log);
    try {
        // The dead host must fail as a thrown UrlError and not as a response with an error status.
        await(transport(QUrl(QStringLiteral("https://") + kDeadHost + QStringLiteral("/x"))));
        ADD_FAILURE() << "the dead host must fail";
    } catch (const UrlError &error) {
        EXPECT_EQ(error.code(), UrlError::Code::cannotFindHost);
    }
    const TransportResponse page = await(transport(QUrl(QStringLiteral("https://") + kHtmlHost)));
    EXPECT_EQ(page.body, QByteArray(kChallengePage));
    EXPECT_EQ(page.contentType, QStringLiteral("text/html"));
    const TransportResponse good = await(transport(QUrl(QStringLiteral("https://") + kGoodHost)));
    EXPECT_EQ(good.body, ytsJSON());
    EXPECT_EQ(good.contentType, QStringLiteral("application/json"));
    EXPECT_EQ(good.status, 200);
    // The log keeps every host in call order, the failed one included, so a test can tell which
    // providers were actually contacted.
    EXPECT_EQ(log->items(), (QStringList{kDeadHost, kHtmlHost, kGoodHost}));
    log->clear();
    EXPECT_TRUE(log->items().isEmpty());
}

TEST(ProviderFixtures, StubProviderGivesItsErrorOrItsOneResult)
{
    // The name is overwritten after ytsConfig, so the result's sources below show that the
    // provider labels results with its config's name and not with a fixed one.
    ProviderConfig config = ytsConfig(QStringLiteral("https://") + kFirstStubHost, {});
    config.name = QStringLiteral("ApiBay");
    StubProvider healthy(config, std::nullopt);
    // An empty query and no options still give the one result, so the stub ignores what is
    // searched for.
    const QList<TorrentResult> results = await(healthy.search(QString(), {}));
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].id, QStringLiteral("h1"));
    EXPECT_EQ(results[0].sources, QStringList{QStringLiteral("ApiBay")});
    EXPECT_EQ(results[0].seeders, 3);
    EXPECT_FALSE(results[0].baseTitle.has_value());

    // The error names YTS while the config says ApiBay; comparing descriptions shows the stored
    // error is thrown as it was given.
    const ProviderError error = ProviderError::unreachable(QStringLiteral("YTS"), kSecondStubHost, QString());
    StubProvider failing(config, error);
    try {
        await(failing.search(QStringLiteral("x"), {}));
        ADD_FAILURE() << "the failing provider must throw";
    } catch (const ProviderError &thrown) {
        EXPECT_EQ(thrown.description(), error.description());
    }
}

} // namespace
