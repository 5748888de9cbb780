// A session started from the info hash alone fetches metadata and the video
// from real BitTorrent programs seeding on 127.0.0.1.

#include "support/required_tools.h"
#include "engine/torrent_session.h"

#include "interop_fixtures.h"

#include <gtest/gtest.h>

using namespace varmel;
using namespace varmel::test;

namespace {

enum class Seeder { Libtorrent, Aria2, Transmission };

const char *nameOf(Seeder seeder)
{
    switch (seeder) {
    case Seeder::Libtorrent:
        return "libtorrent";
    case Seeder::Aria2:
        return "aria2c";
    case Seeder::Transmission:
        return "transmission";
    }
    return "unknown";
}

std::string seederName(const ::testing::TestParamInfo<Seeder> &info)
{
    return nameOf(info.param);
}

// Printed by name, so the test names CTest lists hold no raw bytes.
void PrintTo(Seeder seeder, std::ostream *os)
{
    *os << nameOf(seeder);
}

// transmission-cli serves a single leecher at a few hundred KB/s here (as it
// does python-libtorrent), so it gets a smaller movie to keep the test short.
qint64 movieSizeFor(Seeder seeder)
{
    return seeder == Seeder::Transmission ? 1024 * 1024 + 4321 : 3 * 1024 * 1024 + 4321;
}

class InteropSeeder : public ::testing::TestWithParam<Seeder>
{
protected:
    // Starts the seeder; returns its port, or 0.
    quint16 startSeeder()
    {
        const quint16 port = freeLoopbackPort();
        switch (GetParam()) {
        case Seeder::Libtorrent:
            seeder = std::make_unique<ChildProcess>(
                kDebianPython,
                QStringList{scriptPath("lt_peer.py"), QStringLiteral("seed"), fx.torrentFile, fx.dataDir,
                            QString::number(port)});
            if (!seeder->waitForLine("SEEDING"))
                return 0;
            return port;
        case Seeder::Aria2:
            seeder = std::make_unique<ChildProcess>(
                QStandardPaths::findExecutable(QStringLiteral("aria2c")),
                QStringList{QStringLiteral("--no-conf=true"), QStringLiteral("--dir=") + fx.dataDir,
                            QStringLiteral("--check-integrity=true"), QStringLiteral("--seed-ratio=0.0"),
                            QStringLiteral("--listen-port=") + QString::number(port),
                            QStringLiteral("--interface=127.0.0.1"), QStringLiteral("--enable-dht=false"),
                            QStringLiteral("--enable-dht6=false"), QStringLiteral("--bt-enable-lpd=false"),
                            QStringLiteral("--enable-peer-exchange=false"), QStringLiteral("--summary-interval=0"),
                            QStringLiteral("--console-log-level=warn"), QStringLiteral("--disable-ipv6=true"),
                            fx.torrentFile});
            break;
        case Seeder::Transmission: {
            const QString config = fx.dir.filePath(QStringLiteral("transmission"));
            QDir().mkpath(config);
            QFile settings(config + "/settings.json");
            settings.open(QIODevice::WriteOnly);
            settings.write(QStringLiteral(R"({"bind-address-ipv4": "127.0.0.1", "bind-address-ipv6": "::1",
                "dht-enabled": false, "lpd-enabled": false, "pex-enabled": false, "utp-enabled": false,
                "port-forwarding-enabled": false, "encryption": 0, "peer-port": %1,
                "peer-port-random-on-start": false, "speed-limit-up-enabled": false,
                "speed-limit-down-enabled": false, "alt-speed-enabled": false})")
                               .arg(port)
                               .toUtf8());
            settings.close();
            // Unbuffered, so that its status line shows when it is written.
            // No "-v": a new torrent is checked anyway, and a second check
            // asked for at start can leave the torrent stopped for a moment,
            // which transmission-cli takes as its cue to exit.
            seeder = std::make_unique<ChildProcess>(
                QStandardPaths::findExecutable(QStringLiteral("stdbuf")),
                QStringList{QStringLiteral("-o0"), QStandardPaths::findExecutable(QStringLiteral("transmission-cli")),
                            QStringLiteral("-g"), config, QStringLiteral("-p"), QString::number(port),
                            QStringLiteral("-w"), fx.dataDir, QStringLiteral("-et"), QStringLiteral("-M"), QStringLiteral("-U"),
                            fx.torrentFile});
            // Connections made before its check is done are turned away, and
            // a session tries an address once: wait for it to seed.
            if (!seeder->started() || !seeder->waitForText("Seeding"))
                return 0;
            return port;
        }
        }
        if (!seeder->started() || !waitForListener(port, seeder->pid()))
            return 0;
        return port;
    }

    InteropTorrent fx{movieSizeFor(GetParam())};
    std::unique_ptr<ChildProcess> seeder;
};

TEST_P(InteropSeeder, FetchesMetadataAndStreamsTheVideo)
{
    if (GetParam() == Seeder::Libtorrent)
        VARMEL_NEED(haveLibtorrentPython(), "python3-libtorrent");
    if (GetParam() == Seeder::Aria2)
        VARMEL_NEED_TOOLS("aria2c");
    if (GetParam() == Seeder::Transmission)
        VARMEL_NEED_TOOLS("transmission-cli", "stdbuf");
    const quint16 port = startSeeder();
    ASSERT_NE(port, 0) << seeder->output().toStdString();

    QTemporaryDir home;
    const QString folder = home.filePath(QString::fromLatin1(fx.torrent.infoHash.toHex()));
    TorrentSession session(fx.torrent.infoHash, {}, QString(), folder, std::nullopt);
    session.start();
    session.addPeers({{QStringLiteral("127.0.0.1"), port}});
    ASSERT_TRUE(waitUntil([&] { return session.snapshot().hasMetadata; }, 30000)) << seeder->output().toStdString();
    const auto files = session.files();
    ASSERT_EQ(files.size(), 3);
    EXPECT_EQ(files[0].path, QStringLiteral("Film/movie.mkv"));
    EXPECT_EQ(files[0].size, fx.movie.size());

    session.select(0, {2});
    ASSERT_TRUE(waitUntil([&] { return session.snapshot().streamReady; }, 30000));
    ASSERT_TRUE(waitUntil([&] { return session.snapshot().complete; }, 30000));
    const FileSpan movie = *session.fileRange(0);
    const auto bytes = session.read(movie.offset, movie.length);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(sha256(*bytes), sha256(fx.movie));
    const QString srt = home.filePath(QStringLiteral("subs/movie.en.srt"));
    ASSERT_TRUE(session.extract(2, srt));
    QFile f(srt);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), fx.subtitle);
    // The sample was not wanted: what came in is the movie, the subtitle's
    // piece and at most the pieces they share with the sample.
    EXPECT_LT(session.snapshot().downloaded, fx.movie.size() + 2 * fx.torrent.pieceLength);
    session.stop(true);
    EXPECT_FALSE(QFileInfo::exists(folder));
}

INSTANTIATE_TEST_SUITE_P(RealSeeders, InteropSeeder,
                         ::testing::Values(Seeder::Libtorrent, Seeder::Aria2, Seeder::Transmission), seederName);

} // namespace
