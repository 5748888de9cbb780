// The fallback to external players, with fake "mpv" and "vlc" scripts that
// record how they were started.

#include "flow_fixtures.h"
#include "support/required_tools.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace varmel;
using namespace varmel::test;

namespace {

// A script that writes its arguments to `<name>.args`, no_proxy to
// `<name>.env`, and the playlist it was given (the last argument, or the
// one after "--playlist=") with the modes of the file and its folder to
// `<name>.playlist`, then waits (a player that keeps running) or exits.
QString writePlayer(const QString &folder, const QString &name, bool stays, bool executable = true)
{
    QDir().mkpath(folder);
    const QString path = folder + "/" + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n"
            "printf '%s\\n' \"$no_proxy\" > \"$0.env\"\n"
            "for a in \"$@\"; do list=\"${a#--playlist=}\"; done\n"
            "{ stat -c %a \"$list\" \"$(dirname \"$list\")\"; cat \"$list\"; } > \"$0.playlist.part\"\n"
            "mv \"$0.playlist.part\" \"$0.playlist\"\n");
    if (stays)
        f.write("exec sleep 60\n");
    f.close();
    QFile::Permissions perms = QFile::ReadOwner | QFile::WriteOwner;
    if (executable)
        perms |= QFile::ExeOwner;
    QFile::setPermissions(path, perms);
    return path;
}

QStringList lines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

struct FallbackRig : FlowRig
{
    QString bin = dir.filePath("bin");
    const QUrl url = heldAddress("/" + hash40() + "/0/movie.mkv");

    FallbackRig()
    {
        QDir().mkpath(bin);
        auto session = sessionWith(filmFiles());
        session->snap.streamReady = true;
        backend->urlAnswer = std::optional<QUrl>(url);
        coordinator.playFromSearchResult(magnetResult());
        flushEvents();
    }
    void search(QStringList mpvLocations = {}) { coordinator.setExternalPlayers({QStringList{bin}, mpvLocations}); }
};

} // namespace

TEST(ExternalPlayer, MpvOnThePathGetsTheFlagsAndTheStream)
{
    FallbackRig rig;
    // The built-in player fails while it opens the stream.
    ASSERT_EQ(rig.stage(), StreamStage::buffering);
    ASSERT_EQ(rig.coordinator.player()->currentURL(), rig.url);
    const QString mpv = writePlayer(rig.bin, "mpv", true);
    rig.search();
    rig.coordinator.playerFailed("undecodable");
    ASSERT_TRUE(rig.coordinator.externalProcess());
    QProcess *process = rig.coordinator.externalProcess();
    EXPECT_EQ(process->program(), mpv);
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(mpv + ".playlist") && lines(mpv + ".env").size() == 1; }));
    // The stream's address, token and all, is in no argument: only in a
    // playlist its owner alone can read.
    const QStringList args = lines(mpv + ".args");
    ASSERT_EQ(args.size(), 2);
    EXPECT_EQ(args[0], "--force-window=yes");
    ASSERT_TRUE(args[1].startsWith("--playlist=/"));
    const QString playlist = args[1].mid(QString("--playlist=").size());
    EXPECT_FALSE(args.join(' ').contains(rig.url.path().section('/', 1, 1)));
    EXPECT_EQ(lines(mpv + ".playlist"), (QStringList{"600", "700", "#EXTM3U", rig.url.toString()}));
    EXPECT_TRUE(QFileInfo::exists(playlist));
    const QStringList noProxy = lines(mpv + ".env").value(0).split(',');
    EXPECT_TRUE(noProxy.contains("127.0.0.1"));
    EXPECT_TRUE(noProxy.contains("localhost"));
    EXPECT_EQ(rig.coordinator.stream()->notice,
              QString("Playing in mpv (the built-in player couldn't decode this video)."));
    EXPECT_FALSE(rig.coordinator.player()->hasItem());
    EXPECT_TRUE(rig.coordinator.player()->error().isEmpty());
    flushEvents();
    EXPECT_EQ(rig.stage(), StreamStage::playing);
    EXPECT_EQ(rig.coordinator.rowState(hash40()), RowState::makePlaying());
    EXPECT_EQ(rig.coordinator.nowPlaying()->key, hash40() + "|Film/movie.mkv");

    // The monitor's next tick replaces the notice.
    rig.clock->advance(1);
    EXPECT_FALSE(rig.coordinator.stream()->notice);

    // Ending the stream ends the player.
    QPointer<QProcess> watched(process);
    rig.coordinator.endStream();
    EXPECT_FALSE(rig.coordinator.externalProcess());
    EXPECT_TRUE(waitUntil([&] { return !watched || watched->state() == QProcess::NotRunning; }));
    // The player ended: its playlist and folder went with it.
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(QFileInfo(playlist).path()); }));
}

TEST(ExternalPlayer, FixedLocationsInOrderSkippingNonExecutables)
{
    FallbackRig rig;
    const QString first = writePlayer(rig.dir.filePath("one"), "mpv", true, false);
    const QString third = writePlayer(rig.dir.filePath("three"), "mpv", true);
    rig.search({first, rig.dir.filePath("none/mpv"), third});
    rig.coordinator.playerFailed("undecodable");
    ASSERT_TRUE(rig.coordinator.externalProcess());
    EXPECT_EQ(rig.coordinator.externalProcess()->program(), third);
    rig.coordinator.endStream();
}

TEST(ExternalPlayer, FixedLocationsAreTheLocalAndTheDistributionFolders)
{
    EXPECT_EQ(ExternalPlayerSearch{}.mpvLocations, (QStringList{"/usr/local/bin/mpv", "/usr/bin/mpv"}));
    // Off the search folders, the distribution's mpv (installed by the setup) is still found.
    ExternalPlayerSearch search;
    search.pathDirs = QStringList{"/nonexistent-folder"};
    const auto found = ExternalPlayer::findMpv(search);
    ASSERT_TRUE(found);
    EXPECT_TRUE(QFileInfo(*found).isExecutable());
}

TEST(ExternalPlayer, VlcWhenThereIsNoMpvAndItOutlivesTheStream)
{
    FallbackRig rig;
    const QString vlc = writePlayer(rig.bin, "vlc", false);
    rig.search();
    rig.coordinator.playerFailed("undecodable");
    EXPECT_FALSE(rig.coordinator.externalProcess());
    EXPECT_EQ(rig.coordinator.stream()->notice,
              QString("Playing in VLC (the built-in player couldn't decode this video)."));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(vlc + ".playlist"); }));
    const QStringList args = lines(vlc + ".args");
    ASSERT_EQ(args.size(), 1);
    EXPECT_TRUE(args[0].endsWith("/stream.m3u"));
    EXPECT_EQ(lines(vlc + ".playlist"), (QStringList{"600", "700", "#EXTM3U", rig.url.toString()}));
    EXPECT_FALSE(rig.coordinator.player()->hasItem());
    // This VLC ended at once: the launcher removed the playlist's folder.
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(QFileInfo(args[0]).path()); }));
}

TEST(ExternalPlayer, NeitherPlayerFailsTheStreamOnce)
{
    // While the player opens the stream the failure unloads it; once the
    // stream played, the player is left as it was.
    for (const bool played : {false, true}) {
        SCOPED_TRACE(played);
        FallbackRig rig;
        rig.search();
        if (played)
            rig.playerShowsPicture();
        const QUrl loaded = rig.coordinator.player()->currentURL();
        rig.coordinator.playerFailed("undecodable");
        ASSERT_TRUE(rig.failure());
        EXPECT_EQ(*rig.failure(), StreamFailure::unsupported());
        EXPECT_TRUE(rig.failure()->message().endsWith("Install mpv (sudo apt install mpv) to play it."));
        EXPECT_EQ(rig.coordinator.rowState(hash40()), RowState::makeFailed(StreamFailure::unsupported().message()));
        EXPECT_EQ(rig.coordinator.player()->currentURL(), played ? loaded : QUrl());

        // The flow is over: nothing writes the stream any more, and a second
        // call finds the failure and does nothing.
        const StreamState failed = *rig.coordinator.stream();
        writePlayer(rig.bin, "mpv", true);
        rig.coordinator.playerFailed("again");
        EXPECT_FALSE(rig.coordinator.externalProcess());
        rig.clock->advance(3);
        EXPECT_EQ(*rig.coordinator.stream(), failed);
        EXPECT_EQ(rig.clock->sleeping(), 0);
    }
}

TEST(ExternalPlayer, PlayerThatCannotStartIsNotReportedAsPlaying)
{
    FallbackRig rig;
    // Executable, but its interpreter does not exist: the start fails.
    const QString broken = rig.bin + "/mpv";
    QFile f(broken);
    f.open(QIODevice::WriteOnly);
    f.write("#!/nonexistent/interpreter\n");
    f.close();
    QFile::setPermissions(broken, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    rig.search();
    rig.coordinator.playerFailed("undecodable");
    EXPECT_FALSE(rig.coordinator.externalProcess());
    ASSERT_TRUE(rig.failure());
    EXPECT_EQ(*rig.failure(), StreamFailure::unsupported());
}

TEST(ExternalPlayer, CatalogueFailuresStayWithThePlayer)
{
    FlowRig rig;
    rig.coordinator.setExternalPlayers({QStringList{rig.dir.path()}, {}});
    rig.coordinator.playerFailed("cannot decode");
    EXPECT_FALSE(rig.coordinator.stream());
    EXPECT_TRUE(rig.coordinator.rowStates().isEmpty());
}

TEST(ExternalPlayer, NoProxyGetsTheLoopbackNames)
{
    EXPECT_EQ(ExternalPlayer::withLoopbackNoProxy(""), "127.0.0.1,localhost");
    EXPECT_EQ(ExternalPlayer::withLoopbackNoProxy("example.org, localhost"), "example.org,localhost,127.0.0.1");
    EXPECT_EQ(ExternalPlayer::mpvArguments("/tmp/x/stream.m3u"),
              (QStringList{"--force-window=yes", "--playlist=/tmp/x/stream.m3u"}));
}

TEST(ExternalPlayer, PlaylistIsTheOwnersAloneAndHoldsTheEncodedAddress)
{
    const QUrl stream("http://127.0.0.1:5/secret-token/a b");
    std::optional<ExternalPlayer::PrivatePlaylist> playlist = ExternalPlayer::writePlaylist(stream);
    ASSERT_TRUE(playlist);
    const QString folder = playlist->folder->path();
    EXPECT_EQ(QFileInfo(playlist->path).fileName(), "stream.m3u");
    EXPECT_EQ(QFileInfo(playlist->path).permissions() & 0x7077, QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(QFileInfo(folder).permissions() & 0x7077, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(lines(playlist->path), (QStringList{"#EXTM3U", "http://127.0.0.1:5/secret-token/a%20b"}));
    playlist.reset();
    EXPECT_FALSE(QFileInfo::exists(folder));
}

// The real mpv reads the stream's address from the playlist.
TEST(ExternalPlayer, RealMpvOpensTheStreamFromThePlaylist)
{
    VARMEL_NEED_TOOLS("mpv");
    TestHttpServer server(TestHttpServer::OwnThread);
    server.setRoute("/token/0/movie.mkv", TestHttpServer::bytesReply("not a film", "video/x-matroska"));
    const std::optional<ExternalPlayer::PrivatePlaylist> playlist =
        ExternalPlayer::writePlaylist(server.url("/token/0/movie.mkv"));
    ASSERT_TRUE(playlist);
    QProcess mpv;
    mpv.setProgram(QStandardPaths::findExecutable("mpv"));
    mpv.setArguments(QStringList{"--no-config", "--vo=null", "--ao=null", "--really-quiet"}
                     + ExternalPlayer::mpvArguments(playlist->path));
    mpv.setProcessEnvironment(ExternalPlayer::environment());
    mpv.start();
    ASSERT_TRUE(mpv.waitForStarted(10'000));
    ASSERT_TRUE(mpv.waitForFinished(60'000));
    EXPECT_GE(server.requestCount("/token/0/movie.mkv"), 1);
}
