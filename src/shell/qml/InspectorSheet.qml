import QtQuick
import QtQuick.Controls.Basic
import Varmel.Playback
import Varmel.Shell

// The torrent inspector, shown while a torrent is being inspected; every way
// of closing it clears the inspector.
SheetFrame {
    id: sheet

    readonly property string contentUrl: QmlFiles.url(":/Varmel/Screens/TorrentInspectorSheet.qml")

    objectName: "inspectorSheet"

    function sync() {
        if (AppState.hasInspector)
            sheet.open()
        else
            sheet.close()
    }

    Component.onCompleted: sync()
    onClosed: AppState.closeInspector()

    Connections {
        target: AppState
        function onInspectorChanged() { sheet.sync() }
    }

    contentItem: Loader {
        active: sheet.opened
        source: sheet.contentUrl
    }
}
