pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Varmel.Playback
import Varmel.Shell

// The window's menus: File with Quit, and Playback.
MenuBar {
    id: bar

    required property ApplicationWindow window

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
            objectName: "playPauseAction"
            text: "Play / Pause"
            shortcut: "Ctrl+P"
            onTriggered: AppState.togglePlayback()
        }
        Action {
            objectName: "skipBackAction"
            text: "Skip Back 10s"
            shortcut: "Ctrl+Left"
            onTriggered: AppState.skipBack()
        }
        Action {
            objectName: "skipForwardAction"
            text: "Skip Forward 10s"
            shortcut: "Ctrl+Right"
            onTriggered: AppState.skipForward()
        }
        Action {
            objectName: "volumeUpAction"
            text: "Volume Up"
            shortcut: "Ctrl+Up"
            onTriggered: AppState.volumeUp()
        }
        Action {
            objectName: "volumeDownAction"
            text: "Volume Down"
            shortcut: "Ctrl+Down"
            onTriggered: AppState.volumeDown()
        }
        Action {
            objectName: "muteAction"
            text: "Mute"
            shortcut: "Ctrl+Shift+M"
            onTriggered: AppState.toggleMute()
        }
        Action {
            objectName: "fullScreenAction"
            text: "Full Screen"
            shortcut: "F11"
            onTriggered: bar.toggleFullScreen()
        }
        MenuSeparator {}
        Action {
            objectName: "stopAction"
            text: "Stop"
            shortcut: "Ctrl+."
            onTriggered: AppState.stopPlayback()
        }
    }
}
