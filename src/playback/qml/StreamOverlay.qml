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

    // The published stream state (a StreamState; null hides everything).
    required property var stream
    // The files offered while the stream waits for a choice (roles choiceId, name, size).
    required property var choices

    signal pick(int id)
    signal cancel()
    signal retry()

    readonly property int panel: PlayerFormat.panel(stream)

    Panel {
        id: card

        objectName: "streamCard"
        anchors.centerIn: parent
        visible: overlay.panel !== PlayerFormat.NoPanel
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
                case PlayerFormat.FailurePanel: return failurePanel
                case PlayerFormat.ChooserPanel: return chooserPanel
                case PlayerFormat.ProgressPanel: return progressPanel
                default: return null
                }
            }
        }
    }

    Component {
        id: progressPanel

        ColumnLayout {
            spacing: Theme.spacing

            BusyIndicator {
                running: true
                palette.dark: Theme.text
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: Theme.spinnerSize
                Layout.preferredHeight: Theme.spinnerSize
            }
            Label {
                objectName: "stageText"
                Layout.alignment: Qt.AlignHCenter
                text: PlayerFormat.stageText(overlay.stream)
                textFormat: Text.PlainText
                color: Theme.text
                font.pointSize: Theme.headlineSize
                font.bold: true
            }
            StageDots {
                objectName: "stageDots"
                Layout.alignment: Qt.AlignHCenter
                lit: PlayerFormat.litDots(overlay.stream)
            }
            Label {
                objectName: "swarmLine"
                Layout.alignment: Qt.AlignHCenter
                text: PlayerFormat.swarmLine(overlay.stream)
                textFormat: Text.PlainText
                color: Theme.secondaryText
                font.pointSize: Theme.captionSize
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
                text: PlayerFormat.failureText(overlay.stream)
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
                    visible: PlayerFormat.offersRetry(overlay.stream)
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
        visible: PlayerFormat.showsActivity(overlay.stream)
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.topMargin: Theme.badgeTop
        anchors.rightMargin: Theme.badgeRight
        padding: Theme.badgePadding
        background: Rectangle {
            radius: Theme.badgeRadius
            color: Qt.rgba(0, 0, 0, Theme.badgeBackdropOpacity)
        }
        contentItem: Column {
            spacing: Theme.badgeLineSpacing

            Label {
                objectName: "activityLine"
                anchors.right: parent.right
                text: PlayerFormat.activityLine(overlay.stream)
                textFormat: Text.PlainText
                color: Theme.onVideo
                font.pointSize: Theme.captionSize
            }
            Label {
                objectName: "noticeLine"
                anchors.right: parent.right
                visible: text !== ""
                text: PlayerFormat.notice(overlay.stream)
                textFormat: Text.PlainText
                color: Theme.notice
                font.pointSize: Theme.captionSize
            }
        }
    }
}
