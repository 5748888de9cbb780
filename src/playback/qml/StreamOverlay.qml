import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Varmel.Playback
import Varmel.Ui

// Over the video while a torrent stream is active: one centred card with the
// stream's progress, the file chooser or the failure, and once the picture
// plays, a badge with the swarm figures in the top-right corner.
Item {
    id: overlay

    // The current stream (its panel is NoPanel while none is active).
    required property StreamStatus stream
    // The files offered while the stream waits for a choice (roles choiceId, name, size).
    required property var choices
    // Where the picture lies in the overlay; empty while unknown.
    property rect picture

    signal pick(int id)
    signal cancel()
    signal retry()

    readonly property int panel: stream ? stream.panel : StreamStatus.NoPanel

    Panel {
        id: card

        objectName: "streamCard"
        anchors.centerIn: parent
        visible: overlay.panel !== StreamStatus.NoPanel
        width: content.implicitWidth + 2 * Theme.inset
        height: content.implicitHeight + 2 * Theme.inset

        // The card takes clicks so they never reach the screen beneath.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
        }

        Loader {
            id: content

            anchors.centerIn: parent
            sourceComponent: {
                switch (overlay.panel) {
                case StreamStatus.FailurePanel: return failurePanel
                case StreamStatus.ChooserPanel: return chooserPanel
                case StreamStatus.ProgressPanel: return progressPanel
                default: return null
                }
            }
        }
    }

    Component {
        id: progressPanel

        ColumnLayout {
            spacing: Theme.spacing

            Spinner {
                running: true
                size: Theme.spinnerSize
                tint: Theme.text
                Layout.alignment: Qt.AlignHCenter
            }
            // The figures change every moment; the card keeps its width.
            FigureLabel {
                objectName: "stageText"
                Layout.alignment: Qt.AlignHCenter
                text: overlay.stream.stageText
                widestText: PlayerFormat.widestFigures(text)
                color: Theme.text
                font.pointSize: Theme.headlineSize
                font.bold: true
            }
            StageDots {
                objectName: "stageDots"
                Layout.alignment: Qt.AlignHCenter
                lit: overlay.stream.litDots
            }
            FigureLabel {
                objectName: "swarmLine"
                Layout.alignment: Qt.AlignHCenter
                text: overlay.stream.swarmLine
                widestText: PlayerFormat.widestFigures(text)
                color: Theme.secondaryText
            }
            Button {
                objectName: "cancelButton"
                Layout.alignment: Qt.AlignHCenter
                text: "Cancel"
                onClicked: overlay.cancel()
            }
        }
    }

    Component {
        id: chooserPanel

        ColumnLayout {
            spacing: Theme.spacing

            Label {
                Layout.alignment: Qt.AlignHCenter
                text: "Choose what to play"
                color: Theme.text
                font.pointSize: Theme.headlineSize
                font.bold: true
            }
            ListView {
                objectName: "choiceList"
                Layout.preferredWidth: Theme.chooserWidth
                Layout.preferredHeight: Theme.chooserHeight
                clip: true
                spacing: Theme.chooserRowSpacing
                model: overlay.choices
                ScrollBar.vertical: ScrollBar {
                    policy: ScrollBar.AlwaysOn
                }
                delegate: ItemDelegate {
                    id: row

                    required property int choiceId
                    required property string name
                    required property var size

                    objectName: "choiceRow"
                    width: ListView.view.width - Theme.spacing
                    padding: Theme.chooserRowPadding
                    background: Rectangle {
                        radius: Theme.subtitleRadius
                        color: row.hovered ? Theme.panelHover : Theme.panel
                    }
                    contentItem: RowLayout {
                        spacing: Theme.spacing

                        Label {
                            Layout.fillWidth: true
                            text: row.name
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            maximumLineCount: 1
                            color: Theme.text
                            font.pointSize: Theme.bodySize
                        }
                        Label {
                            text: PlayerFormat.bytes(row.size)
                            textFormat: Text.PlainText
                            color: Theme.secondaryText
                            font.pointSize: Theme.bodySize
                        }
                    }
                    onClicked: overlay.pick(row.choiceId)
                }
            }
            Button {
                objectName: "cancelButton"
                Layout.alignment: Qt.AlignHCenter
                text: "Cancel"
                onClicked: overlay.cancel()
            }
        }
    }

    Component {
        id: failurePanel

        ColumnLayout {
            spacing: Theme.spacing

            Icon {
                Layout.alignment: Qt.AlignHCenter
                name: "exclamationmark.triangle"
                size: Theme.panelIconSize
                tint: Theme.text
            }
            Label {
                objectName: "failureText"
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: Theme.failureTextWidth
                text: overlay.stream.failureMessage
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                color: Theme.text
                font.pointSize: Theme.bodySize
            }
            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: Theme.spacing

                Button {
                    objectName: "retryButton"
                    visible: overlay.stream.offersRetry
                    text: "Retry"
                    palette.buttonText: Theme.text
                    background: Rectangle {
                        implicitWidth: Theme.buttonMinimumWidth
                        implicitHeight: Theme.buttonHeight
                        radius: Theme.smallCornerRadius
                        color: parent.down ? Qt.darker(Theme.accent, 1.2) : Theme.accent
                    }
                    onClicked: overlay.retry()
                }
                Button {
                    objectName: "closeButton"
                    text: "Close"
                    onClicked: overlay.cancel()
                }
            }
        }
    }

    // The swarm figures while the picture plays, below the top bar.
    Control {
        id: badge

        objectName: "activityBadge"
        // Below the top bar in the top-right corner, unless there its
        // backdrop would hang over the film's edge: then on the film.
        readonly property point place: PlayerGeometry.badgePosition(Qt.size(overlay.width, overlay.height),
                                                                    overlay.picture, Qt.size(width, height),
                                                                    Theme.badgeTop, Theme.badgeRight)

        visible: overlay.stream ? overlay.stream.showsActivity : false
        x: place.x
        y: place.y
        padding: Theme.badgePadding
        background: Rectangle {
            radius: Theme.badgeRadius
            color: Qt.rgba(0, 0, 0, Theme.badgeBackdropOpacity)
        }
        contentItem: ColumnLayout {
            spacing: Theme.badgeLineSpacing

            FigureLabel {
                objectName: "activityLine"
                Layout.alignment: Qt.AlignRight
                horizontalAlignment: Text.AlignRight
                text: overlay.stream ? overlay.stream.activityLine : ""
                widestText: PlayerFormat.widestFigures(text)
            }
            Label {
                objectName: "noticeLine"
                Layout.alignment: Qt.AlignRight
                visible: text !== ""
                text: overlay.stream ? overlay.stream.notice : ""
                textFormat: Text.PlainText
                color: Theme.notice
                font.pointSize: Theme.captionSize
            }
        }
    }
}
