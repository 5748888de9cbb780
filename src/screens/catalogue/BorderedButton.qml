import QtQuick
import QtQuick.Controls.Basic
import Varmel.Ui

// A bordered button; tinted with the accent colour when it marks the chosen
// one of a row.
Button {
    id: button

    property bool tinted: false
    property bool small: false

    implicitHeight: small ? Theme.smallButtonHeight : Theme.buttonHeight
    leftPadding: Theme.spacing
    rightPadding: Theme.spacing
    topPadding: 0
    bottomPadding: 0
    font.pointSize: small ? Theme.captionSize : Theme.bodySize
    Accessible.name: text
    opacity: enabled ? 1 : Theme.disabledOpacity

    contentItem: Label {
        text: button.text
        textFormat: Text.PlainText
        font: button.font
        color: Theme.text
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        radius: Theme.smallCornerRadius
        color: button.tinted ? Theme.accent : (button.down ? Theme.panelHover : Theme.panel)
        border.color: button.tinted ? Theme.accent : Theme.separator
        opacity: button.down && button.tinted ? 0.8 : 1
    }
}
