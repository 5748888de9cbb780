pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Varmel.Ui

// A row's play button with the row's stream state, and for a film offered in
// several qualities the button of the quality menu.
Row {
    id: cell

    required property int row
    required property string rowState // "idle", "starting", "playing" or "failed"
    required property string playHelp
    required property bool playable
    required property bool hasVariants

    signal playClicked()
    signal qualityClicked(Item button)

    spacing: 4

    // The tooltip lives on this wrapper: a disabled button still explains itself.
    Item {
        id: playArea

        objectName: "playButtonArea"
        anchors.verticalCenter: parent.verticalCenter
        width: Theme.playButtonSize
        height: Theme.playButtonSize

        HoverHandler {
            id: hover
        }

        PlainToolTip {
            objectName: "playToolTip"
            visible: hover.hovered
            text: cell.playHelp
        }

        AbstractButton {
            id: playButton

            objectName: "playButton"
            // The tip's words, as there is no text to read.
            Accessible.name: cell.playHelp
            anchors.fill: parent
            enabled: cell.playable && cell.rowState !== "starting"
            focusPolicy: Qt.NoFocus
            onClicked: cell.playClicked()

            contentItem: Item {
                opacity: hover.hovered ? 1.0 : Theme.playIdleOpacity
                scale: hover.hovered && playButton.enabled ? Theme.playHoverScale : 1.0

                Behavior on scale {
                    NumberAnimation {
                        duration: Theme.hoverAnimationMs
                        easing.type: Easing.OutQuad
                    }
                }
                Behavior on opacity {
                    NumberAnimation {
                        duration: Theme.hoverAnimationMs
                        easing.type: Easing.OutQuad
                    }
                }

                Icon {
                    objectName: "playSymbol"
                    anchors.centerIn: parent
                    visible: cell.rowState === "idle"
                    name: "play.fill"
                    tint: Theme.accent
                    opacity: playButton.enabled ? 1.0 : 0.4
                }

                Spinner {
                    objectName: "startingIndicator"
                    anchors.centerIn: parent
                    visible: cell.rowState === "starting"
                    running: visible
                    size: Theme.iconSize
                    tint: Theme.accent
                }

                Icon {
                    objectName: "playingSymbol"
                    anchors.centerIn: parent
                    visible: cell.rowState === "playing"
                    name: "waveform"
                    tint: Theme.accent
                }

                Icon {
                    objectName: "retrySymbol"
                    anchors.centerIn: parent
                    visible: cell.rowState === "failed"
                    name: "arrow.clockwise"
                    tint: Theme.failure
                }
            }
        }
    }

    Item {
        objectName: "qualityButtonArea"
        anchors.verticalCenter: parent.verticalCenter
        visible: cell.hasVariants
        width: Theme.iconSize
        height: Theme.playButtonSize

        HoverHandler {
            id: qualityHover
        }

        PlainToolTip {
            visible: qualityHover.hovered
            text: "Choose streaming quality"
        }

        AbstractButton {
            id: qualityButton

            objectName: "qualityButton"
            Accessible.name: "Choose streaming quality"
            anchors.fill: parent
            focusPolicy: Qt.NoFocus
            onClicked: cell.qualityClicked(qualityButton)

            contentItem: Icon {
                name: "chevron.down"
                size: Theme.smallIconSize
                tint: Theme.secondaryText
            }
        }
    }
}
