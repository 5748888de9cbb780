// Times the video player from a request to the picture on screen: load to
// the first drawn frame (a local file, and the same file over HTTP on
// 127.0.0.1) and an exact seek of a paused player to the next drawn frame.
// Runs a real window with the OpenGL scene graph, so it needs a display:
//
//   xvfb-run -a -s "-screen 0 1280x800x24" build/bench/player_bench [--runs N] [--audio]
//
// Without --audio the sound goes to mpv's null output.
//
// Prints one "name value" line per figure (milliseconds: median and 90th
// percentile over the runs).

#include "player_window.h"

#include "playback/test_clips.h"
#include "playback/video_output.h"
#include "playback/video_player_manager.h"
#include "support/test_http_server.h"
#include "support/wait_until.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>

using namespace varmel;
using namespace varmel::bench;
using namespace varmel::test;

namespace {

constexpr int kDefaultRuns = 20;
constexpr int kWaitMs = 20000;
constexpr int kSettleMs = 150;  // lets a stopped player go quiet between runs

const char *kWindowQml = R"(
import QtQuick
import Varmel.Playback

Window {
    id: window
    required property VideoPlayerManager player
    width: 1280
    height: 720
    visible: true
    color: "black"
    PlayerSurface {
        anchors.fill: parent
        player: window.player
    }
}
)";

struct Figures {
    QList<double> ms;
    double percentile(double p) const
    {
        if (ms.isEmpty())
            return -1;
        QList<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min<qsizetype>(sorted.size() - 1, qsizetype(p * (sorted.size() - 1) + 0.5))];
    }
    void print(const char *name) const
    {
        std::printf("%s_median_ms %.1f\n%s_p90_ms %.1f\n", name, percentile(0.5), name, percentile(0.9));
    }
};

void settle()
{
    QElapsedTimer t;
    t.start();
    waitUntil([&] { return t.elapsed() >= kSettleMs; }, kSettleMs * 4);
}

// Runs `start` and returns the milliseconds to the next new frame drawn, or
// -1 when none came.
template <typename Start>
double timeToFrame(VideoPlayerManager &player, Start start)
{
    bool drawn = false;
    const auto connection =
        QObject::connect(player.videoOutput(), &VideoOutput::frameRendered, [&] { drawn = true; });
    QElapsedTimer timer;
    timer.start();
    start();
    const bool ok = waitUntil([&] { return drawn; }, kWaitMs);
    const double ms = timer.nsecsElapsed() / 1e6;
    QObject::disconnect(connection);
    return ok ? ms : -1;
}

Figures loads(VideoPlayerManager &player, const QUrl &url, int runs)
{
    Figures f;
    for (int i = 0; i < runs; ++i) {
        player.stop();
        settle();
        const double ms = timeToFrame(player, [&] { player.load(url, 0); });
        if (ms < 0) {
            std::printf("error no frame after loading %s\n", qPrintable(url.toString()));
            break;
        }
        f.ms.append(ms);
    }
    return f;
}

Figures seeks(VideoPlayerManager &player, const QUrl &url, double seconds, int runs)
{
    Figures f;
    player.load(url, 0);
    if (!waitUntil([&] { return player.isPlaying() && !player.isStartPending(); }, kWaitMs))
        return f;
    player.toggle();
    waitUntil([&] { return !player.isPlaying(); }, kWaitMs);
    settle();
    QRandomGenerator random(42);  // the same targets on every run of the bench
    for (int i = 0; i < runs; ++i) {
        const double target = random.bounded(seconds - 2.0) + 1.0;
        const double ms = timeToFrame(player, [&] { player.seek(target); });
        if (ms < 0) {
            std::printf("error no frame after seeking to %.2f\n", target);
            break;
        }
        f.ms.append(ms);
        settle();
    }
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    const BenchHome home;
    QGuiApplication app(argc, argv);

    const QStringList args = app.arguments();
    const int runs = intOption(args, QStringLiteral("--runs"), kDefaultRuns);

    TestClips clips;
    // A 720p film-like clip with a keyframe every second, and a keyframe-dense
    // one (every 5th frame) for seeking.
    const double seconds = 60;
    const QString hd = QStringLiteral("1280x720");
    const QString pattern = QStringLiteral("testsrc2");
    const QString film = clips.path({QStringLiteral("film.mkv"), seconds, 1, 25, false, pattern, hd});
    const QString dense = clips.path({QStringLiteral("dense.mkv"), seconds, 1, 5, false, pattern, hd});
    if (film.isEmpty() || dense.isEmpty()) {
        std::printf("error ffmpeg could not make the clips\n");
        return 1;
    }

    TestHttpServer server(TestHttpServer::OwnThread);
    server.setRoute(QStringLiteral("/film.mkv"), TestHttpServer::fileReply(film, "video/x-matroska"));

    VideoPlayerManager player(nullptr, VideoPlayerManager::Output::Screen);
    muteUnlessAsked(player, args);
    {
        QQmlEngine engine;
        const std::unique_ptr<QQuickWindow> window =
            openPlayerWindow(engine, home, kWindowQml, {{QStringLiteral("player"), QVariant::fromValue(&player)}}, player);
        if (!window)
            return 1;
        std::printf("runs %d\n", runs);
        loads(player, QUrl::fromLocalFile(film), runs).print("first_frame_local");
        loads(player, server.url(QStringLiteral("/film.mkv")), runs).print("first_frame_http");
        player.stop();
        settle();
        seeks(player, QUrl::fromLocalFile(dense), seconds, runs).print("seek_to_frame_dense");
        player.stop();
        settle();
        seeks(player, QUrl::fromLocalFile(film), seconds, runs).print("seek_to_frame_1s_gop");
        player.stop();
    }
    return 0;
}
