import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T

// A modal sheet over the dimmed window, centred, on the window's background.
Popup {
    id: sheet

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(Theme.sheetWidth, parent ? parent.width - Theme.inset * 2 : Theme.sheetWidth)
    height: Math.min(Theme.sheetHeight, parent ? parent.height - Theme.inset * 2 : Theme.sheetHeight)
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
