// The yardstick of cold_start.sh: a bare Qt Quick window of the program's
// size and colours, made the same way (OpenGL scene graph, Basic style, a
// QML engine), with no application code and no libmpv. Its first frame and
// memory are what any Qt Quick program on this machine pays.

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

int main(int argc, char *argv[])
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QQmlApplicationEngine engine;
    // The sidebar's colour where cold_start.sh looks for it, on the
    // window's background, under the same title.
    engine.loadData(QByteArrayLiteral(R"(
import QtQuick
import QtQuick.Controls.Basic
ApplicationWindow {
    title: "Varmel"
    width: 980; height: 640
    visible: true
    color: Qt.rgba(0.07, 0.07, 0.09, 1)
    Rectangle { width: 190; height: parent.height; color: "#17171C" }
    Label { x: 220; y: 24; text: "Home"; color: "white" }
}
)"));
    if (engine.rootObjects().isEmpty())
        return 1;
    return app.exec();
}
