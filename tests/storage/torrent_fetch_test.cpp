/*
 * Tests `fetchTorrentFile` against a local test server: a plain torrent body, redirect chains
 * ending in a magnet link or a file, failure statuses, non-HTTP addresses and an oversized body.
 * `fetchOutcome` turns each way the fetch can end into an `Outcome` field: a result, a `NetError`
 * or a `UrlError` code. Tests then assert which field is set. `fetchNow` blocks on it so each test
 * stays sequential.
 */
#include "storage/torrent_fetch.h"

#include "storage/net.h"
#include "support/test_http_server.h"

#include <QCoroTask>

#include <gtest/gtest.h>

#include <variant>

using namespace varmel;
using namespace varmel::test;
using namespace std::chrono_literals;

namespace {

constexpr auto kGenerousTimeout = 10s;
const QByteArray kTorrentBytes = "d8:announce13:http://t/ann4:infod4:name1:xee";
const QByteArray kMagnet = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=Film%20(2020)";

// On success only `fetched` is set; a `NetError` or `UrlError` sets only its own field, and any
// other exception propagates out of the test.
struct Outcome {
    std::optional<FetchedTorrent> fetched;
    std::optional<NetError> netError;
    std::optional<UrlError::Code> urlError;
};

// Exceptions from the awaited task are rethrown at `co_await`, so the try block catches them
// there.
QCoro::Task<Outcome> fetchOutcome(QUrl url, qint64 maxBytes)
{
    Outcome outcome;
    try {
        outcome.fetched = co_await fetchTorrentFile(url, kGenerousTimeout, maxBytes);
    } catch (const NetError &error) {
        outcome.netError = error;
    } catch (const UrlError &error) {
        outcome.urlError = error.code();
    }
    co_return outcome;
}

// Defaults to the production size limit; tests pass a smaller one to hit the limit cheaply.
Outcome fetchNow(const QUrl &url, qint64 maxBytes = kMaxTorrentFileBytes)
{
    return QCoro::waitFor(fetchOutcome(url, maxBytes));
}

// A bodiless status reply plus a Location header, which may be absolute, relative or a magnet
// link.
TestHttpServer::Reply redirectTo(int status, const QByteArray &location)
{
    TestHttpServer::Reply reply = TestHttpServer::statusReply(status);
    reply.addHeader("Location", location);
    return reply;
}

} // namespace

TEST(TorrentFetchTest, PlainTorrentFileGivesItsBytes)
{
    TestHttpServer server;
    server.setRoute("/film.torrent", TestHttpServer::bytesReply(kTorrentBytes, "application/x-bittorrent"));
    const Outcome outcome = fetchNow(server.url("/film.torrent"));
    ASSERT_TRUE(outcome.fetched);
    EXPECT_FALSE(outcome.fetched->isMagnet());
    EXPECT_EQ(outcome.fetched->bytes, kTorrentBytes);
}

// Jackett answers its "/dl/" links with 302, Prowlarr with 301; every
// redirect status ends in the magnet link.
TEST(TorrentFetchTest, RedirectToMagnetGivesTheLink)
{
    for (const int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        TestHttpServer server;
        server.setRoute("/dl/x", redirectTo(status, kMagnet));
        const Outcome outcome = fetchNow(server.url("/dl/x?jackett_apikey=k"));
        ASSERT_TRUE(outcome.fetched);
        ASSERT_TRUE(outcome.fetched->isMagnet());
        EXPECT_EQ(outcome.fetched->magnet->scheme(), QStringLiteral("magnet"));
        // The link must come back byte for byte as sent, including its percent-encoded space and
        // parentheses.
        EXPECT_EQ(outcome.fetched->magnet->toEncoded(), kMagnet);
        EXPECT_TRUE(outcome.fetched->bytes.isEmpty());
    }
}

TEST(TorrentFetchTest, HttpRedirectsAreFollowedToTheFileOrTheMagnet)
{
    TestHttpServer server;
    // /a reaches the magnet only through /b, so a chain of two redirects is followed; /c uses a
    // relative Location resolved against the server.
    server.setRoute("/a", redirectTo(302, server.url("/b").toEncoded()));
    server.setRoute("/b", redirectTo(301, kMagnet));
    server.setRoute("/c", redirectTo(307, "/film.torrent"));
    server.setRoute("/film.torrent", TestHttpServer::bytesReply(kTorrentBytes));

    const Outcome viaMagnet = fetchNow(server.url("/a"));
    ASSERT_TRUE(viaMagnet.fetched && viaMagnet.fetched->isMagnet());
    EXPECT_EQ(viaMagnet.fetched->magnet->toEncoded(), kMagnet);

    const Outcome viaFile = fetchNow(server.url("/c"));
    ASSERT_TRUE(viaFile.fetched);
    EXPECT_FALSE(viaFile.fetched->isMagnet());
    EXPECT_EQ(viaFile.fetched->bytes, kTorrentBytes);
}

TEST(TorrentFetchTest, FailuresKeepTheirStatus)
{
    TestHttpServer server;
    server.setRoute("/missing", TestHttpServer::statusReply(404, "not here"));
    server.setRoute("/ftp", redirectTo(302, "ftp://127.0.0.1/film.torrent"));
    server.setRoute("/nowhere", TestHttpServer::statusReply(302));

    // A 404 keeps its status, and a redirect to FTP or with no Location reports the redirect
    // status 302.
    for (const auto &[path, status] : {std::pair{"/missing", 404}, {"/ftp", 302}, {"/nowhere", 302}}) {
        SCOPED_TRACE(path);
        const Outcome outcome = fetchNow(server.url(QString::fromLatin1(path)));
        ASSERT_TRUE(outcome.netError);
        EXPECT_EQ(outcome.netError->status(), status);
    }
}

TEST(TorrentFetchTest, OnlyHttpAddressesAreFetched)
{
    // A local file, a magnet, FTP, an HTTP URL without a host and a relative path must each give
    // `unsupportedURL`.
    for (const char *address : {"file:///etc/passwd", "magnet:?xt=urn:btih:0123", "ftp://127.0.0.1/x.torrent",
                                "http:///x.torrent", "relative/x.torrent"}) {
        SCOPED_TRACE(address);
        const Outcome outcome = fetchNow(QUrl(QString::fromLatin1(address)));
        ASSERT_TRUE(outcome.urlError);
        EXPECT_EQ(*outcome.urlError, UrlError::Code::unsupportedURL);
    }
}

TEST(TorrentFetchTest, OversizedBodyIsRefused)
{
    TestHttpServer server;
    server.setRoute("/big.torrent", TestHttpServer::bytesReply(QByteArray(4096, 'x')));
    // A 4096-byte body against a 1024-byte limit must fail with `dataLengthExceedsMaximum` instead
    // of returning bytes.
    const Outcome outcome = fetchNow(server.url("/big.torrent"), 1024);
    ASSERT_TRUE(outcome.urlError);
    EXPECT_EQ(*outcome.urlError, UrlError::Code::dataLengthExceedsMaximum);
}
