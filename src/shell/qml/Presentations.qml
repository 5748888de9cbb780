import QtQuick
import QtQuick.Controls.Basic
import Varmel.Screens
import Varmel.Shell

// The window's sheets and alerts, each shown while the field that drives it
// is set. The popups place themselves on the window's overlay.
Item {
    id: presentations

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
            AppState.sectionIndex = SidebarSection.Downloads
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
