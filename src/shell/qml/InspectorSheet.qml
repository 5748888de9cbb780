import QtQuick
import QtQuick.Controls.Basic
import Varmel.Ui
import Varmel.Screens
import Varmel.Shell

// The torrent inspector, shown while a torrent is being inspected; every way
// of closing it clears the inspector.
SheetFrame {
    id: sheet

    objectName: "inspectorSheet"
    // Its own size, within the window so Close and the hand-off buttons
    // stay reachable.
    width: Math.min(Theme.inspectorWidth, parent ? areaWidth - Theme.inset * 2 : Theme.inspectorWidth)
    height: Math.min(Theme.inspectorHeight, parent ? areaHeight - Theme.inset * 2 : Theme.inspectorHeight)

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

        sourceComponent: TorrentInspectorSheet {
            inspection: AppState.inspection

            onOpenedExternally: link => DesktopHandoff.openExternallyUrl(link)
        }
    }
}
