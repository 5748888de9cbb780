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

    SplitView {
        anchors.fill: parent
        orientation: Qt.Horizontal

        handle: Rectangle {
            implicitWidth: 1
            color: Theme.separator
        }

        Sidebar {
            SplitView.minimumWidth: Theme.sidebarMinimumWidth
            SplitView.preferredWidth: Theme.sidebarWidth
            SplitView.maximumWidth: Theme.sidebarMaximumWidth
        }

        DetailArea {
            SplitView.fillWidth: true
        }
    }

    ItemSheet {}

    InspectorSheet {}

    NoticeAlert {}
}
