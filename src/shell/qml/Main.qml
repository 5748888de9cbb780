import QtQuick
import QtQuick.Controls.Basic
import Varmel.Ui
import Varmel.Shell

// The one window of the program.
ApplicationWindow {
    id: window

    title: "Varmel"
    visible: true
    // Opens at its smallest size; the user makes it larger.
    width: Theme.minimumWindowWidth
    height: Theme.minimumWindowHeight
    minimumWidth: Theme.minimumWindowWidth
    minimumHeight: Theme.minimumWindowHeight
    color: Theme.background
    font: Theme.controlFont

    palette.window: Theme.background
    palette.windowText: Theme.text
    palette.base: Theme.panel
    palette.alternateBase: Theme.background
    palette.text: Theme.text
    palette.button: Theme.panel
    palette.buttonText: Theme.text
    palette.brightText: Theme.text
    palette.highlight: Theme.accent
    palette.highlightedText: Theme.text
    palette.placeholderText: Theme.tertiaryText
    palette.toolTipBase: Theme.panel
    palette.toolTipText: Theme.text
    palette.light: Theme.separator
    palette.midlight: Theme.separator
    palette.mid: Theme.panel
    palette.dark: Theme.background
    palette.shadow: Theme.background
    palette.link: Theme.accent

    menuBar: AppMenuBar {
        window: window
        // The menus' shortcuts stay active while the bar is hidden.
        visible: !root.playerFillsWindow
    }

    RootView {
        id: root

        anchors.fill: parent
    }
}
