pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Varmel.Ui
import Varmel.Screens
import Varmel.Shell

// The window's content: the sidebar beside the detail area, and the sheets
// and alerts, each shown while the field that drives it is set.
Item {
    id: root

    // In full screen the player takes the whole window, sidebar and all.
    // The Downloads section, shown once a save has started.
    readonly property int downloadsSection: 5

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

    // The catalogue item sheet, shown while an item is selected; every way
    // of closing it clears the selection.
    ItemDetailSheet {
        id: itemSheet

        playback: Playback
        downloads: Downloads
        item: AppState.selectedItem

        function sync() {
            if (AppState.hasSelectedItem)
                itemSheet.open()
            else
                itemSheet.close()
        }

        Component.onCompleted: sync()
        onClosed: AppState.clearSelectedItem()
        onPlayStarted: {
            AppState.clearSelectedItem()
            AppState.showPlayer = true
        }
        onDownloadStarted: {
            AppState.clearSelectedItem()
            AppState.sectionIndex = root.downloadsSection
        }
        onNoticeRaised: text => AppState.raiseNotice(text)
        onLinkOpened: link => DesktopHandoff.openLink(link)
        onTorrentInspected: link => AppState.inspection.fetchTorrent(link)

        Connections {
            target: AppState
            function onSelectedItemChanged() { itemSheet.sync() }
        }
    }

    InspectorSheet {}

    ZeroSeedAlert {}

    NoticeAlert {}
}
