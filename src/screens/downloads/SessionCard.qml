import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Varmel.Ui
import Varmel.Playback

// One running torrent session: its title with Stop, the stream's progress
// (kept in place but unseen while it only seeds) and its live figures.
ListCard {
    id: card

    property string title
    property bool streaming
    property real streamProgress
    property string figuresText

    signal stopClicked()

    objectName: "sessionCard"
    padding: Theme.downloadCardPadding

    contentItem: ColumnLayout {
        spacing: Theme.sessionCardSpacing

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.smallSpacing

            Label {
                objectName: "sessionTitle"
                Layout.fillWidth: true
                text: card.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Theme.text
                font.pointSize: Theme.bodySize
            }

            Button {
                objectName: "stopButton"
                text: "Stop"
                Accessible.name: "Stop " + card.title
                onClicked: card.stopClicked()
            }
        }

        AccentProgressBar {
            objectName: "sessionProgress"
            Layout.fillWidth: true
            value: card.streamProgress
            opacity: card.streaming ? 1 : 0
        }

        // Rates change every second: each figure keeps the width of its
        // widest digits, so the line does not jitter.
        FigureLabel {
            objectName: "sessionFigures"
            Layout.fillWidth: true
            text: card.figuresText
            widestText: PlayerFormat.widestFigures(card.figuresText)
            horizontalAlignment: Text.AlignLeft
            elide: Text.ElideRight
            maximumLineCount: 1
            color: Theme.secondaryText
        }
    }
}
