pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Varmel.Playback
import Varmel.Ui

// The control bar of the player screen: the scrubber with its buffered range
// and times, and the row of buttons and menus.
ColumnLayout {
    id: controls

    required property VideoPlayerManager player
    required property SubtitleManager subtitles
    required property ScrubState scrub
    required property FileDialogFolders folders
    // One of the bar's menus is open: the bars stay while it shows.
    readonly property bool menuOpen: subtitleMenu.menuOpen || audioMenu.visible || speedMenu.visible
                                     || aspectMenu.visible

    spacing: Theme.controlBarSpacing

    RowLayout {
        spacing: Theme.playerPanelSpacing
        Layout.fillWidth: true

        FigureLabel {
            id: positionLabel

            readonly property double seconds: controls.scrub.active ? controls.scrub.value
                                                                    : controls.player.currentTime

            objectName: "positionLabel"
            text: PlayerFormat.time(seconds)
            widestText: PlayerFormat.widestTime(Math.max(seconds, controls.player.duration))
        }

        Item {
            id: scrubber

            Layout.fillWidth: true
            implicitHeight: Theme.scrubberHeight

            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                height: Theme.bufferBarHeight
                radius: height / 2
                color: Qt.rgba(1, 1, 1, Theme.bufferTrackOpacity)
            }
            Rectangle {
                objectName: "bufferedBar"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width * PlayerFormat.bufferFraction(controls.player.bufferedTo, controls.player.duration)
                height: Theme.bufferBarHeight
                radius: height / 2
                color: Qt.rgba(1, 1, 1, Theme.bufferFillOpacity)
            }

            Slider {
                id: slider

                objectName: "scrubSlider"
                Accessible.name: "Position"
                anchors.fill: parent
                padding: 0
                from: 0
                to: Math.max(controls.player.duration, 1)
                enabled: controls.player.duration > 0
                value: controls.scrub.active ? controls.scrub.value : controls.player.currentTime
                focusPolicy: Qt.NoFocus
                // The player keeps playing while the user drags; it seeks once, on release.
                onMoved: controls.scrub.move(value)
                onPressedChanged: {
                    if (!pressed)
                        controls.scrub.finish(controls.player)
                }

                background: Item {
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: slider.visualPosition * parent.width
                        height: Theme.bufferBarHeight
                        radius: height / 2
                        color: Theme.accent
                        visible: slider.enabled
                    }
                }
                handle: Rectangle {
                    x: slider.visualPosition * (slider.availableWidth - width)
                    anchors.verticalCenter: parent.verticalCenter
                    implicitWidth: Theme.scrubHandleSize
                    implicitHeight: Theme.scrubHandleSize
                    radius: width / 2
                    color: slider.pressed ? Theme.accent : Theme.onVideo
                    visible: slider.enabled
                }
            }
        }

        FigureLabel {
            objectName: "durationLabel"
            text: PlayerFormat.time(controls.player.duration)
            widestText: PlayerFormat.widestTime(controls.player.duration)
        }
    }

    RowLayout {
        spacing: Theme.controlRowSpacing
        Layout.fillWidth: true

        IconButton {
            objectName: "backButton10"
            iconName: "gobackward.10"
            accessibleName: "Back 10 seconds"
            onClicked: PlayerActions.skip(controls.player, -PlayerFormat.skipSeconds)
        }
        IconButton {
            objectName: "playPauseButton"
            iconName: controls.player.isPlaying ? "pause.fill" : "play.fill"
            accessibleName: controls.player.isPlaying ? "Pause" : "Play"
            size: Theme.playIconSize
            Layout.preferredWidth: Math.max(implicitWidth, Theme.playPauseWidth)
            onClicked: controls.player.toggle()
        }
        IconButton {
            objectName: "forwardButton10"
            iconName: "goforward.10"
            accessibleName: "Forward 10 seconds"
            onClicked: PlayerActions.skip(controls.player, PlayerFormat.skipSeconds)
        }
        IconButton {
            objectName: "muteButton"
            iconName: controls.player.isMuted || controls.player.volume === 0 ? "speaker.slash.fill" : "speaker.wave.2.fill"
            accessibleName: controls.player.isMuted ? "Unmute" : "Mute"
            Layout.preferredWidth: Math.max(implicitWidth, Theme.muteWidth)
            onClicked: PlayerActions.toggleMute(controls.player)
        }
        Slider {
            id: volume

            objectName: "volumeSlider"
            Accessible.name: "Volume"
            Layout.preferredWidth: Theme.volumeSliderWidth
            from: 0
            to: 1
            value: controls.player.volume
            focusPolicy: Qt.NoFocus
            onMoved: PlayerActions.setVolume(controls.player, value)

            background: Rectangle {
                x: volume.leftPadding
                y: volume.topPadding + (volume.availableHeight - height) / 2
                width: volume.availableWidth
                height: Theme.bufferBarHeight
                radius: height / 2
                color: Qt.rgba(1, 1, 1, Theme.bufferFillOpacity)

                Rectangle {
                    width: volume.visualPosition * parent.width
                    height: parent.height
                    radius: height / 2
                    color: Theme.onVideo
                }
            }
            handle: Rectangle {
                x: volume.leftPadding + volume.visualPosition * (volume.availableWidth - width)
                y: volume.topPadding + (volume.availableHeight - height) / 2
                implicitWidth: Theme.volumeHandleSize
                implicitHeight: Theme.volumeHandleSize
                radius: width / 2
                color: Theme.onVideo
            }
        }

        Item {
            Layout.fillWidth: true
        }

        SubtitleMenu {
            id: subtitleMenu

            subtitles: controls.subtitles
            folders: controls.folders
        }

        IconButton {
            id: audioButton

            objectName: "audioButton"
            iconName: "waveform"
            tip: "Audio track"
            tipSuppressed: audioMenu.visible
            visible: controls.player.audioOptions.count >= 2
            onClicked: audioMenu.open()

            ControlBarMenu {
                id: audioMenu

                objectName: "audioMenu"

                Instantiator {
                    model: controls.player.audioOptions
                    delegate: PlainMenuItem {
                        required property int index
                        required property string displayName
                        required property bool selected

                        text: displayName
                        checked: selected
                        // A film's tracks may differ only in the language that ends their names.
                        elide: Text.ElideMiddle
                        onTriggered: controls.player.selectAudio(index)
                    }
                    onObjectAdded: (index, object) => audioMenu.insertItem(index, object)
                    onObjectRemoved: (index, object) => audioMenu.removeItem(object)
                }
            }
        }

        ToolButton {
            id: speedButton

            objectName: "speedButton"
            Accessible.name: "Playback speed"
            text: PlayerFormat.rateLabel(controls.player.rate)
            focusPolicy: Qt.NoFocus
            font.pointSize: Theme.title3Size
            palette.buttonText: Theme.onVideo
            background: null
            onClicked: speedMenu.open()
            ToolTip.visible: hovered && !speedMenu.visible
            ToolTip.delay: Theme.toolTipDelay
            ToolTip.text: "Playback speed"

            ControlBarMenu {
                id: speedMenu

                objectName: "speedMenu"

                Instantiator {
                    model: PlayerFormat.speeds
                    delegate: PlainMenuItem {
                        required property var modelData

                        text: PlayerFormat.speedItem(modelData)
                        checked: modelData === controls.player.rate
                        onTriggered: controls.player.setRate(modelData)
                    }
                    onObjectAdded: (index, object) => speedMenu.insertItem(index, object)
                    onObjectRemoved: (index, object) => speedMenu.removeItem(object)
                }
            }
        }

        IconButton {
            id: aspectButton

            objectName: "aspectButton"
            iconName: "picture.ratio"
            tip: "Aspect ratio"
            tipSuppressed: aspectMenu.visible
            onClicked: aspectMenu.open()

            ControlBarMenu {
                id: aspectMenu

                objectName: "aspectMenu"

                Instantiator {
                    model: controls.player.aspectNames
                    delegate: PlainMenuItem {
                        required property int index
                        required property string modelData

                        text: modelData
                        checked: index === controls.player.aspect
                        onTriggered: controls.player.setAspectByText(modelData)
                    }
                    onObjectAdded: (index, object) => aspectMenu.insertItem(index, object)
                    onObjectRemoved: (index, object) => aspectMenu.removeItem(object)
                }
            }
        }

        IconButton {
            objectName: "fullScreenButton"
            iconName: "arrow.up.left.and.arrow.down.right"
            tip: "Full screen"
            onClicked: PlayerActions.toggleFullScreen(controls)
        }
    }
}
