// Real software on both ends of the engine: aria2c seeds a generated MP4
// (its index at the end) on 127.0.0.1, the engine fetches the metadata and
// the pieces from it, and curl, ffprobe, ffmpeg and mpv read the loopback
// address.

#include "engine/local_stream_server.h"
#include "engine/torrent_engine.h"
#include "storage/cache_manager.h"
#include "storage/settings_store.h"
#include "support/processes.h"
#include "support/required_tools.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <iostream>

using namespace varmel;
using namespace varmel::test;

namespace {

constexpr int kProcessMs = 30000;
constexpr int kWaitMs = 30000;


QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class RealClients : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        missingTool = firstMissingTool({"aria2c", "ffmpeg", "ffprobe", "curl", "transmission-create"});
        if (!missingTool.empty())
            return;
        s = new Shared;
        ASSERT_TRUE(s->dir.isValid());
        const QString seedDir = s->dir.filePath("seed");
        QDir().mkpath(seedDir);
        s->source = QDir(seedDir).filePath("movie.mp4");
        // Noise keeps the video from compressing away: about 25 MB, so that
        // 80 % of it lies beyond the opening window and the tail.
        ASSERT_EQ(runTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                 "testsrc=duration=5:size=640x480:rate=25,noise=alls=60:allf=t", "-c:v", "mpeg4",
                                 "-q:v", "2", s->source})
                      .exitCode,
                  0);
        s->bytes = readFile(s->source);
        ASSERT_GT(s->bytes.size(), 16 * 1024 * 1024);
        const QString torrent = s->dir.filePath("movie.torrent");
        ASSERT_EQ(runTool("transmission-create", {"-o", torrent, "-s", "256", s->source}).exitCode, 0);
        const auto parsed = TorrentMeta::parseTorrentFile(readFile(torrent));
        ASSERT_TRUE(parsed.has_value());

        const quint16 seedPort = freeLoopbackPort();
        s->seeder.setWorkingDirectory(seedDir);
        dieWithParent(s->seeder);
        s->seeder.start("aria2c", {"--seed-ratio=0.0", "--bt-seed-unverified=true", "--enable-dht=false",
                                   "--enable-dht6=false", "--bt-enable-lpd=false", "--enable-peer-exchange=false",
                                   "--disable-ipv6=true", "--interface=127.0.0.1",
                                   "--listen-port=" + QString::number(seedPort), "--dir=" + seedDir,
                                   "--summary-interval=0", "--console-log-level=error", torrent});
        ASSERT_TRUE(s->seeder.waitForStarted(kProcessMs));
        ASSERT_TRUE(waitForListener(seedPort, s->seeder.processId(), kWaitMs));

        // Only the info hash is known: the metadata comes from the seeder.
        s->settings.setCachePath(s->dir.filePath("cache"));
        s->session = s->engine.acquire(parsed->hash, {}, QString(), std::nullopt);
        s->session->addPeers({PeerAddr{QStringLiteral("127.0.0.1"), seedPort}});
        ASSERT_TRUE(waitForSnapshot([](const SessionSnapshot &snap) { return snap.hasMetadata; }));
        s->session->select(0, {});
        ASSERT_TRUE(waitForSnapshot([](const SessionSnapshot &snap) { return snap.streamReady; }));
        const auto url = QCoro::waitFor(s->server.url(s->session, 0, QStringLiteral("movie.mp4")));
        ASSERT_TRUE(url.has_value());
        s->url = url->toString(QUrl::FullyEncoded);
    }

    static void TearDownTestSuite()
    {
        if (!s)
            return;
        if (s->session)
            s->engine.stop(s->session->hex());
        s->session.reset();
        s->seeder.kill();
        s->seeder.waitForFinished(kProcessMs);
        delete s;
        s = nullptr;
    }

    void SetUp() override
    {
        VARMEL_NEED(missingTool.empty(), missingTool);
        ASSERT_NE(s, nullptr);
        ASSERT_FALSE(s->url.isEmpty());
    }

    static bool waitForSnapshot(const std::function<bool(const SessionSnapshot &)> &done)
    {
        QDeadlineTimer deadline(kWaitMs);
        while (!done(s->session->snapshot())) {
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(10);
        }
        return true;
    }

    // The session as a failure message tells it: a stream that stops short
    // says whether the disk, a ban or the swarm ended it.
    static std::string sessionState()
    {
        const SessionSnapshot snap = s->session->snapshot();
        return QStringLiteral("session: %1 peers, %2 of %3 bytes down, complete %4, write error %5 (%6), %7 banned")
            .arg(snap.peers)
            .arg(snap.downloaded)
            .arg(s->bytes.size())
            .arg(snap.complete)
            .arg(snap.writeError)
            .arg(snap.writeError ? qt_error_string(snap.writeError) : QString())
            .arg(snap.bannedPeers)
            .toStdString();
    }

    // curl with the body to a file and the status on standard output.
    static std::pair<int, QByteArray> curl(const QStringList &extra)
    {
        const QString body = s->dir.filePath("body.bin");
        QFile::remove(body);
        const ToolRun r = runTool("curl", QStringList{"-sS", "--max-time", "30", "-o", body, "-w", "%{http_code}"} + extra
                                      + QStringList{s->url});
        if (r.exitCode != 0)
            std::cerr << "curl " << extra.join(' ').toStdString() << ": " << r.err.toStdString() << '\n';
        return {r.out.toInt(), readFile(body)};
    }

    struct Shared
    {
        QTemporaryDir dir;
        QString source;
        QByteArray bytes;
        QProcess seeder;
        SettingsStore settings;
        CacheManager cache{&settings};
        LocalStreamServer server;
        TorrentEngine engine{&settings, &cache, &server};
        std::shared_ptr<TorrentSession> session;
        QString url;
    };
    static inline Shared *s = nullptr;
    static inline std::string missingTool;
};

// First, while most of the file is still on its way.
TEST_F(RealClients, RangeAtEightyPercentRightAfterReadyHasTheRightBytes)
{
    const qint64 start = s->bytes.size() * 8 / 10;
    const qint64 end = start + 300000 - 1;
    const auto [status, body] = curl({"-r", QStringLiteral("%1-%2").arg(start).arg(end)});
    EXPECT_EQ(status, 206) << sessionState();
    EXPECT_TRUE(body == s->bytes.mid(start, end - start + 1)) << sessionState();
}

TEST_F(RealClients, CurlSeesHeadersRangesAndErrors)
{
    const ToolRun head = runTool("curl", {"-sS", "--max-time", "30", "-I", s->url});
    ASSERT_EQ(head.exitCode, 0) << head.err.toStdString() << sessionState();
    EXPECT_TRUE(head.out.startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(head.out.contains("Content-Type: video/mp4\r\n"));
    EXPECT_TRUE(head.out.contains("Accept-Ranges: bytes\r\n"));
    EXPECT_TRUE(head.out.contains("Content-Length: " + QByteArray::number(s->bytes.size()) + "\r\n"));

    const auto [startStatus, startBody] = curl({"-r", "0-99999"});
    EXPECT_EQ(startStatus, 206) << sessionState();
    EXPECT_TRUE(startBody == s->bytes.left(100000));

    const auto [suffixStatus, suffixBody] = curl({"-r", "-1000"});
    EXPECT_EQ(suffixStatus, 206);
    EXPECT_TRUE(suffixBody == s->bytes.right(1000));

    const auto [badStatus, badBody] = curl({"-r", QStringLiteral("%1-").arg(s->bytes.size())});
    EXPECT_EQ(badStatus, 416);
    EXPECT_TRUE(badBody.isEmpty());
}

TEST_F(RealClients, FullGetMatchesTheSource)
{
    const auto [status, body] = curl({});
    EXPECT_EQ(status, 200) << sessionState();
    EXPECT_EQ(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex(),
              QCryptographicHash::hash(s->bytes, QCryptographicHash::Sha256).toHex());
}

TEST_F(RealClients, FfprobeReadsTheSourcesDurationAndCodec)
{
    const QStringList args{"-v", "error", "-show_entries", "format=duration:stream=codec_name", "-of", "json"};
    const ToolRun local = runTool("ffprobe", args + QStringList{s->source});
    const ToolRun streamed = runTool("ffprobe", args + QStringList{s->url});
    ASSERT_EQ(streamed.exitCode, 0) << streamed.err.toStdString();
    const QJsonObject want = QJsonDocument::fromJson(local.out).object();
    const QJsonObject got = QJsonDocument::fromJson(streamed.out).object();
    EXPECT_EQ(got.value("format").toObject().value("duration"), want.value("format").toObject().value("duration"));
    EXPECT_EQ(got.value("streams"), want.value("streams"));
    EXPECT_EQ(got.value("format").toObject().value("duration").toString(), QStringLiteral("5.000000"));
}

TEST_F(RealClients, FfmpegCopiesTheWholeStreamWithoutError)
{
    const ToolRun r = runTool("ffmpeg", {"-v", "error", "-i", s->url, "-c", "copy", "-f", "null", "-"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString() << sessionState();
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
}

TEST_F(RealClients, MpvPlaysASecondNearTheEnd)
{
    // The program's own player: a second of the film, decoded, then seeking
    // near the end (the index at the end of the file is read by range).
    VARMEL_NEED_TOOLS("mpv");
    // Errors only, so that a failure says why.
    const ToolRun r = runTool("mpv", {"--no-config", "--vo=null", "--ao=null", "--no-input-terminal",
                                        "--msg-level=all=error", "--start=3.5", "--length=1", s->url});
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString() << sessionState();
}

} // namespace
