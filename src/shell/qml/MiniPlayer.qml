pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Varmel.Ui
import Varmel.Playback

// The strip under the section's screen while something is loaded and the
// player screen is hidden: a live picture of the one player, the title, a
// status line and the transport buttons. The shell places it, gives it the
// coordinator and brings the player screen back on expanded().
Rectangle {
    id: mini

    required property PlaybackCoordinator coordinator
    readonly property VideoPlayerManager player: coordinator.player

    signal expanded()

    color: Theme.panel
    implicitHeight: row.implicitHeight + 2 * Theme.miniPadding

    RowLayout {
        id: row

        anchors.fill: parent
        anchors.margins: Theme.miniPadding
        spacing: Theme.spacing

        Rectangle {
            Layout.preferredWidth: Theme.miniPictureWidth
            Layout.preferredHeight: Theme.miniPictureHeight
            color: Theme.playerBackground
            radius: Theme.subtitleRadius

            PlayerSurface {
                objectName: "miniSurface"
                anchors.fill: parent
                player: mini.player
                gravity: VideoPlayerManager.ResizeAspect
            }
            // Rounds the picture's corners into the strip.
            Rectangle {
                anchors.fill: parent
                anchors.margins: -border.width / 2
                radius: Theme.subtitleRadius + border.width / 2
                color: "transparent"
                border.color: Theme.panel
                border.width: Theme.smallSpacing
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.badgeLineSpacing

            Label {
                objectName: "miniTitle"
                Layout.fillWidth: true
                text: mini.coordinator.nowPlaying ? mini.coordinator.nowPlaying.title : ""
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Theme.text
                font.pointSize: Theme.headlineSize
                font.bold: true
            }
            // The stage or buffering line, else the times; each time as wide
            // as its widest text, so the duration never moves while the
            // position counts.
            RowLayout {
                id: status

                readonly property string note: PlayerFormat.miniNote(mini.coordinator.stream.miniStageText,
                                                                      mini.player.isBuffering)
                readonly property string text: PlayerFormat.miniStatus(mini.coordinator.stream.miniStageText,
                                                                        mini.player.isBuffering,
                                                                        mini.player.currentTime,
                                                                        mini.player.duration)
                readonly property string widestTime:
                    PlayerFormat.widestTime(Math.max(mini.player.currentTime, mini.player.duration))

                objectName: "miniStatus"
                Layout.fillWidth: true
                spacing: 0
                Accessible.role: Accessible.StaticText
                Accessible.name: text

                Label {
                    objectName: "miniNote"
                    Layout.fillWidth: true
                    visible: status.note !== ""
                    text: status.note
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: Theme.secondaryText
                    font.pointSize: Theme.captionSize
                }
                FigureLabel {
                    objectName: "miniTime"
                    visible: status.note === ""
                    text: PlayerFormat.time(mini.player.currentTime)
                    widestText: status.widestTime
                    horizontalAlignment: Text.AlignLeft
                    color: Theme.secondaryText
                }
                Label {
                    visible: status.note === ""
                    text: " / "
                    color: Theme.secondaryText
                    font.pointSize: Theme.captionSize
                }
                FigureLabel {
                    objectName: "miniDuration"
                    visible: status.note === ""
                    text: PlayerFormat.time(mini.player.duration)
                    widestText: status.widestTime
                    horizontalAlignment: Text.AlignLeft
                    color: Theme.secondaryText
                }
                Item {
                    Layout.fillWidth: true
                    visible: status.note === ""
                }
            }
        }

        IconButton {
            objectName: "miniBack10"
            iconName: "gobackward.10"
            accessibleName: "Back 10 seconds"
            tint: Theme.text
            onClicked: PlayerActions.skip(mini.player, -PlayerFormat.skipSeconds)
        }
        IconButton {
            objectName: "miniPlayPause"
            iconName: mini.player.isPlaying ? "pause.fill" : "play.fill"
            accessibleName: mini.player.isPlaying ? "Pause" : "Play"
            tint: Theme.text
            onClicked: mini.player.toggle()
        }
        IconButton {
            objectName: "miniForward10"
            iconName: "goforward.10"
            accessibleName: "Forward 10 seconds"
            tint: Theme.text
            onClicked: PlayerActions.skip(mini.player, PlayerFormat.skipSeconds)
        }
        IconButton {
            objectName: "miniExpand"
            iconName: "arrow.up.left.and.arrow.down.right"
            tint: Theme.text
            tip: "Expand"
            onClicked: mini.expanded()
        }
        IconButton {
            objectName: "miniClose"
            iconName: "xmark"
            tint: Theme.text
            tip: "Close player"
            onClicked: PlayerActions.stopPlayback(mini.coordinator)
        }
    }
}
