pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Varmel.Playback
import Varmel.Ui

// The full-window player: the video, its subtitles, the buffering spinner,
// the stream overlay, the error panel and the self-hiding chrome, with the
// pointer, clicks and keyboard shortcuts of a video player. It owns no
// playback state; the shell places it and reacts to its signals.
Item {
    id: screen

    required property PlaybackCoordinator coordinator
    required property VideoPlayerManager player
    required property SubtitleManager subtitles
    required property FileDialogFolders folders

    // Leave the screen; playback goes on (the shell shows the mini player).
    signal dismissed()

    readonly property StreamStatus stream: coordinator.stream

    PlayerChrome {
        id: chrome

        objectName: "chromeState"
        playing: screen.player.isPlaying
        menuOpen: controls.menuOpen
    }

    ScrubState {
        id: scrub
    }

    // 1. Black behind the picture.
    Rectangle {
        anchors.fill: parent
        color: Theme.playerBackground
    }

    // 2. The picture.
    PlayerSurface {
        objectName: "playerSurface"
        anchors.fill: parent
        player: screen.player
        gravity: screen.player.gravity
    }

    // Clicks on the picture: one toggles playback, two toggle full screen.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton
        onClicked: singleClick.restart()
        onDoubleClicked: {
            singleClick.stop()
            PlayerActions.toggleFullScreen(screen)
        }

        // A single click waits out the double-click interval.
        Timer {
            id: singleClick

            interval: Theme.doubleClickInterval
            onTriggered: screen.player.toggle()
        }
    }

    // 3. Subtitles.
    SubtitleOverlay {
        anchors.fill: parent
        subtitles: screen.subtitles
    }

    // 4. Waiting for data, unless the stream overlay shows its own card.
    Panel {
        objectName: "bufferingIndicator"
        anchors.centerIn: parent
        visible: screen.player.isBuffering && !screen.stream.starting
        width: Theme.spinnerSize + 2 * Theme.inset
        height: width

        Spinner {
            anchors.centerIn: parent
            size: Theme.spinnerSize
            tint: Theme.text
            running: parent.visible
        }
    }

    // 5. The torrent stream.
    StreamOverlay {
        objectName: "streamOverlay"
        anchors.fill: parent
        visible: screen.stream.active
        stream: screen.stream
        picture: PlayerGeometry.pictureRect(Qt.size(width, height), screen.player.pictureSize, screen.player.gravity)
        choices: screen.coordinator.streamChoices
        onPick: id => screen.coordinator.pickFile(id)
        onCancel: {
            PlayerActions.cancelStream(screen.coordinator)
            screen.dismissed()
        }
        onRetry: screen.coordinator.retryLastRequest()
    }

    // 6. A failed catalogue or local item.
    Panel {
        objectName: "errorPanel"
        anchors.centerIn: parent
        visible: screen.player.error !== "" && !screen.stream.active
        width: Math.min(errorContent.implicitWidth, Theme.errorPanelMaxWidth - 2 * Theme.inset) + 2 * Theme.inset
        height: errorContent.implicitHeight + 2 * Theme.inset

        MouseArea {
            anchors.fill: parent
        }

        ColumnLayout {
            id: errorContent

            anchors.fill: parent
            anchors.margins: Theme.inset
            spacing: Theme.playerPanelSpacing

            Icon {
                Layout.alignment: Qt.AlignHCenter
                name: "exclamationmark.triangle"
                size: Theme.panelIconSize
                tint: Theme.text
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: "Playback error"
                color: Theme.text
                font.pointSize: Theme.headlineSize
                font.bold: true
            }
            Label {
                objectName: "errorText"
                Layout.fillWidth: true
                Layout.maximumWidth: Theme.errorPanelMaxWidth - 2 * Theme.inset
                text: screen.player.error
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                color: Theme.secondaryText
                font.pointSize: Theme.calloutSize
            }
            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: Theme.spacing

                Button {
                    objectName: "errorRetryButton"
                    text: "Retry"
                    onClicked: PlayerActions.retryLoad(screen.player)
                }
                Button {
                    objectName: "errorCloseButton"
                    text: "Close"
                    onClicked: {
                        PlayerActions.stopPlayback(screen.coordinator)
                        screen.dismissed()
                    }
                }
            }
        }
    }

    // 7. The chrome: shown while wanted or while the video does not play; only
    // a change of the wish fades.
    Item {
        id: chromeLayer

        objectName: "chrome"
        property real wish: chrome.showControls ? 1 : 0
        Behavior on wish {
            NumberAnimation {
                duration: Theme.chromeFadeMs
                easing.type: Easing.InOutQuad
            }
        }

        anchors.fill: parent
        opacity: screen.player.isPlaying ? wish : 1
        visible: opacity > 0

        Rectangle {
            id: topBar

            objectName: "topBar"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            height: topRow.implicitHeight + 2 * Theme.playerBarPadding
            gradient: Gradient {
                GradientStop { position: 0; color: Qt.rgba(0, 0, 0, Theme.topShadeOpacity) }
                GradientStop { position: 1; color: "transparent" }
            }

            RowLayout {
                id: topRow

                anchors.fill: parent
                anchors.margins: Theme.playerBarPadding
                spacing: Theme.spacing

                Button {
                    objectName: "backButton"
                    text: "Back"
                    flat: true
                    palette.buttonText: Theme.onVideo
                    icon.source: Theme.symbolSource("chevron.left")
                    icon.color: Theme.onVideo
                    focusPolicy: Qt.NoFocus
                    onClicked: screen.dismissed()
                }
                Label {
                    objectName: "titleLabel"
                    Layout.fillWidth: true
                    text: screen.coordinator.nowPlaying ? screen.coordinator.nowPlaying.title : ""
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: Theme.onVideo
                    font.pointSize: Theme.headlineSize
                    font.bold: true
                }
            }
        }

        Rectangle {
            objectName: "controlBar"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: controls.implicitHeight + 2 * Theme.playerBarPadding
            gradient: Gradient {
                GradientStop { position: 0; color: "transparent" }
                GradientStop { position: 1; color: Qt.rgba(0, 0, 0, Theme.bottomShadeOpacity) }
            }

            // A click on the bar that hits no control does nothing.
            MouseArea {
                anchors.fill: parent
            }

            PlayerControls {
                id: controls

                anchors.fill: parent
                anchors.margins: Theme.playerBarPadding
                player: screen.player
                subtitles: screen.subtitles
                folders: screen.folders
                scrub: scrub
            }
        }
    }

    // Pointer movement over the screen shows the chrome and restarts its
    // count; the pointer hides with it over a playing video.
    HoverHandler {
        id: hover

        cursorShape: chromeLayer.visible ? Qt.ArrowCursor : Qt.BlankCursor
        onPointChanged: chrome.pointerAt(point.position)
    }

    // 8. The keyboard.
    Shortcut {
        sequence: "Space"
        onActivated: screen.player.toggle()
    }
    Shortcut {
        sequence: "Left"
        onActivated: PlayerActions.skip(screen.player, -PlayerFormat.skipSeconds)
    }
    Shortcut {
        sequence: "Right"
        onActivated: PlayerActions.skip(screen.player, PlayerFormat.skipSeconds)
    }
    Shortcut {
        sequence: "Up"
        onActivated: screen.player.adjustVolume(PlayerFormat.volumeStep)
    }
    Shortcut {
        sequence: "Down"
        onActivated: screen.player.adjustVolume(-PlayerFormat.volumeStep)
    }
    Shortcut {
        sequence: "M"
        onActivated: PlayerActions.toggleMute(screen.player)
    }
    Shortcut {
        sequence: "F"
        onActivated: PlayerActions.toggleFullScreen(screen)
    }
    Shortcut {
        sequence: "Escape"
        onActivated: screen.dismissed()
    }
}
