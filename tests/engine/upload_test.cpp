// Our upload path against a real client: a python-libtorrent leecher on
// 127.0.0.1, added as a peer, downloads the video from the session and
// checks every piece itself.

#include "support/required_tools.h"
#include "engine/torrent_session.h"

#include "interop_fixtures.h"

#include <gtest/gtest.h>

using namespace varmel;
using namespace varmel::test;

namespace {

TEST(UploadInterop, LibtorrentLeecherGetsTheVideoFromUs)
{
    VARMEL_NEED(haveLibtorrentPython(), "python3-libtorrent");
    InteropTorrent fx;
    // Our session gets the torrent from an in-process seeder first.
    FakePeer seeder(fx.torrent);
    QTemporaryDir home;
    TorrentSession session(fx.torrent.infoHash, {}, QString(), home.filePath(QStringLiteral("s")), fx.torrent.meta());
    session.start();
    session.select(0, {2});
    session.addPeers({{QStringLiteral("127.0.0.1"), seeder.port()}});
    ASSERT_TRUE(waitUntil([&] { return session.snapshot().complete; }));
    const qint64 before = session.snapshot().uploaded;

    const QString leechDir = home.filePath(QStringLiteral("leech"));
    QDir().mkpath(leechDir);
    const quint16 port = freeLoopbackPort();
    ChildProcess leecher(kDebianPython,
                         {scriptPath("lt_peer.py"), QStringLiteral("leech"), fx.torrentFile, leechDir,
                          QString::number(port), QStringLiteral("0")});
    ASSERT_TRUE(leecher.waitForLine("LISTENING")) << leecher.output().toStdString();
    session.addPeers({{QStringLiteral("127.0.0.1"), port}});
    ASSERT_TRUE(leecher.waitForLine("DONE", 60000)) << leecher.output().toStdString();
    EXPECT_TRUE(leecher.output().contains("DONE 0\n")) << leecher.output().toStdString();
    EXPECT_FALSE(leecher.output().contains("HASHFAIL"));

    QFile got(leechDir + QStringLiteral("/Film/movie.mkv"));
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    EXPECT_EQ(sha256(got.readAll()), sha256(fx.movie));
    ASSERT_TRUE(waitUntil([&] { return session.snapshot().uploaded - before >= fx.movie.size(); }));
    session.stop(true);
}

} // namespace
