// PlayerSurface in a real QML window (OpenGL scene graph, under Xvfb) showing
// an ffmpeg colour-bar clip: the grabbed window must hold the bars, upright
// and in their places, for each way of fitting the picture, also after the
// surface moves to another parent.

#include "playback/player_layout.h"
#include "playback/player_surface.h"
#include "playback/clip_test.h"
#include "playback/video_output.h"
#include "playback/video_player_manager.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <mpv/client.h>

#include <cstdlib>
#include <memory>

using namespace varmel;
using namespace varmel::test;

namespace {

// The clip's size; the window is twice as wide, so fitting shows.
constexpr int kClipW = 320;
constexpr int kClipH = 240;
// ffmpeg's SMPTE bars, left to right: 75 % grey, yellow, cyan, green,
// magenta, red, blue.
const QColor kBars[] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                        {191, 0, 191},   {191, 0, 0},   {0, 0, 191}};
constexpr int kColourTolerance = 48;  // YUV 4:2:0 round trip and scaling

bool near(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) <= kColourTolerance && std::abs(a.green() - b.green()) <= kColourTolerance &&
           std::abs(a.blue() - b.blue()) <= kColourTolerance;
}

QString describe(QColor c)
{
    return QStringLiteral("(%1,%2,%3)").arg(c.red()).arg(c.green()).arg(c.blue());
}

const char *kWindowQml = R"(
import QtQuick
import Varmel.Playback

Window {
    id: window
    required property VideoPlayerManager player
    property alias surface: surface
    property alias otherHost: otherHost
    width: 640
    height: 240
    visible: true
    color: "black"

    Item {
        id: host
        anchors.fill: parent
        PlayerSurface {
            id: surface
            anchors.fill: parent
            player: window.player
        }
    }
    Item {
        id: otherHost
        anchors.fill: parent
    }
    // A docked view of the same player that is not shown.
    Item {
        visible: false
        width: 128
        height: 72
        PlayerSurface {
            objectName: "hiddenSurface"
            anchors.fill: parent
        }
    }
}
)";

// The bars of a clip drawn over the rectangle (x, w) of the window's width.
bool barsAt(const QImage &image, double x0, double width, QString *why = nullptr)
{
    const int y = image.height() / 4;  // inside the bars, which fill the top two thirds
    for (int i = 0; i < 7; ++i) {
        const int x = int(x0 + (2 * i + 1) * width / 14);
        const QColor c = image.pixelColor(x, y);
        if (!near(c, kBars[i])) {
            if (why)
                *why = QStringLiteral("bar %1 at x=%2 is %3").arg(i).arg(x).arg(describe(c));
            return false;
        }
    }
    return true;
}

class PlayerSurfaceTest : public ClipTest {
protected:

    void SetUp() override
    {
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine);
        component.setData(kWindowQml, QUrl::fromLocalFile(QDir::tempPath() + QStringLiteral("/PlayerSurfaceTest.qml")));
        ASSERT_TRUE(component.isReady()) << component.status() << component.errorString().toStdString();
        window.reset(qobject_cast<QQuickWindow *>(
            component.createWithInitialProperties({{QStringLiteral("player"), QVariant::fromValue(&player)}})));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        surface = window->property("surface").value<PlayerSurface *>();
        ASSERT_TRUE(surface);
        // As in the program: mpv starts once the window is up, and the
        // render context exists before anything is loaded.
        player.startInBackground();
        ASSERT_TRUE(waitUntil([&] { return player.isVideoReady(); }));
    }

    void TearDown() override
    {
        // The window (and the render context with it) goes before the player.
        window.reset();
    }

    void playBars()
    {
        const QString bars = s_clips->path({QStringLiteral("bars.mkv"), 30, 0, 25, false, QStringLiteral("smptebars")});
        ASSERT_FALSE(bars.isEmpty());
        player.load(QUrl::fromLocalFile(bars), 2.0);
        ASSERT_TRUE(waitUntil([&] { return player.isPlaying() && !player.isStartPending(); }));
    }

    // Waits until the grabbed window shows what `check` wants; returns the
    // last grab for the failure message.
    template <typename Check>
    QImage waitForPicture(Check check)
    {
        QImage image;
        waitUntil([&] {
            image = window->grabWindow().convertToFormat(QImage::Format_RGB32);
            return check(image);
        });
        return image;
    }

    VideoPlayerManager player{nullptr, VideoPlayerManager::Output::Screen};
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    PlayerSurface *surface = nullptr;
};

} // namespace

TEST_F(PlayerSurfaceTest, FitShowsTheBarsUprightWithBlackSides)
{
    playBars();
    QString why;
    // 4:3 in a 640x240 window: the picture is 320 wide, centred.
    const QImage image = waitForPicture([&](const QImage &img) { return barsAt(img, 160, kClipW, &why); });
    ASSERT_TRUE(barsAt(image, 160, kClipW, &why)) << why.toStdString();
    EXPECT_TRUE(near(image.pixelColor(40, 120), Qt::black)) << describe(image.pixelColor(40, 120)).toStdString();
    EXPECT_TRUE(near(image.pixelColor(600, 120), Qt::black));
    // Upright: the white block of the bottom row sits at the bottom left.
    EXPECT_TRUE(near(image.pixelColor(160 + 87, kClipH - 20), QColor(255, 255, 255)))
        << describe(image.pixelColor(160 + 87, kClipH - 20)).toStdString();
}

TEST_F(PlayerSurfaceTest, StretchFillsTheWidth)
{
    surface->setGravity(VideoPlayerManager::VideoGravity::Resize);
    playBars();
    QString why;
    const QImage image = waitForPicture([&](const QImage &img) { return barsAt(img, 0, 640, &why); });
    EXPECT_TRUE(barsAt(image, 0, 640, &why)) << why.toStdString();
}

TEST_F(PlayerSurfaceTest, FillCropsTopAndBottom)
{
    surface->setGravity(VideoPlayerManager::VideoGravity::ResizeAspectFill);
    playBars();
    // Scaled to 640x480 and centred: rows 120..359 of the picture show, so
    // the window's top row is the picture's middle of the bars (y 60 of 240)
    // and no side is black.
    const QImage image = waitForPicture([&](const QImage &img) {
        return near(img.pixelColor(20, 10), kBars[0]) && near(img.pixelColor(620, 10), kBars[6]);
    });
    EXPECT_TRUE(near(image.pixelColor(20, 10), kBars[0])) << describe(image.pixelColor(20, 10)).toStdString();
    EXPECT_TRUE(near(image.pixelColor(620, 10), kBars[6])) << describe(image.pixelColor(620, 10)).toStdString();
}

TEST_F(PlayerSurfaceTest, GravityChangesWhilePlaying)
{
    playBars();
    waitForPicture([&](const QImage &img) { return barsAt(img, 160, kClipW); });
    surface->setGravity(VideoPlayerManager::VideoGravity::Resize);
    QString why;
    const QImage image = waitForPicture([&](const QImage &img) { return barsAt(img, 0, 640, &why); });
    EXPECT_TRUE(barsAt(image, 0, 640, &why)) << why.toStdString();
}

TEST(PlayerSurfaceLateTest, AFileLoadedBeforeTheWindowGetsItsPicture)
{
    TestClips clips;
    const QString bars = clips.path({QStringLiteral("bars.mkv"), 30, 0, 25, false, QStringLiteral("smptebars")});
    ASSERT_FALSE(bars.isEmpty());
    VideoPlayerManager player{nullptr, VideoPlayerManager::Output::Screen};
    player.load(QUrl::fromLocalFile(bars), 2.0);
    ASSERT_TRUE(waitUntil([&] { return player.isPlaying() && !player.isStartPending(); }));

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine);
    component.setData(kWindowQml, QUrl::fromLocalFile(QDir::tempPath() + QStringLiteral("/PlayerSurfaceTest.qml")));
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(
        component.createWithInitialProperties({{QStringLiteral("player"), QVariant::fromValue(&player)}})));
    ASSERT_TRUE(window);
    ASSERT_TRUE(waitUntil([&] { return player.isVideoReady(); }));
    QImage image;
    QString why;
    waitUntil([&] {
        image = window->grabWindow().convertToFormat(QImage::Format_RGB32);
        return barsAt(image, 160, kClipW, &why);
    });
    EXPECT_TRUE(barsAt(image, 160, kClipW, &why)) << why.toStdString();
    EXPECT_TRUE(player.error().isEmpty()) << player.error().toStdString();
    window.reset();
}

TEST(PlayerWindowTest, TheContextExistsBeforeAnySurface)
{
    // mpv started before the window shows, or after its first frame (the
    // window then at rest, drawing nothing more on its own).
    for (const bool startFirst : {true, false}) {
        SCOPED_TRACE(startFirst ? "started first" : "started after the first frame");
        VideoPlayerManager player{nullptr, VideoPlayerManager::Output::Screen};
        EXPECT_FALSE(player.isMpvStarted());
        if (startFirst) {
            ASSERT_TRUE(player.start());
        }
        QQuickWindow window;
        window.resize(200, 100);
        bool swapped = false;
        QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] { swapped = true; }, Qt::QueuedConnection);
        player.attachWindow(&window);
        EXPECT_FALSE(player.isVideoReady());
        window.show();
        if (!startFirst) {
            ASSERT_TRUE(waitUntil([&] { return swapped; }));
            EXPECT_FALSE(player.isVideoReady());
            player.startInBackground();
        }
        EXPECT_TRUE(waitUntil([&] { return player.isVideoReady(); }));
        EXPECT_TRUE(player.isMpvStarted());
    }
}

TEST_F(PlayerSurfaceTest, KeepsDrawingAfterMovingToAnotherParent)
{
    playBars();
    QString why;
    waitForPicture([&](const QImage &img) { return barsAt(img, 160, kClipW); });
    const VideoOutput *output = player.videoOutput();

    surface->setParentItem(window->property("otherHost").value<QQuickItem *>());
    player.seek(10.0);
    const QImage image = waitForPicture([&](const QImage &img) { return barsAt(img, 160, kClipW, &why); });
    EXPECT_TRUE(barsAt(image, 160, kClipW, &why)) << why.toStdString();
    EXPECT_EQ(player.videoOutput(), output);
    EXPECT_TRUE(player.isVideoReady());
}

TEST_F(PlayerSurfaceTest, AHiddenSurfaceLeavesEveryFrameToTheShownOne)
{
    auto *hidden = window->findChild<PlayerSurface *>(QStringLiteral("hiddenSurface"));
    ASSERT_TRUE(hidden);
    hidden->setPlayer(&player);
    // mpv's picture size is that of the target it last drew into.
    QList<qint64> targetWidths;
    QObject::connect(player.videoOutput(), &VideoOutput::frameRendered, window.get(), [&] {
        qint64 width = 0;
        mpv_get_property(player.handle(), "osd-width", MPV_FORMAT_INT64, &width);
        targetWidths.append(width);
    });
    playBars();
    QString why;
    const QImage image = waitForPicture([&](const QImage &img) { return barsAt(img, 160, kClipW, &why); });
    EXPECT_TRUE(barsAt(image, 160, kClipW, &why)) << why.toStdString();
    ASSERT_TRUE(waitUntil([&] { return targetWidths.size() >= 10; }));
    for (const qint64 width : std::as_const(targetWidths))
        EXPECT_EQ(width, window->width());
}

int main(int argc, char **argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/varmel-test-XXXXXX"));
    if (!home.isValid())
        return 2;
    ::setenv("HOME", home.path().toUtf8().constData(), 1);
    ::setenv("XDG_RUNTIME_DIR", home.path().toUtf8().constData(), 1);
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// Where the player screen places what it draws over the picture (the
// activity badge keeps to one side of its edges): the picture's box, worked
// out from mpv's picture size, is where mpv draws it, in a wide and in a tall
// window, for a turned picture too.
TEST_F(PlayerSurfaceTest, PictureRectIsWhereThePictureIsDrawn)
{
    // One colour, lit up to every edge.
    const ClipSpec plain{.name = QStringLiteral("plain-blue.mkv"), .seconds = 30, .audioTracks = 0,
                         .pattern = QStringLiteral("color=c=0x3cb4ff")};
    ClipSpec turned = plain;
    turned.name = QStringLiteral("turned-blue.mp4");
    turned.rotation = 90;
    struct Case {
        const char *name;
        QSize window;
        ClipSpec clip;
    } cases[] = {
        {"bars beside", {640, 240}, plain},
        {"bars above and below", {320, 400}, plain},
        {"turned, bars beside", {640, 240}, turned},
    };
    // Lit: a channel above the black of the bars around the picture.
    const auto lit = [](QColor c) { return std::max({c.red(), c.green(), c.blue()}) > kColourTolerance; };
    constexpr int kSamples = 5;
    constexpr int kInside = 3;  // pixels inside an edge, clear of its scaled blur
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        window->resize(c.window);
        player.load(QUrl::fromLocalFile(clip(c.clip)), 2.0);
        ASSERT_TRUE(waitUntil([&] { return player.isPlaying() && !player.isStartPending(); }));
        ASSERT_TRUE(waitUntil([&] { return !player.pictureSize().isEmpty(); }));
        QRectF box;
        QString why;
        // Each edge: just inside, the picture along it; just outside, where
        // the window goes on, black all along.
        const auto drawnInBox = [&](const QImage &image) {
            box = PlayerLayout::pictureRect(QSizeF(window->size()), player.pictureSize(), surface->gravity());
            if (box.isEmpty() || image.size() != window->size()) {
                why = QStringLiteral("no box yet");
                return false;
            }
            const QRect inner = box.toRect().adjusted(kInside, kInside, -kInside, -kInside);
            const QRect outer = box.toRect().adjusted(-kInside, -kInside, kInside, kInside);
            for (int i = 0; i < kSamples; ++i) {
                const double along = (i + 0.5) / kSamples;
                const int x = inner.left() + int(along * inner.width());
                const int y = inner.top() + int(along * inner.height());
                const QPoint inside[] = {{inner.left(), y}, {inner.right(), y}, {x, inner.top()}, {x, inner.bottom()}};
                const QPoint outside[] = {{outer.left(), y}, {outer.right(), y}, {x, outer.top()}, {x, outer.bottom()}};
                for (const QPoint &p : inside) {
                    if (!lit(image.pixelColor(p))) {
                        why = QStringLiteral("no picture at (%1, %2)").arg(p.x()).arg(p.y());
                        return false;
                    }
                }
                for (const QPoint &p : outside) {
                    if (image.rect().contains(p) && lit(image.pixelColor(p))) {
                        why = QStringLiteral("picture at (%1, %2), %3").arg(p.x()).arg(p.y()).arg(describe(image.pixelColor(p)));
                        return false;
                    }
                }
            }
            return true;
        };
        const QImage image = waitForPicture(drawnInBox);
        EXPECT_TRUE(drawnInBox(image)) << why.toStdString() << " for the box (" << box.x() << ", " << box.y()
                                       << ", " << box.width() << "x" << box.height() << ")";
    }
}
