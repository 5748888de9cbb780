import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Varmel.Ui

// One file of an item: its name, format and size, and the buttons the item
// allows for it.
Rectangle {
    id: row

    required property string name
    required property string detail
    required property bool canPlay
    required property bool canSave

    signal playClicked()
    signal saveClicked()

    implicitHeight: layout.implicitHeight + Theme.itemFileRowPadding * 2
    radius: Theme.itemFileRowRadius
    color: Theme.panel

    RowLayout {
        id: layout

        anchors.fill: parent
        anchors.margins: Theme.itemFileRowPadding
        spacing: Theme.spacing

        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.listTextSpacing

            Label {
                objectName: "fileName"
                Layout.fillWidth: true
                text: row.name
                textFormat: Text.PlainText
                maximumLineCount: 1
                elide: Text.ElideMiddle
                color: Theme.text
                font.pointSize: Theme.bodySize
            }

            Label {
                objectName: "fileDetail"
                Layout.fillWidth: true
                text: row.detail
                textFormat: Text.PlainText
                maximumLineCount: 1
                elide: Text.ElideRight
                color: Theme.secondaryText
                font.pointSize: Theme.captionSize
            }
        }

        Button {
            id: play

            objectName: "playButton"
            visible: row.canPlay
            text: "Play"
            Accessible.name: "Play " + row.name
            onClicked: row.playClicked()

            contentItem: RowLayout {
                spacing: Theme.smallSpacing

                Icon {
                    name: "play.fill"
                    size: Theme.smallIconSize
                    tint: Theme.text
                }

                Label {
                    text: play.text
                    textFormat: Text.PlainText
                    color: Theme.text
                    font.pointSize: Theme.bodySize
                    font.weight: Font.Medium
                }
            }

            background: Rectangle {
                implicitWidth: Theme.buttonMinimumWidth
                implicitHeight: Theme.buttonHeight
                radius: Theme.smallCornerRadius
                color: Theme.accent
                opacity: play.down ? 0.8 : 1
            }
        }

        IconButton {
            objectName: "saveButton"
            visible: row.canSave
            iconName: "arrow.down.circle"
            tip: "Save to Downloads"
            tint: Theme.text
            size: Theme.iconSize
            onClicked: row.saveClicked()
        }
    }
}
