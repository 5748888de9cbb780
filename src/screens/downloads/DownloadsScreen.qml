pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Varmel.Ui
import Varmel.Playback
import Varmel.Screens

// Downloads: the catalogue downloads with their controls, the storage line,
// and the torrent sessions that still run, streamed or only seeding, each
// with its figures and Stop. Both lists are short and follow their owners
// live.
Rectangle {
    id: screen

    required property DownloadManager downloads
    required property CacheManager cache
    required property TorrentEngine engine
    required property PlaybackCoordinator playback

    readonly property alias controller: controller

    // Something started playing: the window shows the player.
    signal playerRequested()

    objectName: "downloadsScreen"
    color: Theme.background

    DownloadsController {
        id: controller

        downloads: screen.downloads
        cache: screen.cache
        engine: screen.engine
        playback: screen.playback

        onPlayerRequested: screen.playerRequested()
    }

    Flickable {
        id: flick

        objectName: "downloadsFlickable"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + Theme.inset * 2
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column

            x: Theme.inset
            y: Theme.inset
            width: flick.width - Theme.inset * 2
            spacing: Theme.downloadListSpacing

            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.spacing

                Label {
                    Layout.fillWidth: true
                    text: "Downloads"
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: Theme.text
                    font.pointSize: Theme.largeTitleSize
                    font.bold: true
                }

                Button {
                    objectName: "clearFinishedButton"
                    text: "Clear Finished"
                    onClicked: controller.clearFinished()
                }
            }

            Label {
                objectName: "storageLine"
                Layout.fillWidth: true
                text: controller.storageText
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.secondaryText
                font.pointSize: Theme.captionSize
            }

            Label {
                objectName: "noDownloadsText"
                visible: taskCards.count === 0
                text: "No active downloads."
                textFormat: Text.PlainText
                color: Theme.secondaryText
                font.pointSize: Theme.bodySize
            }

            // The cards sit in Columns, never straight in the layout: Qt 6.4's
            // layouts keep a Repeater's freed items and read them on the next
            // resize, as when a card goes while the player covers this screen.
            Column {
                id: taskColumn

                Layout.fillWidth: true
                visible: taskCards.count > 0
                spacing: Theme.downloadListSpacing

                Repeater {
                    id: taskCards

                    objectName: "downloadCards"
                    model: controller.tasksModel

                    delegate: DownloadCard {
                        required property var model

                        width: taskColumn.width
                        fileName: model.fileName
                        taskState: model.state
                        progress: model.progress
                        statusText: model.statusText

                        onPauseClicked: controller.pause(model.id)
                        onResumeClicked: controller.resume(model.id)
                        onPlayClicked: controller.play(model.id)
                        onCancelClicked: controller.cancel(model.id)
                    }
                }
            }

            Label {
                objectName: "sessionsHeading"
                visible: sessionCards.count > 0
                text: "Torrent streams & seeding"
                textFormat: Text.PlainText
                color: Theme.text
                font.pointSize: Theme.title3Size
                font.bold: true
            }

            Column {
                id: sessionColumn

                Layout.fillWidth: true
                visible: sessionCards.count > 0
                spacing: Theme.downloadListSpacing

                Repeater {
                    id: sessionCards

                    objectName: "sessionCards"
                    model: controller.sessionsModel

                    delegate: SessionCard {
                        required property var model

                        width: sessionColumn.width
                        title: model.title
                        streaming: model.streaming
                        streamProgress: model.streamProgress
                        figuresText: model.figuresText

                        onStopClicked: controller.stopSession(model.id)
                    }
                }
            }

            Label {
                objectName: "downloadsNote"
                Layout.fillWidth: true
                text: "Downloads restart from scratch (or from pause) if the app quits mid-transfer; finished files are always kept."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.secondaryText
                font.pointSize: Theme.captionSize
            }
        }
    }
}
