#include "providers/bounded_get.h"

#include "support/await.h"
#include "support/test_http_server.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

using namespace varmel;
using namespace varmel::test;
using namespace std::chrono_literals;

namespace {

constexpr qint64 kMaxBytes = 64 * 1024;

UrlError::Code failureOf(QCoro::Task<HttpAnswer> task)
{
    try {
        await(std::move(task));
    } catch (const UrlError &error) {
        return error.code();
    }
    ADD_FAILURE() << "the request did not fail";
    return UrlError::Code::other;
}

class BoundedGetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.isListening());
        TestHttpServer::Reply silent;
        silent.neverAnswer = true;
        server.setRoute(QStringLiteral("/silent"), silent);
        TestHttpServer::Reply trickle = TestHttpServer::bytesReply(QByteArray(1000, 'x'));
        trickle.trickleMs = 50;
        server.setRoute(QStringLiteral("/trickle"), trickle);
        server.setRoute(QStringLiteral("/down"), TestHttpServer::statusReply(500, "down"));
    }
    void TearDown() override { server.dropHeldConnections(); }

    TestHttpServer server;
};

} // namespace

// Cancelled before it starts, nothing is sent; cancelled while the server
// holds it, it ends at once, as cancelled.
TEST_F(BoundedGetTest, ACancelEndsTheRequestAtOnce)
{
    const CancelToken before = makeCancelToken();
    before->cancel();
    EXPECT_EQ(failureOf(boundedGet(server.url(QStringLiteral("/silent")), 10s, 30s, kMaxBytes, before)),
              UrlError::Code::cancelled);
    EXPECT_EQ(server.requestCount(QStringLiteral("/silent")), 0);

    const CancelToken during = makeCancelToken();
    std::optional<UrlError::Code> code;
    [](QCoro::Task<HttpAnswer> task, std::optional<UrlError::Code> &code) -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (const UrlError &error) {
            code = error.code();
        }
    }(boundedGet(server.url(QStringLiteral("/silent")), 10s, 30s, kMaxBytes, during), code);
    ASSERT_TRUE(waitUntil([&] { return server.requestCount(QStringLiteral("/silent")) == 1; }));
    EXPECT_EQ(httpRequestsInFlight(), 1);
    during->cancel();
    ASSERT_TRUE(waitUntil([&] { return code.has_value(); }));
    EXPECT_EQ(*code, UrlError::Code::cancelled);
    EXPECT_EQ(httpRequestsInFlight(), 0);
}

// A server that sends a byte now and then never trips the limit without
// progress; the deadline ends the request, as timed out.
TEST_F(BoundedGetTest, TheDeadlineEndsATricklingAnswerAsTimedOut)
{
    EXPECT_EQ(failureOf(boundedGet(server.url(QStringLiteral("/trickle")), 10s, 300ms, kMaxBytes, {})),
              UrlError::Code::timedOut);
}

TEST_F(BoundedGetTest, AnyStatusComesBackAsTheServerGaveIt)
{
    const HttpAnswer answer = await(boundedGet(server.url(QStringLiteral("/down")), 10s, 30s, kMaxBytes, {}));
    ASSERT_TRUE(answer.status);
    EXPECT_EQ(*answer.status, 500);
    EXPECT_EQ(answer.body, QByteArray("down"));
}
