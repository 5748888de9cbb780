import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Varmel.Ui

// A number setting: its label (which shows the value) and a pair of step
// buttons. `value` follows the setting; only the user's own steps come out,
// as `stepped`, so showing the row writes nothing.
RowLayout {
    id: row

    required property string label
    required property int value
    required property int from
    required property int to
    property int stepSize: 1

    signal stepped(int value)

    spacing: Theme.spacing

    Label {
        objectName: "stepperLabel"
        Layout.fillWidth: true
        text: row.label
        textFormat: Text.PlainText
        elide: Text.ElideRight
        color: Theme.text
        font.pointSize: Theme.bodySize
    }

    SpinBox {
        id: box

        objectName: "stepper"
        from: row.from
        to: row.to
        stepSize: row.stepSize
        value: row.value
        editable: false
        Accessible.name: row.label
        onValueModified: row.stepped(value)

        // The label shows the figure, plainly: the box holds only the steps.
        contentItem: Item {
            implicitWidth: 0
            implicitHeight: Theme.buttonHeight
        }

        background: Rectangle {
            implicitWidth: Theme.stepperButtonWidth * 2
            implicitHeight: Theme.buttonHeight
            radius: Theme.smallCornerRadius
            color: Theme.panelHover
        }

        down.indicator: Label {
            x: 0
            width: Theme.stepperButtonWidth
            height: box.height
            text: "\u2212"
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: box.down.pressed ? Theme.accent : (enabled ? Theme.text : Theme.tertiaryText)
            enabled: box.value > box.from
            font.pointSize: Theme.headlineSize
        }

        up.indicator: Label {
            x: box.width - width
            width: Theme.stepperButtonWidth
            height: box.height
            text: "+"
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: box.up.pressed ? Theme.accent : (enabled ? Theme.text : Theme.tertiaryText)
            enabled: box.value < box.to
            font.pointSize: Theme.headlineSize
        }
    }
}
