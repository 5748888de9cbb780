import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Varmel.Ui

// One catalogue download: its file, the control its state allows, and its
// progress or outcome. The buttons report; the screen acts.
ListCard {
    id: card

    property string fileName
    // "downloading", "paused", "finished" or "failed".
    property string taskState
    property real progress
    property string statusText

    signal pauseClicked()
    signal resumeClicked()
    signal playClicked()
    signal cancelClicked()

    readonly property bool running: taskState === "downloading" || taskState === "paused"

    objectName: "downloadCard"
    padding: Theme.downloadCardPadding

    contentItem: ColumnLayout {
        spacing: Theme.downloadCardSpacing

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.smallSpacing

            Label {
                objectName: "downloadName"
                Layout.fillWidth: true
                text: card.fileName
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Theme.text
                font.pointSize: Theme.bodySize
            }

            IconButton {
                objectName: "pauseButton"
                visible: card.taskState === "downloading"
                iconName: "pause.fill"
                tint: Theme.text
                size: Theme.smallIconSize
                accessibleName: "Pause " + card.fileName
                onClicked: card.pauseClicked()
            }

            IconButton {
                objectName: "resumeButton"
                visible: card.taskState === "paused"
                iconName: "play.fill"
                tint: Theme.text
                size: Theme.smallIconSize
                accessibleName: "Resume " + card.fileName
                onClicked: card.resumeClicked()
            }

            Button {
                objectName: "playButton"
                visible: card.taskState === "finished"
                flat: true
                text: "Play"
                Accessible.name: "Play " + card.fileName
                onClicked: card.playClicked()
            }

            IconButton {
                objectName: "cancelButton"
                iconName: "xmark"
                tint: Theme.secondaryText
                size: Theme.smallIconSize
                tip: "Cancel / remove"
                onClicked: card.cancelClicked()
            }
        }

        AccentProgressBar {
            objectName: "downloadProgress"
            Layout.fillWidth: true
            visible: card.running
            value: card.progress
        }

        Label {
            objectName: "downloadStatus"
            Layout.fillWidth: true
            text: card.statusText
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            maximumLineCount: 1
            color: card.taskState === "failed" ? Theme.failure : Theme.secondaryText
            font.pointSize: Theme.captionSize
        }
    }
}
