#pragma once

// What the player benchmarks share: a home folder of the run's own, their
// command-line options, the sound switched off, and a real OpenGL window
// built from QML around the player.

#include "playback/video_player_manager.h"
#include "support/wait_until.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

#include <mpv/client.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <memory>

namespace varmel::bench {

inline constexpr int kWindowWaitMs = 20000;

// A temporary HOME and XDG_RUNTIME_DIR, so the user's settings, caches and
// sound server are never touched. Made before the application object.
class BenchHome {
public:
    BenchHome() : m_dir(QDir::tempPath() + QStringLiteral("/varmel-bench-XXXXXX"))
    {
        ::setenv("HOME", m_dir.path().toUtf8().constData(), 1);
        ::setenv("XDG_RUNTIME_DIR", m_dir.path().toUtf8().constData(), 1);
    }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

// The text after `name` on the command line, or `fallback`.
inline QString optionText(const QStringList &args, const QString &name, const QString &fallback = {})
{
    const qsizetype at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : fallback;
}

// The number after `name`, at least `minimum`; `fallback` when it is missing.
inline int intOption(const QStringList &args, const QString &name, int fallback, int minimum = 1)
{
    const QString text = optionText(args, name);
    return text.isEmpty() ? fallback : std::max(minimum, text.toInt());
}

// The figures are about the picture, not about the search for a sound device
// (see README): the sound goes to mpv's null output unless --audio is given.
inline void muteUnlessAsked(VideoPlayerManager &player, const QStringList &args)
{
    // mpv is started here, not timed with the first load.
    player.start();
    if (!args.contains(QStringLiteral("--audio")))
        mpv_set_property_string(player.handle(), "ao", "null");
}

// Builds the window `qml` describes with `properties` and waits for the
// player's render context; prints an error and returns null when either fails.
// It must be the run's first window: the player draws through OpenGL, and the
// scene graph takes its graphics API before any window exists.
inline std::unique_ptr<QQuickWindow> openPlayerWindow(QQmlEngine &engine, const BenchHome &home, const char *qml,
                                                      const QVariantMap &properties, VideoPlayerManager &player)
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine);
    component.setData(qml, QUrl::fromLocalFile(home.filePath(QStringLiteral("Bench.qml"))));
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(component.createWithInitialProperties(properties)));
    if (!window || !test::waitUntil([&] { return player.isVideoReady(); }, kWindowWaitMs)) {
        std::printf("error no OpenGL window (%s)\n", qPrintable(component.errorString()));
        return nullptr;
    }
    return window;
}

} // namespace varmel::bench
