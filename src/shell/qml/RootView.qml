pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Varmel.Ui
import Varmel.Shell

// The window's content: the sidebar beside the detail area, and the sheets
// and alerts, each shown while the field that drives it is set.
Item {
    id: root

    // In full screen the player takes the whole window, sidebar and all.
    readonly property bool playerFillsWindow: Window.visibility === Window.FullScreen
                                              && AppState.playerScreenShown

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Sidebar {
            visible: !root.playerFillsWindow
            Layout.fillHeight: true
            Layout.minimumWidth: Theme.sidebarMinimumWidth
            Layout.preferredWidth: Theme.sidebarWidth
            Layout.maximumWidth: Theme.sidebarMaximumWidth
        }

        Rectangle {
            visible: !root.playerFillsWindow
            Layout.fillHeight: true
            implicitWidth: 1
            color: Theme.separator
        }

        DetailArea {
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
    }

    // The sheets and alerts, made off the first frame's path: their types
    // load on the QML loader thread and the objects are made between frames.
    // Each opens itself once made if its field is already set (a link given
    // at start, an item chosen in the first moments).
    Loader {
        objectName: "presentations"
        asynchronous: true
        source: Qt.resolvedUrl("Presentations.qml")
    }
}
