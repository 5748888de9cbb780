// The tracker client against a real opentracker on 127.0.0.1, where a seeder
// (announced by curl) is waiting.

#include "engine/trackers.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include <memory>

using namespace varmel;

namespace {

const QByteArray kHash = QByteArray::fromHex("5a5b5c5d5e5f606162636465666768696a6b6c6d");
const QByteArray kUnlistedHash = QByteArray::fromHex("ffeeddccbbaa99887766554433221100ffeeddcc");
const QByteArray kPeerId = QByteArray("-VM0001-interop00001");
constexpr quint16 kSeederPort = 51413;
constexpr int kStartAttempts = 50;
constexpr int kAttemptWaitMs = 100;

quint16 freeTcpPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

quint16 freeUdpPort()
{
    QUdpSocket s;
    s.bind(QHostAddress::LocalHost, 0);
    return s.localPort();
}

QString escapeAll(const QByteArray &bytes)
{
    QString out;
    for (const char c : bytes)
        out += QStringLiteral("%%1").arg(uchar(c), 2, 16, QLatin1Char('0')).toUpper();
    return out;
}

} // namespace

class TrackerInterop : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (QStandardPaths::findExecutable("opentracker").isEmpty()
            || QStandardPaths::findExecutable("curl").isEmpty())
            return;
        s_dir = std::make_unique<QTemporaryDir>();
        // Debian's opentracker only serves listed torrents; it reads the list
        // relative to its folder and may drop privileges, hence the modes.
        QFile::setPermissions(s_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                 | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                                 | QFile::ExeOther);
        QFile list(s_dir->filePath("whitelist"));
        list.open(QIODevice::WriteOnly);
        list.write(kHash.toHex() + "\n");
        list.close();
        list.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);

        s_httpPort = freeTcpPort();
        s_udpPort = freeUdpPort();
        s_tracker = std::make_unique<QProcess>();
        s_tracker->setWorkingDirectory(s_dir->path());
        s_tracker->setProcessChannelMode(QProcess::MergedChannels);
        s_tracker->start("opentracker", {"-i", "127.0.0.1", "-p", QString::number(s_httpPort), "-P",
                                         QString::number(s_udpPort), "-d", s_dir->path(), "-w", "whitelist"});
        if (!s_tracker->waitForStarted(5000))
            return;
        for (int i = 0; i < kStartAttempts && !s_ready; ++i) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, s_httpPort);
            s_ready = probe.waitForConnected(kAttemptWaitMs);
            if (!s_ready)
                QThread::msleep(kAttemptWaitMs);
        }
        if (!s_ready)
            return;

        // The seeder: a completed peer on kSeederPort, announced by curl.
        QProcess curl;
        curl.start("curl", {"-s", "-f", "-m", "10",
                            QStringLiteral("http://127.0.0.1:%1/announce?info_hash=%2&peer_id=-TR3000-seeder000001"
                                           "&port=%3&uploaded=0&downloaded=0&left=0&compact=1&event=completed")
                                .arg(s_httpPort)
                                .arg(escapeAll(kHash))
                                .arg(kSeederPort)});
        s_ready = curl.waitForFinished(15000) && curl.exitCode() == 0
                  && curl.readAllStandardOutput().startsWith("d8:complete");
    }

    static void TearDownTestSuite()
    {
        if (s_tracker) {
            s_tracker->kill();
            s_tracker->waitForFinished(5000);
        }
        s_tracker.reset();
        s_dir.reset();
    }

    void SetUp() override
    {
        if (!s_tracker)
            GTEST_SKIP() << "opentracker or curl missing";
        ASSERT_TRUE(s_ready) << s_tracker->readAll().toStdString();
    }

    static QUrl httpUrl() { return QUrl(QStringLiteral("http://127.0.0.1:%1/announce").arg(s_httpPort)); }
    static QUrl udpUrl() { return QUrl(QStringLiteral("udp://127.0.0.1:%1/announce").arg(s_udpPort)); }

    static inline std::unique_ptr<QTemporaryDir> s_dir;
    static inline std::unique_ptr<QProcess> s_tracker;
    static inline quint16 s_httpPort = 0;
    static inline quint16 s_udpPort = 0;
    static inline bool s_ready = false;
};

TEST_F(TrackerInterop, HttpAnnounceFindsTheSeeder)
{
    const auto result = QCoro::waitFor(Tracker::http(httpUrl(), kHash, kPeerId, 6881));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->peers.contains(PeerAddr{"127.0.0.1", kSeederPort}));
    ASSERT_TRUE(result->seeders);
    EXPECT_GE(*result->seeders, 1);
    EXPECT_TRUE(result->leechers.has_value());
}

TEST_F(TrackerInterop, UdpAnnounceFindsTheSeeder)
{
    const auto result = QCoro::waitFor(Tracker::udp(udpUrl(), kHash, kPeerId, 6882));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->peers.contains(PeerAddr{"127.0.0.1", kSeederPort}));
    ASSERT_TRUE(result->seeders);
    EXPECT_GE(*result->seeders, 1);
}

TEST_F(TrackerInterop, AnnounceDispatchesByScheme)
{
    const auto viaUdp = QCoro::waitFor(Tracker::announce(udpUrl().toString(), kHash, kPeerId, 6883));
    ASSERT_TRUE(viaUdp);
    EXPECT_TRUE(viaUdp->peers.contains(PeerAddr{"127.0.0.1", kSeederPort}));
    const auto viaHttp = QCoro::waitFor(Tracker::announce(httpUrl().toString(), kHash, kPeerId, 6883));
    ASSERT_TRUE(viaHttp);
    EXPECT_TRUE(viaHttp->peers.contains(PeerAddr{"127.0.0.1", kSeederPort}));
}

// A torrent the tracker refuses: the HTTP reply is a failure reason (no
// peers, no counts), the UDP reply an error (nothing).
TEST_F(TrackerInterop, RefusedTorrent)
{
    const auto http = QCoro::waitFor(Tracker::http(httpUrl(), kUnlistedHash, kPeerId, 6881));
    ASSERT_TRUE(http);
    EXPECT_TRUE(http->peers.isEmpty());
    EXPECT_FALSE(http->seeders);
    EXPECT_FALSE(http->leechers);
    EXPECT_FALSE(QCoro::waitFor(Tracker::udp(udpUrl(), kUnlistedHash, kPeerId, 6881)));
}
