import QtQuick
import QtQuick.Controls.Basic
import Varmel.Ui

// One provider of the current search: answered with a count, failed, or
// still pending.
Rectangle {
    id: chip

    property string name
    property string stateName
    property int count

    implicitWidth: content.implicitWidth + Theme.chipHorizontalPadding * 2
    implicitHeight: content.implicitHeight + Theme.chipVerticalPadding * 2
    radius: height / 2
    color: Theme.panel

    Row {
        id: content

        anchors.centerIn: parent
        spacing: 4

        Icon {
            anchors.verticalCenter: parent.verticalCenter
            visible: chip.stateName !== "pending"
            size: Theme.smallIconSize
            name: chip.stateName === "ok" ? "checkmark.circle.fill" : "xmark.octagon.fill"
            tint: chip.stateName === "ok" ? Theme.positive : Theme.failure
            description: chip.stateName === "ok" ? "Answered" : "Failed"
        }

        Spinner {
            anchors.verticalCenter: parent.verticalCenter
            visible: chip.stateName === "pending"
            running: visible
            size: Theme.smallIconSize
        }

        Label {
            objectName: "chipText"
            anchors.verticalCenter: parent.verticalCenter
            text: chip.stateName === "ok" ? chip.name + ": " + chip.count
                : chip.stateName === "failed" ? chip.name + ": failed"
                : chip.name
            textFormat: Text.PlainText
            color: Theme.text
            font.pointSize: Theme.captionSize
        }
    }
}
