#pragma once

// A catalogue stub on 127.0.0.1 for the catalogue screens' controllers, with
// helpers to build its answers and to wait for a load.

#include "storage/records.h"
#include "storage/net.h"
#include "support/test_http_server.h"
#include "support/wait_until.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <tuple>
#include <gtest/gtest.h>

namespace varmel::test {

// Runs a task to its end (the event loop turns meanwhile).
inline void run(QCoro::Task<> task)
{
    bool done = false;
    [](QCoro::Task<> task, bool &done) -> QCoro::Task<> {
        co_await task;
        done = true;
    }(std::move(task), done);
    ASSERT_TRUE(waitUntil([&] { return done; }, 60'000));
}

// A search answer whose items are named by their ids and share `subjects`.
inline QByteArray searchReply(const QStringList &ids, const QStringList &subjects = {})
{
    QJsonArray docs;
    for (const QString &id : ids)
        docs.append(QJsonObject{{"identifier", id}, {"title", id}, {"subject", QJsonArray::fromStringList(subjects)}});
    return QJsonDocument(QJsonObject{{"response", QJsonObject{{"docs", docs}}}}).toJson(QJsonDocument::Compact);
}

inline QStringList ids(const QList<MediaItem> &items)
{
    QStringList out;
    for (const MediaItem &item : items)
        out.append(item.id);
    return out;
}

// The decoded "q" of a logged catalogue request.
inline QString searchQuery(const TestHttpServer::Request &request)
{
    return QUrlQuery(request.query).queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded);
}

// Without freshness headers Qt's URL cache may answer a later request from
// an earlier good reply; every answer here must reach the controller.
inline TestHttpServer::Reply uncached(TestHttpServer::Reply reply)
{
    return reply.addHeader("Cache-Control", "no-store");
}

inline TestHttpServer::Reply jsonReply(const QByteArray &body, int delayMs = 0)
{
    TestHttpServer::Reply reply = uncached(TestHttpServer::bytesReply(body, "application/json"));
    reply.delayMs = delayMs;
    return reply;
}

// The program's URL cache on this thread's network manager, in a folder of
// its own, while it lives.
class UrlCacheInstalled {
public:
    UrlCacheInstalled()
    {
        auto *cache = new QNetworkDiskCache;
        cache->setCacheDirectory(m_folder.path());
        threadNetworkManager().setCache(cache);
    }
    ~UrlCacheInstalled() { threadNetworkManager().setCache(nullptr); }
    UrlCacheInstalled(const UrlCacheInstalled &) = delete;
    UrlCacheInstalled &operator=(const UrlCacheInstalled &) = delete;

private:
    QTemporaryDir m_folder;
};

// A good answer as a catalogue may send it: without freshness headers (a
// cache asks again) or fresh for ten minutes (a cache may answer alone).
inline QList<std::pair<const char *, TestHttpServer::Reply>> storableJsonReplies(const QByteArray &body)
{
    const TestHttpServer::Reply plain = TestHttpServer::bytesReply(body, "application/json");
    TestHttpServer::Reply fresh = plain;
    fresh.addHeader("Cache-Control", "max-age=600");
    return {{"no freshness headers", plain}, {"fresh for ten minutes", fresh}};
}

inline TestHttpServer::Reply serverError()
{
    return TestHttpServer::statusReply(500, "Internal Server Error");
}

// Records each emission of a signal with its argument, if it has one.
template <typename... Args>
class SignalLog {
public:
    template <typename Sender, typename Signal>
    SignalLog(Sender *sender, Signal signal)
    {
        QObject::connect(sender, signal, [this](Args... args) { calls.append(std::make_tuple(args...)); });
    }
    qsizetype count() const { return calls.size(); }
    const auto &operator[](qsizetype i) const { return std::get<0>(calls[i]); }

    QList<std::tuple<std::decay_t<Args>...>> calls;
};

// Points the catalogue at the stub for the test's length.
class CatalogueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.isListening());
        setCatalogueRootOverride(server.baseUrl().toString(QUrl::StripTrailingSlash));
    }
    void TearDown() override { setCatalogueRootOverride(QString()); }

    TestHttpServer server;
};

} // namespace varmel::test
