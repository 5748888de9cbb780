import QtQuick
import Varmel.Screens
import Varmel.Shell

// The torrent search screen as the window places it: the application's
// services handed in and what it reports wired to the application.
TorrentSearchScreen {
    settings: Settings
    registry: Registry
    aggregator: Aggregator
    playback: Playback
    folders: DialogFolders

    onItemChosen: item => AppState.chooseItem(item)
    onSectionChosen: section => AppState.sectionIndex = section
    onProviderSettingsChosen: (providerId, openEditor) => AppState.showProviderSettings(providerId, openEditor)
    onLinkOpened: link => DesktopHandoff.openLink(link)
    onMagnetInspected: text => AppState.inspection.inspectMagnet(text)
    onTorrentInspected: link => AppState.inspection.fetchTorrent(link)
    onTorrentFileOpened: file => AppState.inspection.openTorrentFile(file)
    onOpenedExternally: link => DesktopHandoff.openExternallyUrl(link)
}
