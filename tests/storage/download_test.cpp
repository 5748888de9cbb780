#include "storage/download_manager.h"
#include "storage/fmt.h"
#include "storage/net.h"
#include "storage/settings_store.h"
#include "support/file_size_limit.h"
#include "support/test_http_server.h"
#include "support/wait_until.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>

using namespace varmel;
using varmel::test::FileSizeLimit;
using varmel::test::TestHttpServer;
using varmel::test::waitUntil;
using State = DownloadTask::State;

namespace {

constexpr qint64 kMiB = 1 << 20;

QByteArray sha256(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&f);
    return hash.result();
}

// Pseudo-random content, written in blocks so it is never held whole.
void makeContent(const QString &path, qint64 size, quint32 seed)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    QRandomGenerator gen(seed);
    QByteArray block(kMiB, Qt::Uninitialized);
    for (qint64 left = size; left > 0; left -= block.size()) {
        gen.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        f.write(block.constData(), std::min<qint64>(left, block.size()));
    }
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// File systems date a creation by a coarse clock: returns once a file made
// now would be dated after `path`, so files made one after the other sort
// by creation date.
void waitForLaterCreationDate(const QString &path)
{
    const QDateTime born = QFileInfo(path).birthTime();
    if (!born.isValid())
        return;
    const QString probe = path + QStringLiteral(".probe");
    for (;;) {
        QFile(probe).open(QIODevice::WriteOnly);
        const QDateTime probed = QFileInfo(probe).birthTime();
        QFile::remove(probe);
        if (!probed.isValid() || probed > born)
            return;
        QThread::msleep(1);
    }
}

class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        downloads = root.filePath("Movies/VarmelApp");  // made by the first start
        settings.setDownloadsPath(downloads);
        manager = std::make_unique<DownloadManager>(&settings);
    }

    QString dl(const QString &name) const { return QDir(downloads).filePath(name); }

    QUuid startOk(const QString &path, std::optional<qint64> expected = std::nullopt)
    {
        const auto error = manager->start(QStringLiteral("Film"), server.url(path), expected);
        EXPECT_FALSE(error.has_value()) << error.value_or(QString()).toStdString();
        return manager->tasks().first().id;
    }

    State state(const QUuid &id) const { return manager->task(id)->state; }
    bool waitState(const QUuid &id, State::Kind kind)
    {
        return waitUntil([&] { return manager->task(id) && manager->task(id)->state.kind == kind; });
    }
    bool waitReceived(const QUuid &id, qint64 bytes)
    {
        return waitUntil([&] { return manager->task(id)->received >= bytes; });
    }
    // A copy of `source` with the validator `etag`, ranges honoured.
    static TestHttpServer::Reply fileWithEtag(const QString &source, const QByteArray &etag)
    {
        auto reply = TestHttpServer::fileReply(source, "video/mp4");
        reply.etag = etag;
        return reply;
    }
    // Starts a download of `source` whose every answer holds after `stallAt`
    // body bytes, and waits until those are in.
    QUuid startStalled(const QString &path, const QString &source, const QByteArray &etag, qint64 stallAt)
    {
        auto stalled = fileWithEtag(source, etag);
        stalled.stallAfterBytes = stallAt;
        server.setRoute(path, stalled);
        const QUuid id = startOk(path);
        EXPECT_TRUE(waitReceived(id, stallAt));
        return id;
    }
    // A partial file of a row no program runs any more, under its locked name.
    QString writeStalePartial() const
    {
        const QString path = dl(".varmel-" + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".part");
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("partial");
        return path;
    }
    QStringList partialFiles() const
    {
        return QDir(downloads).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden);
    }

    QTemporaryDir root;
    QTemporaryDir content;
    QString downloads;
    SettingsStore settings;
    TestHttpServer server{TestHttpServer::OwnThread};
    std::unique_ptr<DownloadManager> manager;
};

} // namespace

TEST(DownloadNames, FileNameFromUrl)
{
    const struct {
        const char *url;
        const char *name;
    } cases[] = {
        {"https://h/items/x/a%2Fb.mp4", "a_b.mp4"},
        {"https://h/items/x/film%20one.mkv?download=1", "film one.mkv"},
        {"https://h/items/x/%C3%A9t%C3%A9.mp4", "\xC3\xA9t\xC3\xA9.mp4"},
        {"https://h/items/x/%FF.mp4", "%FF.mp4"},  // not UTF-8: the raw text
        {"https://h/items/x/", "x"},
        {"https://h/", "download"},
        {"https://h", "download"},
        {"https://h/x/%2E%2E", "download"},
        {"https://h/x/film%E2%80%AEkcm.exe.mp4", "film_kcm.exe.mp4"},
        {"https://h/x/.hidden.mp4", "hidden.mp4"},
        {"https://h/x/a%00b.mp4", "a_b.mp4"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(downloadFileName(QUrl(QString::fromUtf8(c.url))), QString::fromUtf8(c.name)) << c.url;
}

// A saved file's name shows in the downloads list, the library and the file
// manager: nothing in it may reorder what is shown, hide the file or cut a
// line.
TEST(DownloadNames, SafeFileNames)
{
    const struct {
        QString raw;
        QString safe;
    } cases[] = {
        {QStringLiteral("film\u202Ekcm.exe.mp4"), QStringLiteral("film_kcm.exe.mp4")},   // right-to-left override
        {QStringLiteral("a\u202Ab\u202Cc.mkv"), QStringLiteral("a_b_c.mkv")},           // embedding and its end
        {QStringLiteral("\u2066iso\u2069.mp4"), QStringLiteral("_iso_.mp4")},           // isolates
        {QStringLiteral("\u200Fname\u200E.mp4"), QStringLiteral("_name_.mp4")},         // direction marks
        {QStringLiteral("x\u061Cy.mp4"), QStringLiteral("x_y.mp4")},                     // Arabic letter mark
        {QStringLiteral("tab\there\nnew.mp4"), QStringLiteral("tab_here_new.mp4")},     // C0 controls
        {QStringLiteral("bell\u0007\u007F.mp4"), QStringLiteral("bell__.mp4")},         // C0 and DEL
        {QStringLiteral("next\u0085line\u009B.mp4"), QStringLiteral("next_line_.mp4")}, // C1 controls
        {QStringLiteral("a/b.mp4"), QStringLiteral("a_b.mp4")},
        {QStringLiteral(".hidden.mp4"), QStringLiteral("hidden.mp4")},
        {QStringLiteral("...mp4"), QStringLiteral("mp4")},
        {QStringLiteral("."), QStringLiteral("download")},
        {QStringLiteral(".."), QStringLiteral("download")},
        {QString(), QStringLiteral("download")},
        {QStringLiteral("\u00E9t\u00E9 (1999) \u2014 \u05E9\u05DC\u05D5\u05DD.mkv"),
         QStringLiteral("\u00E9t\u00E9 (1999) \u2014 \u05E9\u05DC\u05D5\u05DD.mkv")}, // letters of any script stay
        {QStringLiteral("film.v2.mp4"), QStringLiteral("film.v2.mp4")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(safeFileName(c.raw), c.safe) << c.raw.toStdString();
}

TEST(DownloadNames, NumberedCandidates)
{
    const struct {
        const char *name;
        int n;
        const char *out;
    } cases[] = {
        {"film.mp4", 1, "film 1.mp4"},
        {"film.mp4", 2, "film 2.mp4"},
        {"film", 1, "film 1."},
        {"archive.tar.gz", 1, "archive.tar 1.gz"},
        {".hidden", 1, ".hidden 1."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(numberedFileName(c.name, c.n), QString::fromUtf8(c.out));
}

TEST(DownloadNames, ContentRange)
{
    const struct {
        const char *value;
        std::optional<ContentRange> range;
    } cases[] = {
        {"bytes 100-199/200", ContentRange{100, 199, 200}},
        {"bytes 0-0/*", ContentRange{0, 0, std::nullopt}},
        {"bytes 5-4/10", std::nullopt},
        {"bytes 0-10/10", std::nullopt},
        {"bytes */10", std::nullopt},
        {"items 0-1/2", std::nullopt},
        {"bytes -1-2/3", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        const auto got = parseContentRange(c.value);
        ASSERT_EQ(got.has_value(), c.range.has_value());
        if (got) {
            EXPECT_EQ(got->first, c.range->first);
            EXPECT_EQ(got->last, c.range->last);
            EXPECT_EQ(got->total, c.range->total);
        }
    }
}

TEST(DownloadNames, FitsTheFileSystemKeepingTheExtension)
{
    const QString e = QString::fromUtf8("\xC3\xA9");  // two bytes in UTF-8
    const struct {
        const char *name;
        QString in;
        qsizetype maxBytes;
        QString out;
    } cases[] = {
        {"fits", QStringLiteral("film.mp4"), 255, QStringLiteral("film.mp4")},
        {"exactly", QString(251, u'a') + QStringLiteral(".mkv"), 255, QString(251, u'a') + QStringLiteral(".mkv")},
        {"too long", QString(300, u'a') + QStringLiteral(".mp4"), 255, QString(251, u'a') + QStringLiteral(".mp4")},
        {"never half a character", QString(200, e[0]) + QStringLiteral(".mp4"), 255,
         QString(125, e[0]) + QStringLiteral(".mp4")},
        {"no extension", QString(300, u'b'), 10, QString(10, u'b')},
        {"absurd extension is not one", QStringLiteral("a.") + QString(40, u'x'), 10,
         QStringLiteral("a.") + QString(8, u'x')},
        {"trailing space dropped", QStringLiteral("ab   cdefgh.mp4"), 9, QStringLiteral("ab.mp4")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString fitted = fitFileName(c.in, c.maxBytes);
        EXPECT_EQ(fitted, c.out);
        EXPECT_LE(QFile::encodeName(fitted).size(), c.maxBytes);
    }
    EXPECT_GE(fileNameMaxBytes(QDir::tempPath()), 14);
}

TEST(DownloadNames, SameVersion)
{
    const QByteArray date = "Mon, 14 Dec 2026 10:00:00 GMT";
    const QByteArray later = "Mon, 14 Dec 2026 11:00:00 GMT";
    const struct {
        const char *name;
        Validators stored;
        Validators answer;
        bool same;
    } cases[] = {
        {"same ETag", {"\"v1\"", {}}, {"\"v1\"", {}}, true},
        {"other ETag", {"\"v1\"", {}}, {"\"v2\"", {}}, false},
        {"ETag dropped", {"\"v1\"", {}}, {{}, date}, false},
        {"same date", {{}, date}, {{}, date}, true},
        {"other date", {{}, date}, {{}, later}, false},
        {"same ETag, other date", {"\"v1\"", date}, {"\"v1\"", later}, false},
        {"weak ETag changed", {"W/\"a\"", date}, {"W/\"b\"", date}, false},
        {"new validator only in the answer", {{}, date}, {"\"v9\"", date}, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sameVersion(c.stored, c.answer), c.same) << c.name;
    EXPECT_EQ((Validators{"W/\"a\"", date}).ifRange(), date);
    EXPECT_EQ((Validators{"\"a\"", date}).ifRange(), "\"a\"");
}

TEST_F(DownloadTest, DownloadsToDiskAndListsTheFile)
{
    const QString source = content.filePath("film.mp4");
    makeContent(source, 3 * kMiB + 17, 1);
    server.setRoute("/items/x/film.mp4", TestHttpServer::fileReply(source, "video/mp4"));
    const QUuid id = startOk("/items/x/film.mp4");
    EXPECT_EQ(state(id), (State{State::downloading, {}}));
    ASSERT_TRUE(waitState(id, State::finished));
    EXPECT_EQ(sha256(dl("film.mp4")), sha256(source));
    EXPECT_EQ(manager->task(id)->received, 3 * kMiB + 17);
    EXPECT_EQ(manager->task(id)->expected, 3 * kMiB + 17);
    EXPECT_TRUE(partialFiles().isEmpty());
    EXPECT_EQ(server.requests().first().header("User-Agent"), kUserAgent);
    ASSERT_TRUE(waitUntil([&] { return manager->saved().size() == 1; }));
    EXPECT_EQ(manager->saved().first().path(), dl("film.mp4"));
    EXPECT_EQ(manager->saved().first().size, 3 * kMiB + 17);
}

// Progress is published at most every interval; when the bytes then stop
// (a stalled server), the count held back still comes out, so the list never
// shows fewer bytes than are on disk.
TEST_F(DownloadTest, StalledTransferPublishesItsLastCount)
{
    constexpr qint64 kStallAt = 3 * kMiB + 17;
    const QString source = content.filePath("stall.mp4");
    makeContent(source, 8 * kMiB, 3);
    auto stalled = fileWithEtag(source, "\"s\"");
    stalled.stallAfterBytes = kStallAt;
    server.setRoute("/stall.mp4", stalled);
    qint64 published = -1;
    QObject::connect(manager.get(), &DownloadManager::tasksChanged, [&] {
        if (!manager->tasks().isEmpty())
            published = manager->tasks().first().received;
    });
    const QUuid id = startOk("/stall.mp4");
    EXPECT_TRUE(waitUntil([&] { return published == kStallAt; })) << published;
    EXPECT_EQ(state(id).kind, State::downloading);
}

TEST_F(DownloadTest, UnknownSizeFinishesWithZeroCounts)
{
    auto reply = TestHttpServer::bytesReply("abc", "video/mp4");
    reply.omitContentLength = true;  // the closing connection ends the body
    reply.ranges = false;
    server.setRoute("/f.mp4", reply);
    const QUuid id = startOk("/f.mp4");
    ASSERT_TRUE(waitState(id, State::finished));
    EXPECT_EQ(manager->task(id)->received, 0);  // finished rows show received = expected
    EXPECT_EQ(manager->task(id)->expected, 0);
    EXPECT_EQ(readAll(dl("f.mp4")), "abc");
}

class PauseResumeTest : public DownloadTest {
protected:
    static constexpr qint64 kSize = 32 * kMiB + 12345;
    static constexpr qint64 kPauseAt = 10 * kMiB;

    // Starts a download of a 32 MiB file whose first answer stalls at 10 MiB,
    // pauses it there and returns its id.
    QUuid startAndPause()
    {
        source = content.filePath("big.mkv");
        makeContent(source, kSize, 7);
        const QUuid id = startStalled("/big.mkv", source, "\"v1\"", kPauseAt);
        manager->pause(id);
        EXPECT_EQ(state(id).kind, State::paused);
        EXPECT_EQ(partialFiles().size(), 1);
        EXPECT_FALSE(QFileInfo::exists(manager->task(id)->destPath()));
        return id;
    }

    QString source;
};

TEST_F(PauseResumeTest, ResumesByRangeToAnIdenticalFile)
{
    const QUuid id = startAndPause();
    server.setRoute("/big.mkv", fileWithEtag(source, "\"v1\""));
    manager->resume(id);
    ASSERT_TRUE(waitState(id, State::finished));

    EXPECT_EQ(sha256(dl("big.mkv")), sha256(source));
    const auto requests = server.requestsFor("/big.mkv");
    ASSERT_EQ(requests.size(), 2);
    EXPECT_TRUE(requests[0].header("Range").isEmpty());
    EXPECT_EQ(requests[1].header("Range"), "bytes=" + QByteArray::number(kPauseAt) + "-");
    EXPECT_EQ(requests[1].header("If-Range"), "\"v1\"");
    EXPECT_EQ(manager->task(id)->expected, kSize);
    EXPECT_TRUE(partialFiles().isEmpty());
}

TEST_F(PauseResumeTest, WholeAnswerOrNewVersionStartsAgainFromZero)
{
    struct Case {
        const char *name;
        bool newVersion;  // else: same version, but the server ignores ranges
    };
    for (const Case c : {Case{"server ignores Range", false}, Case{"file changed", true}}) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        const QUuid id = startAndPause();
        QString now = source;
        auto reply = fileWithEtag(source, "\"v1\"");
        if (c.newVersion) {
            now = content.filePath("big-v2.mkv");
            makeContent(now, kSize - 1000, 99);
            reply = fileWithEtag(now, "\"v2\"");
        } else {
            reply.ranges = false;
        }
        server.setRoute("/big.mkv", reply);
        manager->resume(id);
        ASSERT_TRUE(waitState(id, State::finished));
        const QString dest = manager->task(id)->destPath();
        EXPECT_EQ(sha256(dest), sha256(now));
        EXPECT_EQ(QFileInfo(dest).size(), QFileInfo(now).size());
        EXPECT_EQ(server.requestsFor("/big.mkv").size(), 2);
        EXPECT_FALSE(server.requestsFor("/big.mkv")[1].header("Range").isEmpty());
        manager->clearFinished();
    }
}

TEST_F(DownloadTest, BadRangeAnswerStartsAgainFromZero)
{
    const QString source = content.filePath("clip.mp4");
    makeContent(source, 2 * kMiB, 3);
    struct Case {
        const char *name;
        bool unsatisfiable;  // else: a 206 that starts at 0 whatever was asked
    };
    for (const Case c : {Case{"misplaced Content-Range", false}, Case{"416", true}}) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        const QUuid id = startStalled("/clip.mp4", source, "\"e\"", kMiB);
        manager->pause(id);

        server.setHandler("/clip.mp4", [&](const TestHttpServer::Request &request) {
            if (request.header("Range").isEmpty())
                return fileWithEtag(source, "\"e\"");
            if (c.unsatisfiable)
                return TestHttpServer::statusReply(416);
            auto wrong = TestHttpServer::bytesReply(readAll(source).left(1000), "video/mp4", 206);
            wrong.ranges = false;
            wrong.addHeader("Content-Range", "bytes 0-999/" + QByteArray::number(2 * kMiB));
            return wrong;
        });
        manager->resume(id);
        ASSERT_TRUE(waitState(id, State::finished));
        EXPECT_EQ(sha256(manager->task(id)->destPath()), sha256(source));
        const auto requests = server.requestsFor("/clip.mp4");
        ASSERT_EQ(requests.size(), 3);
        EXPECT_FALSE(requests[1].header("Range").isEmpty());
        EXPECT_TRUE(requests[2].header("Range").isEmpty());
        manager->clearFinished();
    }
}

TEST_F(DownloadTest, PartialAnswerToAPlainRequest)
{
    const QByteArray body(2000, 'z');
    struct Case {
        const char *contentRange;
        bool finished;
    };
    for (const Case c : {Case{"bytes 0-1999/2000", true}, Case{"bytes 0-999/2000", false}}) {
        SCOPED_TRACE(c.contentRange);
        auto reply = TestHttpServer::bytesReply(c.finished ? body : body.left(1000), "video/mp4", 206);
        reply.ranges = false;
        reply.addHeader("Content-Range", c.contentRange);
        server.setRoute("/p.mp4", reply);
        const QUuid id = startOk("/p.mp4");
        ASSERT_TRUE(waitUntil([&] { return state(id).kind != State::downloading; }));
        EXPECT_EQ(state(id).kind, c.finished ? State::finished : State::failed);
        EXPECT_EQ(QFileInfo::exists(manager->task(id)->destPath()), c.finished);
        manager->clearFinished();
    }
    EXPECT_EQ(server.requestCount("/p.mp4"), 2);  // no retry loop
}

TEST_F(DownloadTest, PauseAndResumeNeverStartASecondTransfer)
{
    const QString source = content.filePath("r.mp4");
    makeContent(source, 3 * kMiB, 5);
    const QUuid id = startStalled("/r.mp4", source, "\"r\"", kMiB);

    manager->resume(id);  // already downloading: nothing
    manager->pause(id);
    manager->pause(id);   // no transfer any more: nothing
    EXPECT_EQ(state(id).kind, State::paused);
    manager->resume(id);
    manager->resume(id);  // the first resume's transfer runs: nothing
    ASSERT_TRUE(waitReceived(id, 2 * kMiB));
    EXPECT_EQ(server.requestCount("/r.mp4"), 2);

    manager->pause(id);
    server.setRoute("/r.mp4", fileWithEtag(source, "\"r\""));
    manager->resume(id);
    ASSERT_TRUE(waitState(id, State::finished));
    EXPECT_EQ(sha256(dl("r.mp4")), sha256(source));
    EXPECT_EQ(server.requestsFor("/r.mp4")[2].header("Range"), "bytes=" + QByteArray::number(2 * kMiB) + "-");
    manager->pause(id);  // finished: nothing
    EXPECT_EQ(state(id).kind, State::finished);
    EXPECT_EQ(server.requestCount("/r.mp4"), 3);
}

TEST_F(DownloadTest, CancelDropsTheRowAndThePartialFile)
{
    const QString source = content.filePath("c.mp4");
    makeContent(source, 2 * kMiB, 8);
    const QUuid id = startStalled("/c.mp4", source, {}, kMiB);
    manager->cancel(id);
    EXPECT_FALSE(manager->task(id).has_value());
    EXPECT_TRUE(partialFiles().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dl("c.mp4")));
}

TEST_F(DownloadTest, ErrorAnswerLeavesDestinationAndSuccessReplacesIt)
{
    struct Case {
        int status;
        bool replaced;
    };
    for (const Case c : {Case{404, false}, Case{200, true}}) {
        SCOPED_TRACE(c.status);
        // The answer waits until the user's file is at the destination.
        QSemaphore userFileWritten;
        server.setHandler("/film.mp4", [&, status = c.status](const TestHttpServer::Request &) {
            userFileWritten.tryAcquire(1, 20000);
            return TestHttpServer::bytesReply("new content", "video/mp4", status);
        });
        QFile::remove(dl("film.mp4"));
        const QUuid id = startOk("/film.mp4");
        ASSERT_EQ(manager->task(id)->destPath(), dl("film.mp4"));
        QFile mine(dl("film.mp4"));
        const bool written = mine.open(QIODevice::WriteOnly) && mine.write("mine") == 4;
        mine.close();
        userFileWritten.release();
        ASSERT_TRUE(written);
        ASSERT_TRUE(waitUntil([&] { return state(id).kind != State::downloading; }));
        if (c.replaced) {
            EXPECT_EQ(state(id).kind, State::finished);
            EXPECT_EQ(readAll(dl("film.mp4")), "new content");
        } else {
            EXPECT_EQ(state(id), State::failedWith("HTTP 404"));
            EXPECT_EQ(readAll(dl("film.mp4")), "mine");
        }
        EXPECT_TRUE(partialFiles().isEmpty());
        manager->clearFinished();
    }
}

TEST_F(DownloadTest, FreeNamesForDuplicates)
{
    auto never = TestHttpServer::bytesReply("x", "video/mp4");
    never.neverAnswer = true;
    server.setRoute("/a/film.mp4", never);
    server.setRoute("/gone.mp4", TestHttpServer::statusReply(404));
    QDir().mkpath(downloads);
    QFile existing(dl("film.mp4"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();

    startOk("/a/film.mp4");
    startOk("/a/film.mp4");  // the first is still downloading: its name is taken
    EXPECT_EQ(manager->tasks()[1].destPath(), dl("film 1.mp4"));
    EXPECT_EQ(manager->tasks()[0].destPath(), dl("film 2.mp4"));

    const QUuid failed = startOk("/gone.mp4");
    ASSERT_TRUE(waitState(failed, State::failed));
    startOk("/gone.mp4");  // a failed row still holds its name
    EXPECT_EQ(manager->tasks()[0].destPath(), dl("gone 1.mp4"));
    ASSERT_TRUE(waitState(manager->tasks()[0].id, State::failed));
    manager->clearFinished();
    EXPECT_EQ(manager->tasks().size(), 2);  // the two still downloading stay, in order
    EXPECT_EQ(manager->tasks()[0].destPath(), dl("film 2.mp4"));
    startOk("/gone.mp4");
    EXPECT_EQ(manager->tasks()[0].destPath(), dl("gone.mp4"));
}

TEST_F(DownloadTest, FailedRowResumesFromTheBeginning)
{
    server.setRoute("/f.mp4", TestHttpServer::statusReply(500));
    const QUuid id = startOk("/f.mp4");
    ASSERT_TRUE(waitState(id, State::failed));
    EXPECT_EQ(state(id), State::failedWith("HTTP 500"));
    manager->pause(id);
    EXPECT_EQ(state(id).kind, State::failed);

    server.setRoute("/f.mp4", TestHttpServer::bytesReply("ok", "video/mp4"));
    manager->resume(id);
    ASSERT_TRUE(waitState(id, State::finished));
    EXPECT_TRUE(server.requestsFor("/f.mp4").last().header("Range").isEmpty());
    EXPECT_EQ(readAll(dl("f.mp4")), "ok");
}

TEST_F(DownloadTest, StartRefusals)
{
    const qint64 huge = qint64(1) << 60;
    const auto noSpace = manager->start("Film", server.url("/x.mp4"), huge);
    EXPECT_EQ(noSpace, QStringLiteral("Not enough free disk space for ") + Fmt::bytes(huge) + ".");
    EXPECT_TRUE(manager->tasks().isEmpty());
    EXPECT_EQ(server.requests().size(), 0);

    QFile blocker(root.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    settings.setDownloadsPath(root.filePath("file/sub"));
    const auto noFolder = manager->start("Film", server.url("/x.mp4"), std::nullopt);
    ASSERT_TRUE(noFolder.has_value());
    EXPECT_TRUE(noFolder->startsWith("Cannot create downloads folder: ")) << noFolder->toStdString();
    EXPECT_TRUE(manager->tasks().isEmpty());
}

TEST_F(DownloadTest, FailureTextsDoNotShowTheAddress)
{
    quint16 closedPort = 0;
    {
        TestHttpServer gone;
        closedPort = gone.port();
    }
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/f.mp4?token=secret-value").arg(closedPort));
    ASSERT_FALSE(manager->start("Film", url, std::nullopt).has_value());
    const QUuid id = manager->tasks().first().id;
    ASSERT_TRUE(waitState(id, State::failed));
    EXPECT_FALSE(state(id).message.contains("secret")) << state(id).message.toStdString();
    EXPECT_FALSE(state(id).message.contains("127.0.0.1"));
    EXPECT_FALSE(state(id).message.isEmpty());

    ASSERT_FALSE(manager->start("Film", QUrl("file:///etc/hostname"), std::nullopt).has_value());
    const QUuid local = manager->tasks().first().id;
    EXPECT_EQ(state(local).kind, State::failed);  // only web addresses are fetched
    EXPECT_FALSE(QFileInfo::exists(dl("hostname")));
}

TEST_F(DownloadTest, ListsOnlyVideoFilesOfTheFolder)
{
    QDir().mkpath(downloads + "/sub");
    for (const char *name : {"a.mp4", "b.MKV", "c.webm", ".hidden.mp4", "notes.txt", "old.mpg", "sub/e.mp4"}) {
        QFile f(dl(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("12345");
        f.close();
        waitForLaterCreationDate(dl(name));
    }
    manager->refreshSaved();
    ASSERT_TRUE(waitUntil([&] { return manager->saved().size() == 3; }));
    QStringList names;
    for (const SavedFile &f : manager->saved()) {
        names << QFileInfo(f.path()).fileName();
        EXPECT_EQ(f.size, 5);
        EXPECT_TRUE(f.added.isValid());
    }
    // Newest first, by creation date (made in the order a, b, c).
    if (QFileInfo(dl("a.mp4")).birthTime().isValid()) {
        EXPECT_EQ(names, (QStringList{"c.webm", "b.MKV", "a.mp4"}));
    }
    names.sort();
    EXPECT_EQ(names, (QStringList{"a.mp4", "b.MKV", "c.webm"}));

    settings.setDownloadsPath(root.filePath("missing"));
    manager->refreshSaved();
    EXPECT_TRUE(waitUntil([&] { return manager->saved().isEmpty(); }));
}

namespace {

// The server of a spliced or short answer: whatever the request says, it
// answers 206 with the bytes [first, first + count) of `body`, as
// `Content-Range` of a file of body.size() bytes.
TestHttpServer::Reply partAnswer(const QByteArray &body, qint64 first, qint64 count, qint64 rangeEnd,
                                 const QByteArray &etag, const QByteArray &lastModified = {})
{
    auto reply = TestHttpServer::bytesReply(body.mid(first, count), "video/mp4", 206);
    reply.ranges = false;
    reply.etag = etag;
    reply.lastModified = lastModified;
    reply.addHeader("Content-Range", "bytes " + QByteArray::number(first) + '-' + QByteArray::number(rangeEnd) + '/'
                                         + QByteArray::number(body.size()));
    return reply;
}

constexpr qint64 kSplicedSize = 3'000'000;
constexpr qint64 kSplicedPauseAt = 1'000'000;

} // namespace

// A server that ignores If-Range and answers 206 from a new version: the
// rest of that version after the old one's start would be neither file.
TEST_F(DownloadTest, ResumeAnsweredFromAnotherVersionStartsAgainFromZero)
{
    const QByteArray date1 = "Mon, 14 Dec 2026 10:00:00 GMT";
    const QByteArray date2 = "Mon, 14 Dec 2026 11:00:00 GMT";
    struct Case {
        const char *name;
        QByteArray etag1, etag2, date1, date2;
    };
    const Case cases[] = {
        {"ETag differs", "\"v1\"", "\"v2\"", {}, {}},
        {"Last-Modified differs", {}, {}, date1, date2},
    };
    const QString v1 = content.filePath("v1.mp4");
    const QString v2 = content.filePath("v2.mp4");
    makeContent(v1, kSplicedSize, 11);
    makeContent(v2, kSplicedSize, 12);
    const QByteArray second = readAll(v2);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        auto first = TestHttpServer::fileReply(v1, "video/mp4");
        first.etag = c.etag1;
        first.lastModified = c.date1;
        first.stallAfterBytes = kSplicedPauseAt;
        server.setRoute("/s.mp4", first);
        const QUuid id = startOk("/s.mp4");
        ASSERT_TRUE(waitReceived(id, kSplicedPauseAt));
        manager->pause(id);

        server.setHandler("/s.mp4", [&](const TestHttpServer::Request &request) {
            if (request.header("Range").isEmpty()) {
                auto whole = TestHttpServer::bytesReply(second, "video/mp4");
                whole.etag = c.etag2;
                whole.lastModified = c.date2;
                return whole;
            }
            return partAnswer(second, kSplicedPauseAt, kSplicedSize - kSplicedPauseAt, kSplicedSize - 1, c.etag2,
                              c.date2);
        });
        manager->resume(id);
        ASSERT_TRUE(waitState(id, State::finished));
        EXPECT_EQ(sha256(manager->task(id)->destPath()), sha256(v2));
        const auto requests = server.requestsFor("/s.mp4");
        ASSERT_EQ(requests.size(), 3);
        EXPECT_FALSE(requests[1].header("Range").isEmpty());
        EXPECT_TRUE(requests[2].header("Range").isEmpty());
        manager->clearFinished();
    }
}

// A body that ends before the size its answer promised is not a finished
// file; what arrived is kept, the row waits paused, and resuming continues
// it.
TEST_F(DownloadTest, ShortBodyIsIncompleteAndResumable)
{
    const QString source = content.filePath("short.mp4");
    makeContent(source, kSplicedSize, 21);
    const QByteArray body = readAll(source);
    auto stalled = fileWithEtag(source, "\"s\"");
    stalled.stallAfterBytes = kSplicedPauseAt;
    server.setRoute("/short.mp4", stalled);
    const QUuid id = startOk("/short.mp4");
    ASSERT_TRUE(waitReceived(id, kSplicedPauseAt));
    manager->pause(id);

    // "bytes 1000000-2999999/3000000" without Content-Length, closed halfway.
    auto cut = partAnswer(body, kSplicedPauseAt, 500'000, kSplicedSize - 1, "\"s\"");
    cut.omitContentLength = true;
    server.setRoute("/short.mp4", cut);
    manager->resume(id);
    ASSERT_TRUE(waitState(id, State::paused));
    EXPECT_EQ(manager->task(id)->received, 1'500'000);
    EXPECT_FALSE(QFileInfo::exists(manager->task(id)->destPath()));
    EXPECT_EQ(partialFiles().size(), 1);

    server.setRoute("/short.mp4", fileWithEtag(source, "\"s\""));
    manager->resume(id);
    ASSERT_TRUE(waitState(id, State::finished));
    EXPECT_EQ(sha256(manager->task(id)->destPath()), sha256(source));
    EXPECT_EQ(server.requestsFor("/short.mp4").last().header("Range"), "bytes=1500000-");
    EXPECT_TRUE(partialFiles().isEmpty());
}

TEST_F(DownloadTest, BodyWithoutLengthShorterThanTheGivenSizeIsIncomplete)
{
    const QByteArray body(kSplicedSize, 'q');
    struct Case {
        const char *name;
        std::optional<qint64> given;
        qint64 sent;
        State::Kind outcome;
    };
    const Case cases[] = {
        {"cut at half", kSplicedSize, kSplicedSize / 2, State::failed},
        {"whole", kSplicedSize, kSplicedSize, State::finished},
        {"no size given", std::nullopt, kSplicedSize / 2, State::finished},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = TestHttpServer::bytesReply(body.left(c.sent), "video/mp4");
        reply.omitContentLength = true;
        reply.ranges = false;
        server.setRoute("/n.mp4", reply);
        const QUuid id = startOk("/n.mp4", c.given);
        ASSERT_TRUE(waitUntil([&] { return state(id).kind != State::downloading; }));
        EXPECT_EQ(state(id).kind, c.outcome) << state(id).message.toStdString();
        EXPECT_EQ(QFileInfo::exists(manager->task(id)->destPath()), c.outcome == State::finished);
        if (c.outcome == State::failed) {
            // Nothing to continue from without a validator: the retry starts over.
            EXPECT_TRUE(partialFiles().isEmpty());
            server.setRoute("/n.mp4", TestHttpServer::bytesReply(body, "video/mp4"));
            manager->resume(id);
            ASSERT_TRUE(waitState(id, State::finished));
            EXPECT_EQ(QFileInfo(manager->task(id)->destPath()).size(), kSplicedSize);
            EXPECT_TRUE(server.requestsFor("/n.mp4").last().header("Range").isEmpty());
        }
        manager->clearFinished();
        QFile::remove(dl("n.mp4"));
    }
}

TEST_F(DownloadTest, OverlongNameIsShortenedBeforeTheTransfer)
{
    const QString longName = QString(300, u'x') + QStringLiteral(".mp4");
    server.setRoute(QStringLiteral("/") + longName, TestHttpServer::bytesReply("film", "video/mp4"));
    const QUuid first = startOk(QStringLiteral("/") + longName);
    const QUuid second = startOk(QStringLiteral("/") + longName);
    ASSERT_TRUE(waitState(first, State::finished));
    ASSERT_TRUE(waitState(second, State::finished));
    const qsizetype nameMax = fileNameMaxBytes(downloads);
    for (const QUuid &id : {first, second}) {
        const QString name = QFileInfo(manager->task(id)->destPath()).fileName();
        EXPECT_LE(QFile::encodeName(name).size(), nameMax);
        EXPECT_TRUE(name.endsWith(QStringLiteral(".mp4"))) << name.toStdString();
        EXPECT_EQ(readAll(manager->task(id)->destPath()), "film");
    }
    EXPECT_TRUE(QFileInfo(manager->task(second)->destPath()).fileName().endsWith(QStringLiteral(" 1.mp4")));
}

// A 206 that sends more than its Content-Range promised holds other bytes
// after the promised ones (a server sending the whole file under a part's
// headers): saved, it would be a "finished" file of mixed bytes.
TEST_F(DownloadTest, PartRunningPastItsRangeIsNeverSaved)
{
    constexpr qint64 kSize = 2'000'000;
    const QString source = content.filePath("two.mp4");
    makeContent(source, kSize, 31);
    const QByteArray body = readAll(source);
    const QByteArray overlong = body + body + body.left(900'000);  // 4.9 MB
    struct Case {
        const char *name;
        bool omitLength;
        State::Kind outcome;  // of the resume
    };
    const Case cases[] = {
        // The length disagrees with the range at once: start again from zero.
        {"Content-Length longer than the range", false, State::finished},
        // Only the body shows it: nothing of it can be trusted.
        {"body longer than the range", true, State::failed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        const QUuid id = startStalled("/two.mp4", source, "\"t\"", kSplicedPauseAt);
        manager->pause(id);
        server.setHandler("/two.mp4", [&](const TestHttpServer::Request &request) {
            if (request.header("Range").isEmpty())
                return fileWithEtag(source, "\"t\"");
            auto part = TestHttpServer::bytesReply(overlong.mid(kSplicedPauseAt), "video/mp4", 206);
            part.ranges = false;
            part.etag = "\"t\"";
            part.omitContentLength = c.omitLength;
            part.addHeader("Content-Range", "bytes " + QByteArray::number(kSplicedPauseAt) + '-'
                                                + QByteArray::number(kSize - 1) + '/' + QByteArray::number(kSize));
            return part;
        });
        manager->resume(id);
        ASSERT_TRUE(waitUntil([&] { return state(id).kind != State::downloading; }));
        ASSERT_EQ(state(id).kind, c.outcome) << state(id).message.toStdString();
        if (c.outcome == State::failed) {
            EXPECT_EQ(state(id).message, UrlError(UrlError::Code::badServerResponse).description());
            EXPECT_FALSE(QFileInfo::exists(manager->task(id)->destPath()));
            EXPECT_TRUE(partialFiles().isEmpty());
            manager->resume(id);  // from the beginning
            ASSERT_TRUE(waitState(id, State::finished));
        }
        EXPECT_EQ(QFileInfo(manager->task(id)->destPath()).size(), kSize);
        EXPECT_EQ(sha256(manager->task(id)->destPath()), sha256(source));
        EXPECT_TRUE(server.requestsFor("/two.mp4").last().header("Range").isEmpty());
        manager->clearFinished();
        QFile::remove(dl("two.mp4"));
    }
}

// A connection that drops halfway keeps what arrived: the row waits paused
// (a failed row has no way on) and Resume asks for the rest, when the first
// answer named its version. Without a validator the rest could belong to
// another version: the row fails and the next try starts from zero.
TEST_F(DownloadTest, CutConnectionPausesAndResumesToIdenticalBytes)
{
    constexpr qint64 kCutAt = kSplicedPauseAt;
    const QString source = content.filePath("cut.mp4");
    makeContent(source, kSplicedSize, 41);
    const QByteArray body = readAll(source);
    const QByteArray date = "Mon, 14 Dec 2026 10:00:00 GMT";
    struct Case {
        const char *name;
        QByteArray etag, lastModified, ifRange;
    };
    const Case cases[] = {
        {"ETag", "\"c\"", {}, "\"c\""},
        {"Last-Modified", {}, date, date},
        {"no validator", {}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        // Promises the whole file, sends a third and closes.
        auto cut = TestHttpServer::bytesReply(body.left(kCutAt), "video/mp4");
        cut.ranges = false;
        cut.etag = c.etag;
        cut.lastModified = c.lastModified;
        cut.omitContentLength = true;
        cut.addHeader("Content-Length", QByteArray::number(kSplicedSize));
        server.setRoute("/cut.mp4", cut);
        const QUuid id = startOk("/cut.mp4");
        ASSERT_TRUE(waitUntil([&] { return state(id).kind != State::downloading; }));

        auto whole = TestHttpServer::fileReply(source, "video/mp4");
        whole.etag = c.etag;
        whole.lastModified = c.lastModified;
        server.setRoute("/cut.mp4", whole);
        if (c.ifRange.isEmpty()) {
            EXPECT_EQ(state(id).kind, State::failed);
            EXPECT_TRUE(partialFiles().isEmpty());
        } else {
            ASSERT_EQ(state(id).kind, State::paused) << state(id).message.toStdString();
            EXPECT_EQ(manager->task(id)->received, kCutAt);
            EXPECT_EQ(partialFiles().size(), 1);
        }
        manager->resume(id);
        ASSERT_TRUE(waitState(id, State::finished));
        EXPECT_EQ(sha256(manager->task(id)->destPath()), sha256(source));
        // Qt may send the GET again when the server closes the connection
        // before Qt has taken up its answer (HTTP allows it for an idempotent
        // request), so the first request can come twice; the last one is the
        // resume's.
        const auto requests = server.requestsFor("/cut.mp4");
        ASSERT_GE(requests.size(), 2);
        for (qsizetype i = 0; i + 1 < requests.size(); ++i)
            EXPECT_TRUE(requests[i].header("Range").isEmpty());
        const TestHttpServer::Request &resumed = requests.last();
        if (c.ifRange.isEmpty()) {
            EXPECT_TRUE(resumed.header("Range").isEmpty());
        } else {
            EXPECT_EQ(resumed.header("Range"), "bytes=" + QByteArray::number(kCutAt) + "-");
            EXPECT_EQ(resumed.header("If-Range"), c.ifRange);
        }
        EXPECT_TRUE(partialFiles().isEmpty());
        manager->clearFinished();
        QFile::remove(dl("cut.mp4"));
    }
}

// A run that was killed mid-download leaves its hidden partial file behind;
// the next start removes it, and nothing that is not one.
TEST_F(DownloadTest, PartialFilesOfAKilledRunGoAtStart)
{
    const QString stale = dl(".varmel-" + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".part");
    const QString staleUpper = dl(".varmel-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + ".part");
    const QStringList kept = {dl(".varmel-notes.part"), dl(".varmel-.part"), dl("film.mp4"),
                              dl("varmel-" + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".part")};
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath("keep.bin");
    const QString link = dl(".varmel-" + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".part");
    QDir().mkpath(downloads);
    for (const QString &path : kept + QStringList{stale, staleUpper, target}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
        f.write("partial");
    }
    ASSERT_TRUE(QFile::link(target, link));

    DownloadManager next(&settings);
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(stale); }));
    EXPECT_TRUE(QFileInfo::exists(staleUpper));  // not a name this program writes
    for (const QString &path : kept)
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(target));
}

// Two programs may share a downloads folder (starts that find no running
// window, as from another runtime folder): the second one's start leaves
// the first one's partial files, running or paused, which then finish; it
// removes only what a killed run left. (It used to remove every partial
// file it had no row for: the first program then downloaded the whole file
// and failed with "Cannot save ...: No such file or directory".)
TEST_F(DownloadTest, AnotherProgramsPartialFilesStay)
{
    const QString source = content.filePath("film.mp4");
    makeContent(source, 2 * kMiB, 61);
    const QUuid running = startStalled("/running.mp4", source, "\"v1\"", 256 * 1024);
    const QUuid paused = startStalled("/paused.mp4", source, "\"v1\"", 512 * 1024);
    manager->pause(paused);
    ASSERT_EQ(state(paused).kind, State::paused);
    ASSERT_EQ(partialFiles().size(), 2);
    const QString stale = writeStalePartial();

    DownloadManager second(&settings);
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(stale); }));
    EXPECT_EQ(partialFiles().size(), 2);

    // Both go on to the end in the first program.
    server.setRoute("/paused.mp4", fileWithEtag(source, "\"v1\""));
    manager->resume(paused);
    ASSERT_TRUE(waitState(paused, State::finished)) << state(paused).message.toStdString();
    EXPECT_EQ(sha256(dl("paused.mp4")), sha256(source));
    server.setRoute("/running.mp4", fileWithEtag(source, "\"v1\""));
    manager->pause(running);
    manager->resume(running);
    ASSERT_TRUE(waitState(running, State::finished)) << state(running).message.toStdString();
    EXPECT_EQ(sha256(dl("running.mp4")), sha256(source));
    EXPECT_TRUE(partialFiles().isEmpty());
}

// A lock service may answer one program sharing the downloads folder and not
// the other (one machine's and not another's). The one whose locks work
// cannot tell the other's partial files, written unlocked, from a killed
// run's: its start leaves them, running or paused, which then finish whole,
// and still removes a killed run's. (It used to delete them: the running
// download failed with "Cannot save “running.mp4”: No such file or
// directory", the paused one started again from zero.)
TEST_F(DownloadTest, PartialFilesWrittenWithoutTheLockStay)
{
    const QString source = content.filePath("film.mp4");
    makeContent(source, 2 * kMiB + 3, 83);
    DownloadManager unlocked(&settings, nullptr, [](int, int) {
        errno = ENOLCK;
        return -1;
    });
    const auto startUnlocked = [&](const char *path) {
        EXPECT_FALSE(unlocked.start(QStringLiteral("Film"), server.url(path), std::nullopt).has_value());
        return unlocked.tasks().first().id;
    };
    const auto stateOf = [&](QUuid id) { return unlocked.task(id)->state; };

    auto stalled = fileWithEtag(source, "\"v1\"");
    stalled.stallAfterBytes = 512 * 1024;
    server.setRoute("/paused.mp4", stalled);
    const QUuid paused = startUnlocked("/paused.mp4");
    ASSERT_TRUE(waitUntil([&] { return unlocked.task(paused)->received >= 512 * 1024; }));
    unlocked.pause(paused);
    ASSERT_EQ(stateOf(paused).kind, State::paused);
    // The running one's answer waits until the other program has started.
    QSemaphore secondStarted;
    server.setHandler("/running.mp4", [&](const TestHttpServer::Request &) {
        secondStarted.tryAcquire(1, 20000);
        return fileWithEtag(source, "\"v1\"");
    });
    const QUuid running = startUnlocked("/running.mp4");
    ASSERT_EQ(partialFiles().size(), 2);
    const QString stale = writeStalePartial();

    DownloadManager second(&settings);
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(stale); }));
    EXPECT_EQ(partialFiles().size(), 2);

    secondStarted.release();
    ASSERT_TRUE(waitUntil([&] { return stateOf(running).kind != State::downloading; }));
    EXPECT_EQ(stateOf(running), (State{State::finished, {}})) << stateOf(running).message.toStdString();
    EXPECT_EQ(sha256(dl("running.mp4")), sha256(source));
    server.setRoute("/paused.mp4", fileWithEtag(source, "\"v1\""));
    unlocked.resume(paused);
    ASSERT_TRUE(waitUntil([&] { return stateOf(paused).kind != State::downloading; }));
    EXPECT_EQ(stateOf(paused), (State{State::finished, {}})) << stateOf(paused).message.toStdString();
    EXPECT_EQ(server.requestsFor("/paused.mp4").last().header("Range"), "bytes=524288-");
    EXPECT_EQ(sha256(dl("paused.mp4")), sha256(source));
    EXPECT_TRUE(partialFiles().isEmpty());
}

// On a file system that cannot lock (NFS without its lock service: ENOLCK;
// none at all: EOPNOTSUPP, EINVAL) the download goes on without the lock,
// which only guards against another program; a partial file found at start
// there stays, as it may be another program's. Any other lock error still
// fails the row. (Every download used to fail with "Cannot write the
// download: No locks available", nothing saved.)
TEST_F(DownloadTest, WhereFilesCannotBeLockedDownloadsGoOnUnlocked)
{
    const QString source = content.filePath("film.mp4");
    makeContent(source, 2 * kMiB + 5, 71);
    server.setRoute("/film.mp4", TestHttpServer::fileReply(source, "video/mp4"));
    struct Case {
        int error;
        bool downloads;
    };
    for (const Case c : {Case{ENOLCK, true}, Case{EOPNOTSUPP, true}, Case{EINVAL, true}, Case{ENOMEM, false}}) {
        SCOPED_TRACE(::strerror(c.error));
        const QString folder = root.filePath(QStringLiteral("unlockable-%1").arg(c.error));
        ASSERT_TRUE(QDir().mkpath(folder));
        settings.setDownloadsPath(folder);
        const QString stale = QDir(folder).filePath(".varmel-" + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".part");
        {
            QFile f(stale);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("partial");
        }
        int asked = 0;
        DownloadManager unlockable(&settings, nullptr, [&](int, int) {
            ++asked;
            errno = c.error;
            return -1;
        });
        // The start's sweep asks for the stale file's lock, is refused, and
        // leaves it.
        ASSERT_TRUE(waitUntil([&] { return asked > 0; }));
        EXPECT_TRUE(QFileInfo::exists(stale));

        ASSERT_FALSE(unlockable.start(QStringLiteral("Film"), server.url("/film.mp4"), std::nullopt).has_value());
        const QUuid id = unlockable.tasks().first().id;
        ASSERT_TRUE(waitUntil([&] {
            const State::Kind kind = unlockable.task(id)->state.kind;
            return kind == State::finished || kind == State::failed;
        }));
        const State got = unlockable.task(id)->state;
        if (c.downloads) {
            EXPECT_EQ(got, (State{State::finished, {}})) << got.message.toStdString();
            EXPECT_EQ(sha256(QDir(folder).filePath("film.mp4")), sha256(source));
        } else {
            EXPECT_EQ(got, (State{State::failed, "Cannot write the download: " + qt_error_string(c.error)}));
            EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath("film.mp4")));
        }
        EXPECT_EQ(QDir(folder).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden),
                  QStringList{QFileInfo(stale).fileName()});
    }
}

// A write the disk refuses names the cause, not "Unknown error".
TEST_F(DownloadTest, FullDiskSaysSo)
{
    const QString source = content.filePath("big.mp4");
    makeContent(source, 3 * kMiB, 51);
    server.setRoute("/big.mp4", TestHttpServer::fileReply(source, "video/mp4"));
    QUuid id;
    {
        FileSizeLimit full{rlim_t(kMiB)};
        id = startOk("/big.mp4");
        ASSERT_TRUE(waitUntil([&] { return state(id).kind != State::downloading; }));
    }
    EXPECT_EQ(state(id), State::failedWith(QStringLiteral("Cannot write the download: the disk is full")));
    EXPECT_FALSE(QFileInfo::exists(manager->task(id)->destPath()));
    EXPECT_TRUE(partialFiles().isEmpty());  // what was written is given back
}
