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
    palette.alternateBase: Theme.background
    palette.placeholderText: Theme.tertiaryText
    palette.toolTipBase: Theme.panel
    palette.toolTipText: Theme.text
    palette.light: Theme.separator
    palette.midlight: Theme.separator
    palette.mid: Theme.panel
    palette.dark: Theme.background
    palette.shadow: Theme.background
    // A control that cannot be used never looks like one that can: dimmed
    // text on a darker face. Each group is set on its own, as a role set for
    // all groups could land after the disabled one and cover it.
    palette.active.windowText: Theme.text
    palette.inactive.windowText: Theme.text
    palette.disabled.windowText: Theme.disabledText
    palette.active.text: Theme.text
    palette.inactive.text: Theme.text
    palette.disabled.text: Theme.disabledText
    palette.active.buttonText: Theme.text
    palette.inactive.buttonText: Theme.text
    palette.disabled.buttonText: Theme.disabledText
    palette.active.brightText: Theme.text
    palette.inactive.brightText: Theme.text
    palette.disabled.brightText: Theme.disabledText
    palette.active.highlightedText: Theme.text
    palette.inactive.highlightedText: Theme.text
    palette.disabled.highlightedText: Theme.disabledText
    palette.active.button: Theme.panel
    palette.inactive.button: Theme.panel
    palette.disabled.button: Theme.disabledPanel
    palette.active.base: Theme.panel
    palette.inactive.base: Theme.panel
    palette.disabled.base: Theme.disabledPanel
    palette.active.highlight: Theme.accent
    palette.inactive.highlight: Theme.accent
    palette.disabled.highlight: Theme.disabledAccent
    palette.active.link: Theme.accent
    palette.inactive.link: Theme.accent
    palette.disabled.link: Theme.disabledAccent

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
