// Plays a 1080p clip in the real player screen for a while and reports how
// smoothly: frames mpv dropped, frames drawn, and the CPU and memory of the
// whole process meanwhile. Runs a real window with the OpenGL scene graph, so
// it needs a display:
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/playback_smoothness_bench
//       [--seconds N] [--fps N] [--window WxH] [--preset P] [--no-subtitles]
//       [--audio] [--clip FILE] [--mpv NAME=VALUE]...
//
// Prints one "name value" line per figure (see README).

#include "player_window.h"

#include "playback/playback_coordinator.h"
#include "playback/test_clips.h"
#include "playback/video_output.h"
#include "storage/library_store.h"
#include "support/wait_until.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickItem>
#include <QQuickStyle>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <iterator>

using namespace varmel;
using namespace varmel::bench;
using namespace varmel::test;

namespace {

constexpr int kDefaultSeconds = 30;
constexpr int kDefaultFps = 30;
constexpr int kKeyframeSeconds = 2;
// The clip outlasts the measurement by the start and the chrome's hiding.
constexpr int kClipMarginSeconds = 10;
constexpr int kStartWaitMs = 60000;
constexpr int kChromeWaitMs = 20000;
constexpr int kSubtitleCueSeconds = 2;
const QString kDefaultWindow = QStringLiteral("1920x1080");
const QString kClipSize = QStringLiteral("1920x1080");
// A preset with CABAC and B-frames, closer to a real film than the tests'.
const QString kDefaultPreset = QStringLiteral("veryfast");

// The program's window around its player screen: the Basic style, the
// theme's colours and nothing else, so the screen fills it.
const char *kWindowQml = R"(
import QtQuick
import QtQuick.Controls.Basic
import Varmel.Ui
import Varmel.Playback

ApplicationWindow {
    id: window
    required property PlaybackCoordinator coordinator
    required property size windowSize
    width: windowSize.width
    height: windowSize.height
    visible: true
    color: Theme.background

    PlayerScreen {
        anchors.fill: parent
        coordinator: window.coordinator
        player: window.coordinator.player
        subtitles: window.coordinator.subtitles
    }
}
)";

struct Usage {
    double cpuSeconds = 0;
    long peakRssKb = 0;
};

Usage usage()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const auto seconds = [](const timeval &t) { return t.tv_sec + t.tv_usec / 1e6; };
    return {seconds(u.ru_utime) + seconds(u.ru_stime), u.ru_maxrss};
}

// An mpv counter; -1 when this mpv does not have it.
qint64 mpvCount(VideoPlayerManager &player, const char *name)
{
    qint64 value = -1;
    if (mpv_get_property(player.handle(), name, MPV_FORMAT_INT64, &value) < 0)
        return -1;
    return value;
}

QString mpvText(VideoPlayerManager &player, const char *name)
{
    char *text = mpv_get_property_string(player.handle(), name);
    const QString value = text ? QString::fromUtf8(text) : QStringLiteral("unavailable");
    mpv_free(text);
    return value;
}

// The mpv counters the figures are made of, read at the start and the end.
struct Counters {
    static constexpr const char *kNames[] = {"frame-drop-count", "decoder-frame-drop-count",
                                             "vo-delayed-frame-count", "mistimed-frame-count",
                                             "estimated-frame-number"};
    qint64 values[std::size(kNames)] = {};

    static Counters read(VideoPlayerManager &player)
    {
        Counters c;
        for (size_t i = 0; i < std::size(kNames); ++i)
            c.values[i] = mpvCount(player, kNames[i]);
        return c;
    }
    // The change since `start` under the name with '_' for '-'.
    void printSince(const Counters &start) const
    {
        for (size_t i = 0; i < std::size(kNames); ++i) {
            const qint64 change = values[i] < 0 || start.values[i] < 0 ? -1 : values[i] - start.values[i];
            std::printf("%s %lld\n", QByteArray(kNames[i]).replace('-', '_').constData(), qlonglong(change));
        }
    }
};

// One cue every two seconds, so the overlay changes while the video plays.
QString writeSubtitles(const BenchHome &home, int seconds)
{
    const QString path = home.filePath(QStringLiteral("bench.srt"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    const auto stamp = [](int s) {
        return QStringLiteral("00:%1:%2,000").arg(s / 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
    };
    for (int i = 0; i * kSubtitleCueSeconds < seconds; ++i) {
        const int from = i * kSubtitleCueSeconds;
        file.write(QStringLiteral("%1\n%2 --> %3\nLine %1 of the benchmark's subtitles\n\n")
                       .arg(i + 1)
                       .arg(stamp(from), stamp(from + kSubtitleCueSeconds - 1))
                       .toUtf8());
    }
    return path;
}

HistoryEntry localEntry(const QString &path)
{
    HistoryEntry entry;
    entry.key = QStringLiteral("local|") + path;
    entry.itemID = QStringLiteral("local");
    entry.title = QStringLiteral("Smoothness benchmark");
    entry.source = path;
    entry.isLocal = true;
    return entry;
}

} // namespace

int main(int argc, char **argv)
{
    const BenchHome home;
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    const QStringList args = app.arguments();
    const int seconds = intOption(args, QStringLiteral("--seconds"), kDefaultSeconds);
    const int fps = intOption(args, QStringLiteral("--fps"), kDefaultFps);
    const QString windowText = optionText(args, QStringLiteral("--window"), kDefaultWindow);
    const QStringList windowParts = windowText.split(QLatin1Char('x'));
    const QSize windowSize = windowParts.size() == 2 ? QSize(windowParts[0].toInt(), windowParts[1].toInt()) : QSize();
    if (windowSize.isEmpty()) {
        std::printf("error --window takes WIDTHxHEIGHT, not %s\n", qPrintable(windowText));
        return 1;
    }
    const QString preset = optionText(args, QStringLiteral("--preset"), kDefaultPreset);

    // --clip plays a file of the user's (or one kept from an earlier run) instead.
    TestClips clips;
    const QString ownClip = optionText(args, QStringLiteral("--clip"));
    const QString clip = !ownClip.isEmpty()
                             ? QFileInfo(ownClip).absoluteFilePath()
                             : clips.path({QStringLiteral("fullhd-%1.mkv").arg(fps), double(seconds + kClipMarginSeconds), 1,
                                     fps * kKeyframeSeconds, false, QStringLiteral("testsrc2"), kClipSize, fps, preset});
    if (clip.isEmpty()) {
        std::printf("error ffmpeg could not make the clip\n");
        return 1;
    }

    LibraryStore library(home.filePath(QStringLiteral("history.json")));
    PlaybackCoordinator coordinator(&library, VideoPlayerManager::Output::Screen);
    VideoPlayerManager &player = *coordinator.player();
    muteUnlessAsked(player, args);
    // Experiments with mpv's own settings (video-sync, hwdec, ...).
    for (qsizetype at = args.indexOf(QStringLiteral("--mpv")); at >= 0 && at + 1 < args.size();
         at = args.indexOf(QStringLiteral("--mpv"), at + 1)) {
        const QString setting = args.at(at + 1);
        const qsizetype eq = setting.indexOf(QLatin1Char('='));
        if (eq <= 0 || mpv_set_property_string(player.handle(), setting.left(eq).toUtf8().constData(),
                                               setting.mid(eq + 1).toUtf8().constData()) < 0) {
            std::printf("error mpv does not take %s\n", qPrintable(setting));
            return 1;
        }
    }

    QQmlEngine engine;
    const std::unique_ptr<QQuickWindow> window = openPlayerWindow(
        engine, home, kWindowQml,
        {{QStringLiteral("coordinator"), QVariant::fromValue(&coordinator)},
         {QStringLiteral("windowSize"), windowSize}},
        player);
    if (!window)
        return 1;

    // Counted on the render thread, whichever it is.
    std::atomic<quint64> windowFrames = 0;
    std::atomic_bool renderOnGuiThread = false;
    QString glRenderer;
    QThread *guiThread = QThread::currentThread();
    QObject::connect(
        window.get(), &QQuickWindow::frameSwapped, window.get(),
        [&] {
            if (++windowFrames == 1) {
                renderOnGuiThread = QThread::currentThread() == guiThread;
                if (QOpenGLContext *gl = QOpenGLContext::currentContext())
                    glRenderer = QString::fromLatin1(
                        reinterpret_cast<const char *>(gl->functions()->glGetString(GL_RENDERER)));
            }
        },
        Qt::DirectConnection);

    coordinator.play(localEntry(clip));
    if (!waitUntil([&] { return player.isPlaying() && !player.isStartPending(); }, kStartWaitMs)) {
        std::printf("error the clip did not start (%s)\n", qPrintable(player.error()));
        return 1;
    }
    if (!args.contains(QStringLiteral("--no-subtitles"))) {
        const QString subtitles = writeSubtitles(home, seconds + kClipMarginSeconds);
        coordinator.subtitles()->addLocal(QUrl::fromLocalFile(subtitles));
    }
    // Measure the picture alone on screen, as it is once the chrome has gone.
    auto *chrome = window->findChild<QQuickItem *>(QStringLiteral("chrome"));
    if (!chrome || !waitUntil([&] { return !chrome->isVisible(); }, kChromeWaitMs)) {
        std::printf("error the chrome did not hide\n");
        return 1;
    }

    const Counters startCounters = Counters::read(player);
    const quint64 startDrawn = player.videoOutput()->framesDrawn();
    const quint64 startWindowFrames = windowFrames;
    const Usage startUsage = usage();
    QElapsedTimer clock;
    clock.start();
    // The program's own event loop, idle between events (waitUntil polls).
    QEventLoop measuring;
    QTimer::singleShot(seconds * 1000, Qt::PreciseTimer, &measuring, &QEventLoop::quit);
    measuring.exec();
    const double wallSeconds = clock.nsecsElapsed() / 1e9;
    const Usage endUsage = usage();
    const Counters endCounters = Counters::read(player);
    const quint64 drawn = player.videoOutput()->framesDrawn() - startDrawn;
    const quint64 swapped = windowFrames - startWindowFrames;
    const bool stillPlaying = player.isPlaying();

    std::printf("seconds %.1f\n", wallSeconds);
    std::printf("window %dx%d\n", windowSize.width(), windowSize.height());
    std::printf("clip_fps %d\n", fps);
    std::printf("gl_renderer %s\n", qPrintable(glRenderer));
    std::printf("render_thread %s\n", renderOnGuiThread ? "gui" : "own");
    std::printf("hwdec_current %s\n", qPrintable(mpvText(player, "hwdec-current")));
    std::printf("video_sync %s\n", qPrintable(mpvText(player, "video-sync")));
    endCounters.printSince(startCounters);
    std::printf("frames_expected %.0f\n", wallSeconds * fps);
    std::printf("frames_drawn %llu\n", qulonglong(drawn));
    std::printf("window_frames %llu\n", qulonglong(swapped));
    std::printf("cpu_percent_of_one_core %.1f\n", 100.0 * (endUsage.cpuSeconds - startUsage.cpuSeconds) / wallSeconds);
    std::printf("peak_rss_MB %.1f\n", endUsage.peakRssKb / 1024.0);
    if (!stillPlaying)
        std::printf("error playback stopped before the end (%s)\n", qPrintable(player.error()));

    player.stop();
    return stillPlaying ? 0 : 1;
}
