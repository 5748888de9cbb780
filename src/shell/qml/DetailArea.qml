import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Varmel.Ui
import Varmel.Playback
import Varmel.Screens
import Varmel.Shell

// The section's screen, rebuilt on every switch so a screen starts afresh
// each time its section is chosen, with the mini player docked beneath it
// while something is loaded; or the full-window player instead of both.
// Each screen gets the services it names and reports back through signals,
// wired here to the application.
Rectangle {
    id: detail

    // The screen of each section that has one, by the section's title; a
    // section without one shows its title.
    readonly property var screens: ({
        "Home": homeScreen,
        "Discover": discoverScreen,
        "Search": searchScreen,
        "Torrent Search": torrentSearchScreen,
        "Library": libraryScreen,
        "Downloads": downloadsScreen,
        "Settings": settingsScreen
    })
    readonly property Component sectionScreen: screens[AppState.sectionTitle] ?? null

    // The player views go in the order they were first made: the player
    // screen, then the mini player, which share one picture.
    function syncPlayerViews() {
        playerScreen.active = AppState.playerScreenShown
        miniPlayer.active = AppState.hasNowPlaying
    }

    Connections {
        target: AppState

        function onNowPlayingChanged() { detail.syncPlayerViews() }
    }

    Component.onCompleted: syncPlayerViews()

    color: Theme.background

    // The catalogue screens' state outlives their views: the window keeps
    // one controller per screen, so a section switch keeps the loaded
    // shelves, the query with its results and the chosen collection.
    HomeController {
        id: homeController

        library: Library
        downloads: Downloads
        playback: Playback
    }

    SearchController {
        id: searchController
    }

    DiscoverController {
        id: discoverController
    }

    Component {
        id: homeScreen

        HomeScreen {
            controller: homeController

            onItemChosen: item => AppState.chooseItem(item)
            onPlayStarted: AppState.showPlayer = true
            onSearchRequested: query => {
                searchController.searchFor(query)
                AppState.sectionIndex = SidebarSection.Search
            }
        }
    }

    Component {
        id: discoverScreen

        DiscoverScreen {
            settings: Settings
            controller: discoverController

            onItemChosen: item => AppState.chooseItem(item)
        }
    }

    Component {
        id: searchScreen

        SearchScreen {
            settings: Settings
            controller: searchController

            onItemChosen: item => AppState.chooseItem(item)
        }
    }

    Component {
        id: torrentSearchScreen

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
    }

    Component {
        id: libraryScreen

        LibraryScreen {
            library: Library
            downloads: Downloads
            playback: Playback

            onPlayerRequested: AppState.showPlayer = true
            onNoticeRaised: text => AppState.raiseNotice(text)
        }
    }

    Component {
        id: downloadsScreen

        DownloadsScreen {
            downloads: Downloads
            cache: Cache
            engine: Engine
            playback: Playback

            onPlayerRequested: AppState.showPlayer = true
        }
    }

    Component {
        id: settingsScreen

        SettingsScreen {
            settings: Settings
            cache: Cache
            registry: Registry
            library: Library
            providerToShow: AppState.providerToShow
            providerEditorOpens: AppState.providerEditorToOpen

            onNoticeRaised: text => AppState.raiseNotice(text)
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        visible: !AppState.playerScreenShown

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Loader {
                id: content

                objectName: "sectionContent"
                anchors.fill: parent
                active: detail.sectionScreen !== null
                sourceComponent: detail.sectionScreen
            }

            Label {
                objectName: "sectionTitle"
                visible: !content.active
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: Theme.inset
                text: AppState.sectionTitle
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.text
                font.pointSize: Theme.largeTitleSize
                font.bold: true
            }
        }

        Loader {
            id: miniPlayer

            objectName: "miniPlayerSlot"
            Layout.fillWidth: true
            Layout.preferredHeight: item ? item.implicitHeight : 0
            active: false
            visible: item !== null

            sourceComponent: MiniPlayer {
                coordinator: Playback

                onExpanded: AppState.showPlayer = true
            }
        }
    }

    Loader {
        id: playerScreen

        objectName: "playerScreenSlot"
        anchors.fill: parent
        active: false
        visible: item !== null

        sourceComponent: PlayerScreen {
            coordinator: Playback
            player: Playback.player
            subtitles: Playback.subtitles
            folders: DialogFolders

            onDismissed: AppState.showPlayer = false
        }
    }
}
