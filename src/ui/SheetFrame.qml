import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T

// A modal sheet over the dimmed window, centred in the window's content area
// (below its menu bar), on the window's background.
Popup {
    id: sheet

    // The room a sheet is placed in: the window less its menu bar. A sheet
    // sizes itself within it less the insets.
    readonly property real areaTop: ApplicationWindow.menuBar && ApplicationWindow.menuBar.visible
                                    ? ApplicationWindow.menuBar.height : 0
    readonly property real areaWidth: parent ? parent.width : 0
    readonly property real areaHeight: parent ? Math.max(0, parent.height - areaTop) : 0

    parent: T.Overlay.overlay
    x: Math.round((areaWidth - width) / 2)
    y: Math.round(areaTop + (areaHeight - height) / 2)
    width: Math.min(Theme.sheetWidth, parent ? areaWidth - Theme.inset * 2 : Theme.sheetWidth)
    height: Math.min(Theme.sheetHeight, parent ? areaHeight - Theme.inset * 2 : Theme.sheetHeight)
    modal: true
    dim: true
    padding: 0
    closePolicy: Popup.CloseOnEscape
    focus: true

    background: Rectangle {
        color: Theme.background
        radius: Theme.cornerRadius
        border.color: Theme.separator
    }

    T.Overlay.modal: Rectangle {
        color: Theme.dim
    }
}
