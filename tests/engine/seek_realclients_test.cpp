// Seeks through the loopback server while the pieces come from several
// rate-limited python3-libtorrent seeders: the requests for the old
// position are cancelled and the new one is asked first, and whatever
// order the blocks come back in, the bytes read are the file's.

#include "engine/local_stream_server.h"
#include "engine/torrent_engine.h"
#include "storage/cache_manager.h"
#include "storage/settings_store.h"
#include "support/required_tools.h"

#include "interop_fixtures.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QThread>

using namespace varmel;
using namespace varmel::test;

namespace {

constexpr int kSeeders = 3;
// Slow enough that most of the file is still on its way when the reads
// jump, fast enough for a short test.
constexpr qint64 kUploadLimit = 2'000'000;
constexpr int kWaitMs = 60000;

TEST(SeekRealClients, JumpsThroughTheServerReadTheRightBytesFromRateLimitedSeeders)
{
    VARMEL_NEED(haveLibtorrentPython(), "python3-libtorrent");
    VARMEL_NEED_TOOLS("curl");
    // 24 MiB of noise in 256 KiB pieces: 80 % of it lies well beyond the
    // opening window and the tail.
    InteropTorrent fx(24 * 1024 * 1024 + 4321);
    std::vector<std::unique_ptr<ChildProcess>> seeders;
    QList<PeerAddr> addrs;
    for (int i = 0; i < kSeeders; ++i) {
        const quint16 port = freeLoopbackPort();
        seeders.push_back(std::make_unique<ChildProcess>(
            kDebianPython, QStringList{scriptPath("lt_peer.py"), QStringLiteral("seed"), fx.torrentFile, fx.dataDir,
                                       QString::number(port), QString::number(kUploadLimit)}));
        ASSERT_TRUE(seeders.back()->waitForLine("SEEDING")) << seeders.back()->output().toStdString();
        addrs.append(PeerAddr{QStringLiteral("127.0.0.1"), port});
    }

    QTemporaryDir home;
    SettingsStore settings;
    settings.setCachePath(home.filePath(QStringLiteral("cache")));
    CacheManager cache(&settings);
    LocalStreamServer server;
    TorrentEngine engine(&settings, &cache, &server);
    const auto session = engine.acquire(fx.torrent.infoHash, {}, QString(), fx.torrent.meta());
    session->addPeers(addrs);
    session->select(0, {});
    ASSERT_TRUE(waitUntil([&] { return session->snapshot().streamReady; }, kWaitMs));
    const auto url = QCoro::waitFor(server.url(session, 0, QStringLiteral("movie.mkv")));
    ASSERT_TRUE(url.has_value());

    // Forward far past the window, then back before it, as a player does
    // when the user drags the position.
    const qint64 length = fx.movie.size();
    for (const double at : {0.8, 0.35}) {
        const qint64 start = qint64(double(length) * at);
        const qint64 end = std::min(length - 1, start + 2 * 1024 * 1024 - 1);
        const QString body = home.filePath(QStringLiteral("body.bin"));
        QFile::remove(body);
        const ToolRun r = runTool("curl", {"-sS", "--max-time", "60", "-o", body, "-r",
                                           QStringLiteral("%1-%2").arg(start).arg(end), url->toString()});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        QFile f(body);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray got = f.readAll();
        ASSERT_EQ(got.size(), end - start + 1) << "at " << at;
        EXPECT_TRUE(got == fx.movie.mid(start, end - start + 1)) << "wrong bytes at " << at;
    }
    // Blocks sent after their cancel are no fault of the seeders.
    const SessionSnapshot snap = session->snapshot();
    EXPECT_EQ(snap.bannedPeers, 0);
    EXPECT_EQ(snap.peers, kSeeders);
    engine.stop(session->hex());
}

} // namespace
