import QtQuick
import QtQuick.Controls.Basic
import Varmel.Ui

// An on/off setting: its text on the left, the switch on the right.
Switch {
    id: control

    LayoutMirroring.enabled: true
    LayoutMirroring.childrenInherit: false
    padding: 0

    contentItem: Label {
        rightPadding: control.indicator.width + control.spacing
        text: control.text
        textFormat: Text.PlainText
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignLeft
        verticalAlignment: Text.AlignVCenter
        color: Theme.text
        font.pointSize: Theme.bodySize
    }
}
