/*
 * Feeds every provider reader and the response classifier truncated and randomly damaged copies of
 * the stored fixtures, so a reader that crashes or throws an undeclared exception fails the test.
 * readEverything runs one body through all readers, and the test builds the bodies from each
 * fixture.
 */
#include "providers/archive_org_provider.h"
#include "providers/response_classifier.h"
#include "providers/torrent_providers.h"
#include "storage/net.h"
#include "test_fixtures.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

using namespace varmel;
using varmel::test::fixture;

namespace {

// Every reader over one body: whatever it is, each either reads it or throws one
// of its documented errors; nothing else may happen.
void readEverything(const QByteArray &body)
{
    const QString source = QStringLiteral("S");
    // The classifier runs without a try, so any exception it throws escapes and fails the test.
    ResponseClassifier::classify(body, std::nullopt);
    try {
        ApiBayProvider::parse(body, source);
    } catch (const JsonSyntaxError &) {
    } catch (const NetError &) {
    }
    try {
        YTSProvider::parse(body, source);
    } catch (const JsonSyntaxError &) {
    } catch (const NetError &) {
    }
    try {
        TorznabProvider::parse(body, source);
    } catch (const TorznabError &) {
    } catch (const XmlSyntaxError &) {
    }
    // Neither ArchiveOrgProvider reader is wrapped either; both must read any body without
    // throwing.
    ArchiveOrgProvider::parseSearch(body);
    ArchiveOrgProvider(QStringLiteral("https://archive.test")).parseDetails(body, QStringLiteral("id"));
}

TEST(ParserRobustnessTest, TruncatedAndDamagedFixtures)
{
    const char *names[] = {"apibay_q.json", "yts_list_movies.json", "torznab_search.xml", "torznab_error.xml",
                           "archive_search.json", "archive_metadata.json", "challenge.html"};
    QRandomGenerator random(20261214); // fixed seed: the same bodies on every run
    for (const char *name : names) {
        const QByteArray body = fixture(name);
        ASSERT_FALSE(body.isEmpty()) << name;
        // Prefixes grow in steps of 7 bytes from empty. A 20-byte body gives cuts 0, 7 and 14, so
        // the whole body is read here only when its size is a multiple of 7.
        for (qsizetype cut = 0; cut <= body.size(); cut += 7)
            readEverything(body.left(cut));
        for (int round = 0; round < 200; ++round) {
            QByteArray damaged = body;
            // One to eight writes per round, and two of them can land on the same byte.
            const int flips = 1 + static_cast<int>(random.bounded(8));
            for (int i = 0; i < flips; ++i)
                damaged[random.bounded(static_cast<int>(damaged.size()))] = static_cast<char>(random.bounded(256));
            readEverything(damaged);
        }
    }
}

} // namespace
