pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Window
import Varmel.Ui
import Varmel.Shell

// The window's menus: File with Quit, and Playback.
MenuBar {
    id: bar

    required property QtObject window

    // For tests and for views that offer the same commands.
    readonly property alias playPauseAction: playPauseAction
    readonly property alias skipBackAction: skipBackAction
    readonly property alias skipForwardAction: skipForwardAction
    readonly property alias volumeUpAction: volumeUpAction
    readonly property alias volumeDownAction: volumeDownAction
    readonly property alias muteAction: muteAction
    readonly property alias fullScreenAction: fullScreenAction
    readonly property alias stopAction: stopAction

    function toggleFullScreen() {
        if (bar.window.visibility === Window.FullScreen)
            bar.window.showNormal()
        else
            bar.window.showFullScreen()
    }

    background: Rectangle {
        color: Theme.sidebarBackground
    }

    Menu {
        title: "File"

        Action {
            objectName: "quitAction"
            text: "Quit"
            shortcut: StandardKey.Quit
            onTriggered: Qt.quit()
        }
    }

    Menu {
        objectName: "playbackMenu"
        title: "Playback"

        Action {
            id: playPauseAction

            objectName: "playPauseAction"
            text: "Play / Pause"
            shortcut: "Ctrl+P"
            onTriggered: AppState.togglePlayback()
        }
        Action {
            id: skipBackAction

            objectName: "skipBackAction"
            text: "Skip Back 10s"
            shortcut: "Ctrl+Left"
            onTriggered: AppState.skipBack()
        }
        Action {
            id: skipForwardAction

            objectName: "skipForwardAction"
            text: "Skip Forward 10s"
            shortcut: "Ctrl+Right"
            onTriggered: AppState.skipForward()
        }
        Action {
            id: volumeUpAction

            objectName: "volumeUpAction"
            text: "Volume Up"
            shortcut: "Ctrl+Up"
            onTriggered: AppState.volumeUp()
        }
        Action {
            id: volumeDownAction

            objectName: "volumeDownAction"
            text: "Volume Down"
            shortcut: "Ctrl+Down"
            onTriggered: AppState.volumeDown()
        }
        Action {
            id: muteAction

            objectName: "muteAction"
            text: "Mute"
            shortcut: "Ctrl+Shift+M"
            onTriggered: AppState.toggleMute()
        }
        Action {
            id: fullScreenAction

            objectName: "fullScreenAction"
            text: "Full Screen"
            shortcut: "F11"
            onTriggered: bar.toggleFullScreen()
        }
        MenuSeparator {}
        Action {
            id: stopAction

            objectName: "stopAction"
            text: "Stop"
            shortcut: "Ctrl+."
            onTriggered: AppState.stopPlayback()
        }
    }
}
