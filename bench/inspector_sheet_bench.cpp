// The torrent inspector sheet made, laid out and drawn for a torrent
// whose name and two file paths are CHARS characters without a space, or for
// the same torrent with short names: one case per process, so that neither
// warms the other's caches. bench/inspector_sheet.sh alternates the two for
// several rounds and gives the ratio (see README). Each process first draws
// a sheet with short names, so the figure leaves out compiling the sheet.
//
//   QT_QPA_PLATFORM=offscreen build/bench/inspector_sheet_bench long|short [CHARS]

#include "screens/inspector/torrent_inspection.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

const char *const kScene = R"(
import QtQuick
import Varmel.Ui
import Varmel.Screens

TorrentInspectorSheet {
    width: Theme.inspectorWidth
    height: Theme.inspectorHeight
}
)";

varmel::TorrentInfo torrent(qsizetype chars)
{
    const QString name(chars, QLatin1Char('W'));
    varmel::TorrentInfo info;
    info.name = name;
    info.infoHash = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    info.files = {varmel::TorrentFileEntry{name + QStringLiteral(".mkv"), 1'500'000'000},
                  varmel::TorrentFileEntry{QStringLiteral("Extras/") + name, 1}};
    info.trackers = {QStringLiteral("http://127.0.0.1:1/announce")};
    info.magnet = QUrl(QStringLiteral("magnet:?xt=urn:btih:") + info.infoHash);
    return info;
}

} // namespace

int main(int argc, char **argv)
{
    const bool isLong = argc > 1 && std::strcmp(argv[1], "long") == 0;
    if (argc < 2 || (!isLong && std::strcmp(argv[1], "short") != 0)) {
        std::fprintf(stderr, "usage: inspector_sheet_bench long|short [CHARS]\n");
        return 2;
    }
    const qsizetype chars = isLong ? (argc > 2 ? std::atoll(argv[2]) : 4 << 20) : 4;
    QGuiApplication app(argc, argv);

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine);
    component.setData(kScene, QUrl(QStringLiteral("qrc:/bench/InspectorScene.qml")));
    QQuickWindow window;
    window.resize(800, 700);
    window.show();

    // Makes the sheet for `info` and waits for its first frame; the time
    // taken, or a negative one when it failed.
    const auto drawSheet = [&](const varmel::TorrentInfo &info) -> double {
        varmel::TorrentInspection inspection(nullptr);
        inspection.setCurrent(info);
        QElapsedTimer clock;
        clock.start();
        std::unique_ptr<QObject> created(
            component.createWithInitialProperties({{QStringLiteral("inspection"), QVariant::fromValue(&inspection)}}));
        auto *sheet = qobject_cast<QQuickItem *>(created.get());
        if (!sheet) {
            std::printf("error %s\n", qPrintable(component.errorString()));
            return -1;
        }
        bool drawn = false;
        const QMetaObject::Connection swapped =
            QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] { drawn = true; });
        sheet->setParentItem(window.contentItem());
        window.update();
        while (!drawn && clock.elapsed() < 600'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        QObject::disconnect(swapped);
        const double ms = clock.nsecsElapsed() / 1e6;
        created.reset();
        return drawn ? ms : -1;
    };

    // The first sheet compiles the component and warms the window; the
    // second, measured, is the case's.
    if (drawSheet(torrent(4)) < 0)
        return 1;
    const double ms = drawSheet(torrent(chars));
    if (ms < 0) {
        std::printf("error no frame drawn\n");
        return 1;
    }
    std::printf("%s %lld %.1f\n", isLong ? "long" : "short", qlonglong(chars), ms);
    return 0;
}
