import QtQuick
import QtQuick.Controls.Basic
import Varmel.Ui

// A poster with its title, an optional second line and an optional progress
// bar along its bottom edge. The whole card answers clicks.
AbstractButton {
    id: card

    // Empty: no second line.
    property string subtitle
    // Empty: the film symbol stands in for the poster.
    property url url
    // Fraction watched; below 0: no progress bar.
    property real progress: -1
    // The colour the card sits on.
    property color surface: Theme.background

    readonly property bool hasUrl: String(url) !== ""
    readonly property bool posterLoading: hasUrl && poster.status !== Image.Ready
                                          && poster.status !== Image.Error

    implicitWidth: Theme.posterCardWidth
    implicitHeight: contentItem.implicitHeight
    padding: 0
    focusPolicy: Qt.TabFocus
    Accessible.name: subtitle === "" ? text : text + ", " + subtitle

    contentItem: Column {
        spacing: Theme.cardSpacing

        Rectangle {
            id: frame

            objectName: "posterFrame"
            width: card.width
            height: Math.round(card.width * Theme.posterAspect)
            color: Theme.panel

            Image {
                id: poster

                objectName: "poster"
                anchors.fill: parent
                source: card.url
                visible: status === Image.Ready
                asynchronous: true
                fillMode: Image.PreserveAspectCrop
                sourceSize.width: frame.width * Screen.devicePixelRatio
                sourceSize.height: frame.height * Screen.devicePixelRatio
            }

            // The symbol and the spinner are made only while shown: a long
            // grid scrolls through hundreds of cards that need neither.
            Loader {
                objectName: "filmSymbol"
                anchors.centerIn: parent
                active: !card.hasUrl || poster.status === Image.Error
                visible: active

                sourceComponent: Icon {
                    name: "film"
                    size: Theme.posterSymbolSize
                    tint: Theme.tertiaryText
                }
            }

            Loader {
                objectName: "posterSpinner"
                anchors.centerIn: parent
                active: card.posterLoading
                visible: active

                sourceComponent: Spinner {
                    size: Theme.iconSize * 2
                    Accessible.name: "Loading poster"
                }
            }

            Rectangle {
                objectName: "progressBar"
                anchors.left: parent.left
                anchors.bottom: parent.bottom
                visible: card.progress >= 0
                width: parent.width * Math.max(0, Math.min(1, card.progress))
                height: Theme.progressBarHeight
                color: Theme.accent
            }

            RoundedCorners {
                surface: card.surface
                cornerRadius: Theme.posterRadius
            }
        }

        Label {
            objectName: "cardTitle"
            width: card.width
            text: card.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            color: Theme.text
            font.pointSize: Theme.calloutSize
            font.weight: Font.Medium
        }

        Label {
            objectName: "cardSubtitle"
            width: card.width
            visible: card.subtitle !== ""
            text: card.subtitle
            textFormat: Text.PlainText
            maximumLineCount: 1
            elide: Text.ElideRight
            color: Theme.secondaryText
            font.pointSize: Theme.captionSize
        }
    }
}
