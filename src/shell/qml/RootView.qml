pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Varmel.Playback
import Varmel.Shell

// The window's content: the sidebar beside the detail area, and the sheets
// and alerts, each shown while the field that drives it is set.
//
// The sections' screens live in the screens module, which builds on this
// one, so they are loaded by address rather than imported:
//   Home           -> qrc:/Varmel/Screens/HomeScreen.qml
//   Discover       -> qrc:/Varmel/Screens/DiscoverScreen.qml
//   Search         -> qrc:/Varmel/Screens/SearchScreen.qml
//   Torrent Search -> qrc:/Varmel/Screens/TorrentSearchScreen.qml
//   Library        -> qrc:/Varmel/Screens/LibraryScreen.qml
//   Downloads      -> qrc:/Varmel/Screens/DownloadsScreen.qml
//   Settings       -> qrc:/Varmel/Screens/SettingsScreen.qml
//   item sheet     -> qrc:/Varmel/Screens/ItemDetailSheet.qml
//   inspector      -> qrc:/Varmel/Screens/TorrentInspectorSheet.qml
// A section whose screen is not built in shows its title alone.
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

    ItemSheet {}

    InspectorSheet {}

    ZeroSeedAlert {}

    NoticeAlert {}
}
