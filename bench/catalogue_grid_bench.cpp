// Scrolling a catalogue grid of 1,000 items in a real window (run under
// xvfb-run, see README): the poster grid and the list of rows, against a
// bare ListView of plain text rows in the same run. Each frame moves the
// view by a fixed step; the figures are the intervals between frames.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/catalogue_grid_bench [ROUNDS] [FRAMES]

#include "bench_support.h"
#include "screens/search/search_controller.h"
#include "storage/net.h"
#include "storage/settings_store.h"
#include "support/test_http_server.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSurfaceFormat>

#include <algorithm>
#include <cstdio>
#include <vector>

using varmel::test::TestHttpServer;

namespace {

// The stub's search answer holds this many items, and main waits until the results model has them
// all before any window is shown.
constexpr int kItems = 1000;
// Points added to or taken from contentY on each frame; the view reverses at either end.
constexpr int kStepPoints = 90;
// Frames scrolled before timing starts in each call to scroll; their intervals are thrown away.
constexpr int kWarmFrames = 60;

// Builds the JSON the stub returns: a response.docs array of kItems films, their years cycling
// through 1920 to 1999 (item 85 gets 1925 from 1920 + 85 % 80).
QByteArray catalogueAnswer()
{
    QJsonArray docs;
    for (int i = 0; i < kItems; ++i) {
        docs.append(QJsonObject{{"identifier", QStringLiteral("item%1").arg(i)},
                                {"title", QStringLiteral("A public-domain film number %1 with a longer title").arg(i)},
                                {"year", QString::number(1920 + i % 80)},
                                {"creator", "Studio"},
                                {"description", "A film from the public domain collection."}});
    }
    return QJsonDocument(QJsonObject{{"response", QJsonObject{{"docs", docs}}}}).toJson(QJsonDocument::Compact);
}

// A 180 by 260 PNG of one solid colour taken from the seed; seed 1 gives RGB (97, 93, 109), and
// the same seed always gives the same picture.
QByteArray posterPng(int seed)
{
    QImage image(180, 260, QImage::Format_RGB32);
    image.fill(QColor(60 + seed * 37 % 120, 40 + seed * 53 % 100, 80 + seed * 29 % 120));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// `view` is the Flickable that scroll moves: the grid's own view, or the plain ListView in
// reference mode. The ListView has a model only in that mode, so it makes no rows while the grid
// is measured.
const char *const kScene = R"(
import QtQuick
import QtQuick.Controls.Basic
import Varmel.Ui
import Varmel.Screens

Rectangle {
    id: scene
    required property SettingsStore settings
    required property MediaItemListModel model
    property string mode: "grid"
    readonly property Flickable view: mode === "reference" ? reference : grid.view
    color: Theme.background

    MediaGrid {
        id: grid
        anchors.fill: parent
        visible: scene.mode !== "reference"
        settings: scene.settings
        model: scene.model
    }

    ListView {
        id: reference
        anchors.fill: parent
        visible: scene.mode === "reference"
        model: scene.mode === "reference" ? scene.model : null
        delegate: Text {
            required property string title
            width: ListView.view.width
            height: 77
            text: title
            color: Theme.text
        }
    }
}
)";

struct Figures {
    std::vector<double> frames;
};

// Nearest-rank percentile of a sorted copy at index round(p × (n − 1)), clamped to the last
// element; with n = 300 and p = 0.95 that is index 284, p = 1.0 gives the maximum, and an empty
// list gives 0.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

// The first field of /proc/loadavg, the one-minute load average; -1 when the file cannot be read.
double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readAll().split(' ').value(0).toDouble();
}

// Scrolls the scene's current view by one step per frame for `frames`
// frames, bouncing between the ends; returns the frame intervals in ms.
std::vector<double> scroll(QQuickWindow *window, QQuickItem *scene, int frames)
{
    std::vector<double> intervals;
    QElapsedTimer clock;
    // Counts down across the warm frames and the measured ones; intervals are kept only once it
    // reaches `frames`.
    int left = frames + kWarmFrames;
    int direction = 1;
    QEventLoop loop;
    auto *flick = scene->property("view").value<QQuickItem *>();
    // Each call starts from the very top, originY minus topMargin, so every run scrolls the same
    // path.
    flick->setProperty("contentY", flick->property("originY").toReal() - flick->property("topMargin").toReal());
    // afterAnimating fires once per frame, and each call ends with update(), which asks for the
    // next frame; this chain keeps the loop going.
    const QMetaObject::Connection c = QObject::connect(window, &QQuickWindow::afterAnimating, window, [&] {
        // At left == frames the clock only starts, and left from frames − 1 down to 0 each adds
        // one interval, so a call returns exactly `frames` intervals.
        if (left <= frames) {
            if (clock.isValid())
                intervals.push_back(double(clock.nsecsElapsed()) / 1e6);
            clock.restart();
        }
        if (--left < 0) {
            loop.quit();
            return;
        }
        // Both ends are read again on every frame, so any change in contentHeight or in the
        // margins is taken into account.
        const qreal top = flick->property("originY").toReal() - flick->property("topMargin").toReal();
        const qreal bottom = flick->property("originY").toReal() + flick->property("contentHeight").toReal()
                             + flick->property("bottomMargin").toReal() - flick->height();
        qreal y = flick->property("contentY").toReal() + direction * kStepPoints;
        // Passing an end reverses the direction and pins y to that end: with bottom 5000 and
        // contentY 4950, y becomes 5040, which is clamped to 5000, and the next step goes up.
        if (y > bottom || y < top) {
            direction = -direction;
            y = std::clamp(y, top, bottom);
        }
        flick->setProperty("contentY", y);
        window->update();
    });
    window->update();
    loop.exec();
    // The lambda holds references to this function's locals, so it must not run again once the
    // function returns.
    QObject::disconnect(c);
    return intervals;
}

} // namespace

int main(int argc, char **argv)
{
    varmel::bench::WorkFolder folder(QString(), QStringLiteral("varmel-grid-bench"));
    // XDG_RUNTIME_DIR points to an owner-only folder inside the work folder, which has its own
    // home.
    const QString runtime = QDir(folder.path()).filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ::setenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime).constData(), 1);
    // The graphics API has to be chosen before the application and any window exist.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication app(argc, argv);
    // A missing or non-numeric argument makes atoi return 0, which is then raised to the minimum:
    // 1 round and 10 frames.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    const int frames = argc > 2 ? std::max(10, atoi(argv[2])) : 300;

    TestHttpServer server;
    server.setRoute(QStringLiteral("/advancedsearch.php"),
                    TestHttpServer::bytesReply(catalogueAnswer(), "application/json"));
    std::vector<QByteArray> posters;
    for (int i = 0; i < 8; ++i)
        posters.push_back(posterPng(i));
    // Every path other than the search route gets one of the eight posters, chosen by a hash of
    // the path, so a given poster URL always gets the same image.
    server.setFallback([&posters](const TestHttpServer::Request &request) {
        return TestHttpServer::bytesReply(posters[qHash(request.path) % posters.size()], "image/png");
    });
    varmel::setCatalogueRootOverride(server.baseUrl().toString(QUrl::StripTrailingSlash));

    varmel::SettingsStore settings;
    varmel::SearchController search;
    search.searchFor(QStringLiteral("film"));
    QElapsedTimer wait;
    wait.start();
    // Events are processed in 50 ms slices until all kItems results arrive, waiting at most 30
    // seconds.
    while (search.resultsModel()->count() < kItems && wait.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (search.resultsModel()->count() < kItems) {
        std::printf("error the catalogue stub's %d items did not arrive (%d)\n", kItems,
                    search.resultsModel()->count());
        return 1;
    }

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine);
    component.setData(kScene, QUrl(QStringLiteral("qrc:/bench/Scene.qml")));
    QQuickWindow window;
    window.resize(1280, 800);
    // The scene's required properties have to be supplied when it is created.
    QObject *created = component.createWithInitialProperties(
        {{QStringLiteral("settings"), QVariant::fromValue(&settings)},
         {QStringLiteral("model"), QVariant::fromValue(search.resultsModel())}});
    auto *scene = qobject_cast<QQuickItem *>(created);
    if (!scene) {
        std::printf("error %s\n", qPrintable(component.errorString()));
        return 1;
    }
    scene->setParentItem(window.contentItem());
    scene->setSize(window.size());
    window.show();

    struct Run {
        const char *name;
        const char *mode;
        bool gridView;
        std::vector<double> frames;
    };
    // "grid" and "list" both use the MediaGrid scene and differ only in the gridView setting; the
    // reference run has to stay last, because its median is read from runs.back().
    std::vector<Run> runs{{"grid", "grid", true, {}}, {"list", "grid", false, {}}, {"reference", "reference", true, {}}};
    // The three runs take turns in every round, so a slow stretch of the machine affects all of
    // them, and each run's intervals are pooled over the rounds.
    for (int round = 0; round < rounds; ++round) {
        for (Run &run : runs) {
            settings.setGridView(run.gridView);
            scene->setProperty("mode", QString::fromLatin1(run.mode));
            const std::vector<double> got = scroll(&window, scene, frames);
            run.frames.insert(run.frames.end(), got.begin(), got.end());
        }
    }
    const double referenceMedian = percentile(runs.back().frames, 0.5);
    for (const Run &run : runs) {
        std::printf("%-9s frames %zu  median %.2f ms  p95 %.2f ms  p99 %.2f ms  max %.2f ms  median/reference %.2f\n",
                    run.name, run.frames.size(), percentile(run.frames, 0.5), percentile(run.frames, 0.95),
                    percentile(run.frames, 0.99), percentile(run.frames, 1.0),
                    percentile(run.frames, 0.5) / referenceMedian);
    }
    std::printf("load average %.2f\n", loadAverage());
    // `created` has no QObject parent, so it is deleted here, before the window that holds it is
    // destroyed.
    delete created;
    return 0;
}
