pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Varmel.Playback
import Varmel.Shell

// The section's screen, rebuilt on every switch so a screen starts afresh
// each time its section is chosen, with the mini player docked beneath it
// while something is loaded; or the full-window player instead of both.
Rectangle {
    id: detail

    readonly property string playerScreenUrl: QmlFiles.url(":/Varmel/Playback/qml/PlayerScreen.qml")
    readonly property string miniPlayerUrl: QmlFiles.url(":/Varmel/Shell/MiniPlayer.qml")
    readonly property bool playerShown: AppState.playerScreenShown && playerScreenUrl !== ""
    readonly property bool miniPlayerShown: AppState.hasNowPlaying && miniPlayerUrl !== ""

    // The player views take their objects as properties and report back
    // through signals, since the player module knows nothing of the shell.
    function syncPlayerViews() {
        if (detail.playerShown && !playerScreen.item) {
            playerScreen.setSource(detail.playerScreenUrl, {
                coordinator: Playback,
                player: Playback.player,
                subtitles: Playback.subtitles
            })
        } else if (!detail.playerShown && playerScreen.item) {
            playerScreen.source = ""
        }
        if (detail.miniPlayerShown && !miniPlayer.item)
            miniPlayer.setSource(detail.miniPlayerUrl, { coordinator: Playback })
        else if (!detail.miniPlayerShown && miniPlayer.item)
            miniPlayer.source = ""
    }

    onPlayerShownChanged: syncPlayerViews()
    onMiniPlayerShownChanged: syncPlayerViews()
    Component.onCompleted: syncPlayerViews()

    color: Theme.background

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        visible: !detail.playerShown

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Loader {
                id: content

                objectName: "sectionContent"
                anchors.fill: parent
                active: AppState.sectionScreenUrl !== ""
                source: AppState.sectionScreenUrl
            }

            // Until its screen is built in, a section shows its title alone.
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
            visible: item !== null
        }
    }

    Loader {
        id: playerScreen

        objectName: "playerScreenSlot"
        anchors.fill: parent
        visible: item !== null
    }

    Connections {
        target: playerScreen.item
        ignoreUnknownSignals: true

        function onDismissed() { AppState.showPlayer = false }
    }

    Connections {
        target: miniPlayer.item
        ignoreUnknownSignals: true

        function onExpanded() { AppState.showPlayer = true }
    }
}
