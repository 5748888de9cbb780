// Torrents as libtorrent 2 makes them by default (v1 and v2 together, padding
// files between the files), and a seeder that comes up after the session:
// streamed from a real python3-libtorrent seeder on 127.0.0.1.

#include "engine/torrent_info.h"
#include "engine/torrent_session.h"

#include "interop_fixtures.h"

#include <QThread>

#include <gtest/gtest.h>

using namespace varmel;
using namespace varmel::test;

namespace {

// The hybrid torrent of an InteropTorrent's files, with both its hashes.
struct HybridTorrent
{
    InteropTorrent fx;
    QString torrentFile;
    QByteArray v1;    // 20 bytes
    QByteArray v2Hex; // 64 hexadecimal digits

    bool make()
    {
        torrentFile = fx.dir.filePath(QStringLiteral("hybrid.torrent"));
        const ToolRun made = runTool(kDebianPython, {scriptPath("lt_make_hybrid.py"), fx.dataDir,
                                                     QStringLiteral("Film"), torrentFile});
        for (const QByteArray &line : made.out.split('\n')) {
            if (line.startsWith("V1 "))
                v1 = QByteArray::fromHex(line.mid(3).trimmed());
            if (line.startsWith("V2 "))
                v2Hex = line.mid(3).trimmed();
        }
        return made.ok() && v1.size() == 20 && v2Hex.size() == 64;
    }
};

std::unique_ptr<ChildProcess> startSeeder(const QString &torrentFile, const QString &dataDir, quint16 port)
{
    return std::make_unique<ChildProcess>(
        kDebianPython, QStringList{scriptPath("lt_peer.py"), QStringLiteral("seed"), torrentFile, dataDir,
                                   QString::number(port)});
}

// Streams the movie of fx from the seeder on port into a session joined by
// hash: metadata from the seeder, padding files kept out of what a user is
// shown, the movie's bytes as they were.
void streamMovie(const InteropTorrent &fx, const QByteArray &hash, quint16 port, bool expectPadding)
{
    QTemporaryDir home;
    TorrentSession session(hash, {}, QString(), home.filePath(QStringLiteral("s")), std::nullopt);
    session.start();
    session.addPeers({{QStringLiteral("127.0.0.1"), port}});
    ASSERT_TRUE(waitUntil([&] { return session.snapshot().hasMetadata; }, 60000));
    const QList<TorrentFileEntry> files = session.files();
    QStringList shown;
    int movie = -1;
    int padding = 0;
    for (int i = 0; i < files.size(); ++i) {
        if (files[i].padding) {
            ++padding;
            continue;
        }
        shown.append(files[i].path);
        if (files[i].path == QStringLiteral("Film/movie.mkv"))
            movie = i;
    }
    shown.sort();
    EXPECT_EQ(shown, QStringList({QStringLiteral("Film/Sample/sample.mkv"), QStringLiteral("Film/movie.en.srt"),
                                  QStringLiteral("Film/movie.mkv")}));
    EXPECT_EQ(padding > 0, expectPadding);
    ASSERT_GE(movie, 0);
    session.select(movie, {});
    ASSERT_TRUE(waitUntil([&] { return session.snapshot().complete; }, 60000));
    const FileSpan span = *session.fileRange(movie);
    const std::optional<QByteArray> bytes = session.read(span.offset, span.length);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(sha256(*bytes), sha256(fx.movie));
    session.stop(true);
}

TEST(HybridTorrent, StreamedThroughEveryWayIn)
{
    ASSERT_TRUE(haveLibtorrentPython()) << "python3-libtorrent is needed";
    HybridTorrent hybrid;
    ASSERT_TRUE(hybrid.make());
    const quint16 port = freeLoopbackPort();
    const auto seeder = startSeeder(hybrid.torrentFile, hybrid.fx.dataDir, port);
    ASSERT_TRUE(seeder->waitForLine("SEEDING")) << seeder->output().toStdString();

    const QString v1Hex = QString::fromLatin1(hybrid.v1.toHex());
    const QString v2 = QStringLiteral("urn:btmh:1220") + QString::fromLatin1(hybrid.v2Hex);
    const struct
    {
        const char *what;
        QString magnet; // empty: joined by the truncated v2 hash
    } ways[] = {
        {"magnet, btih then btmh", QStringLiteral("magnet:?xt=urn:btih:%1&xt=%2&dn=Film").arg(v1Hex, v2)},
        {"magnet, btmh then btih", QStringLiteral("magnet:?xt=%2&dn=Film&xt=urn:btih:%1").arg(v1Hex, v2)},
        {"truncated v2 hash", QString()},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.what);
        QByteArray hash = QByteArray::fromHex(hybrid.v2Hex.left(40));
        if (!way.magnet.isEmpty()) {
            const std::optional<TorrentInfo> info = TorrentMetadata::parseMagnet(way.magnet);
            ASSERT_TRUE(info);
            hash = QByteArray::fromHex(info->infoHash.toLatin1());
            EXPECT_EQ(hash, hybrid.v1);
        }
        streamMovie(hybrid.fx, hash, port, true);
    }
}

TEST(LateSeeder, ReachedWhenItStartsTwoSecondsAfterTheSession)
{
    ASSERT_TRUE(haveLibtorrentPython()) << "python3-libtorrent is needed";
    InteropTorrent fx;
    const quint16 port = freeLoopbackPort();
    QTemporaryDir home;
    TorrentSession session(fx.torrent.infoHash, {}, QString(), home.filePath(QStringLiteral("s")), std::nullopt);
    session.start();
    // Nobody listens yet: the first attempt is refused.
    session.addPeers({{QStringLiteral("127.0.0.1"), port}});
    QThread::sleep(2);
    const auto seeder = startSeeder(fx.torrentFile, fx.dataDir, port);
    ASSERT_TRUE(seeder->waitForLine("SEEDING")) << seeder->output().toStdString();
    ASSERT_TRUE(waitUntil([&] { return session.snapshot().hasMetadata; }, 60000));
    session.select(0, {});
    ASSERT_TRUE(waitUntil([&] { return session.snapshot().complete; }, 60000));
    const FileSpan span = *session.fileRange(0);
    EXPECT_EQ(sha256(*session.read(span.offset, span.length)), sha256(fx.movie));
    session.stop(true);
}

} // namespace
