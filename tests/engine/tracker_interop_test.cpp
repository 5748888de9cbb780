// The tracker client against a real opentracker on 127.0.0.1, where a real
// seeder (libtorrent, seeding on 127.0.0.1) has announced.

#include "engine/info_dict.h"
#include "engine/trackers.h"
#include "support/processes.h"
#include "support/required_tools.h"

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
using namespace varmel::test;

namespace {

const QByteArray kUnlistedHash = QByteArray::fromHex("ffeeddccbbaa99887766554433221100ffeeddcc");
const QByteArray kPeerId = QByteArray("-VM0001-interop00001");
const QString kLtTool = QStringLiteral(VARMEL_TEST_DATA_DIR "/lt_tool.py");

constexpr int kTrackerStarts = 3;

} // namespace

class TrackerInterop : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (QStandardPaths::findExecutable("opentracker").isEmpty()
            || !haveLibtorrentPython())
            return;
        s_ready = false;
        s_hash.clear();
        s_dir = std::make_unique<QTemporaryDir>();
        s_httpPort = freeLoopbackPort();
        s_udpPort = freeLoopbackPort();
        s_seederPort = freeLoopbackPort();

        QFile payload(s_dir->filePath("payload.bin"));
        payload.open(QIODevice::WriteOnly);
        payload.write(QByteArray(100'000, 'v'));
        payload.close();
        if (!makeTorrent())
            return;
        const quint16 announcedPort = s_httpPort;

        // Debian's opentracker only serves listed torrents; it reads the list
        // relative to its folder and may drop privileges, hence the modes.
        QFile::setPermissions(s_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                 | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                                 | QFile::ExeOther);
        QFile list(s_dir->filePath("whitelist"));
        list.open(QIODevice::WriteOnly);
        list.write(s_hash.toHex() + "\n");
        list.close();
        list.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);

        // A drawn port can still be taken by another test before the tracker
        // binds it; the tracker then ends at once, and draws again.
        for (int start = 0; start < kTrackerStarts && !s_ready; ++start) {
            if (start > 0) {
                s_httpPort = freeLoopbackPort();
                s_udpPort = freeLoopbackPort();
            }
            s_tracker = std::make_unique<QProcess>();
            dieWithParent(*s_tracker);
            s_tracker->setWorkingDirectory(s_dir->path());
            s_tracker->setProcessChannelMode(QProcess::MergedChannels);
            s_tracker->start("opentracker", {"-i", "127.0.0.1", "-p", QString::number(s_httpPort), "-P",
                                             QString::number(s_udpPort), "-d", s_dir->path(), "-w", "whitelist"});
            if (!s_tracker->waitForStarted(5000))
                return;
            const qint64 pid = s_tracker->processId();
            waitUntil([pid] { return s_tracker->state() == QProcess::NotRunning || listensOn(pid, s_httpPort); },
                      15000);
            s_ready = s_tracker->state() == QProcess::Running && listensOn(pid, s_httpPort);
        }
        // The tracker's address is outside the info dictionary: a torrent
        // made again for a new port keeps its hash, and so the list.
        if (!s_ready || (s_httpPort != announcedPort && !(s_ready = makeTorrent())))
            return;

        // The seeder announces itself and says so once the tracker answered;
        // it runs until its input closes.
        s_seeder = std::make_unique<QProcess>();
        dieWithParent(*s_seeder);
        s_seeder->start(kDebianPython, {kLtTool, "seed", s_dir->filePath("seed.torrent"), s_dir->path(), QString::number(s_seederPort)});
        s_ready = false;
        while (!s_ready && s_seeder->waitForReadyRead(kToolTimeoutMs))
            s_ready = s_seeder->readAllStandardOutput().contains("ready");
    }

    // The seeder's torrent, made by libtorrent with this tracker in it.
    static bool makeTorrent()
    {
        const ToolRun create = runTool(kDebianPython, {kLtTool, "create", s_dir->filePath("seed.torrent"),
                                                       s_dir->filePath("payload.bin"), "16384", httpUrl().toString()});
        if (!create.ok())
            return false;
        QFile torrent(s_dir->filePath("seed.torrent"));
        if (!torrent.open(QIODevice::ReadOnly))
            return false;
        const std::optional<ParsedTorrentFile> parsed = TorrentMeta::parseTorrentFile(torrent.readAll());
        if (!parsed || (!s_hash.isEmpty() && parsed->hash != s_hash))
            return false;
        s_hash = parsed->hash;
        return true;
    }

    static void TearDownTestSuite()
    {
        if (s_seeder) {
            s_seeder->closeWriteChannel();
            if (!s_seeder->waitForFinished(5000)) {
                s_seeder->kill();
                s_seeder->waitForFinished(5000);
            }
        }
        s_seeder.reset();
        if (s_tracker) {
            s_tracker->kill();
            s_tracker->waitForFinished(5000);
        }
        s_tracker.reset();
        s_dir.reset();
    }

    void SetUp() override
    {
        VARMEL_NEED(s_tracker != nullptr, "opentracker or python3-libtorrent");
        ASSERT_TRUE(s_ready) << s_tracker->readAll().toStdString();
    }

    static QUrl httpUrl() { return QUrl(QStringLiteral("http://127.0.0.1:%1/announce").arg(s_httpPort)); }
    static QUrl udpUrl() { return QUrl(QStringLiteral("udp://127.0.0.1:%1/announce").arg(s_udpPort)); }

    static inline std::unique_ptr<QTemporaryDir> s_dir;
    static inline std::unique_ptr<QProcess> s_tracker;
    static inline std::unique_ptr<QProcess> s_seeder;
    static inline QByteArray s_hash;
    static inline quint16 s_seederPort = 0;
    static inline quint16 s_httpPort = 0;
    static inline quint16 s_udpPort = 0;
    static inline bool s_ready = false;
};

TEST_F(TrackerInterop, HttpAnnounceFindsTheSeeder)
{
    const auto result = QCoro::waitFor(Tracker::http(httpUrl(), s_hash, kPeerId, 6881));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->peers.contains(PeerAddr{"127.0.0.1", s_seederPort}));
    ASSERT_TRUE(result->seeders);
    EXPECT_GE(*result->seeders, 1);
    EXPECT_TRUE(result->leechers.has_value());
}

TEST_F(TrackerInterop, UdpAnnounceFindsTheSeeder)
{
    const auto result = QCoro::waitFor(Tracker::udp(udpUrl(), s_hash, kPeerId, 6882));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->peers.contains(PeerAddr{"127.0.0.1", s_seederPort}));
    ASSERT_TRUE(result->seeders);
    EXPECT_GE(*result->seeders, 1);
}

TEST_F(TrackerInterop, AnnounceDispatchesByScheme)
{
    const auto viaUdp = QCoro::waitFor(Tracker::announce(udpUrl().toString(), s_hash, kPeerId, 6883));
    ASSERT_TRUE(viaUdp);
    EXPECT_TRUE(viaUdp->peers.contains(PeerAddr{"127.0.0.1", s_seederPort}));
    const auto viaHttp = QCoro::waitFor(Tracker::announce(httpUrl().toString(), s_hash, kPeerId, 6883));
    ASSERT_TRUE(viaHttp);
    EXPECT_TRUE(viaHttp->peers.contains(PeerAddr{"127.0.0.1", s_seederPort}));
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
