import QtQuick
import QtQuick.Controls.Basic
import Varmel.Ui

// An on/off setting: its text on the left, the switch at the right edge,
// lit with the accent while on.
Switch {
    id: control

    padding: 0
    spacing: Theme.spacing

    indicator: Rectangle {
        implicitWidth: Theme.switchWidth
        implicitHeight: Theme.switchHeight
        x: control.width - width - control.rightPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: height / 2
        color: control.checked ? Theme.accent : Theme.separator

        Rectangle {
            x: control.checked ? parent.width - width - Theme.switchKnobInset : Theme.switchKnobInset
            y: Theme.switchKnobInset
            width: parent.height - Theme.switchKnobInset * 2
            height: width
            radius: width / 2
            color: control.checked ? Theme.text : Theme.secondaryText

            Behavior on x {
                NumberAnimation { duration: Theme.hoverAnimationMs }
            }
        }
    }

    contentItem: Label {
        rightPadding: control.indicator.width + (control.text === "" ? 0 : control.spacing)
        text: control.text
        textFormat: Text.PlainText
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
        color: Theme.text
        font.pointSize: Theme.bodySize
    }
}
