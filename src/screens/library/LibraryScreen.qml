import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Varmel.Ui
import Varmel.Playback
import Varmel.Screens

// Library: the video files saved in the downloads folder, then the watch
// history, newest first. The history is the long list, so it is the view's
// own model; the saved files and the headings ride in its header.
Rectangle {
    id: screen

    required property LibraryStore library
    required property DownloadManager downloads
    required property PlaybackCoordinator playback

    readonly property alias controller: controller

    // Something started playing: the window shows the player.
    signal playerRequested()
    // A failure the user must know about.
    signal noticeRaised(string text)

    objectName: "libraryScreen"
    color: Theme.background

    LibraryController {
        id: controller

        library: screen.library
        downloads: screen.downloads
        playback: screen.playback

        onPlayerRequested: screen.playerRequested()
        onNoticeRaised: text => screen.noticeRaised(text)
    }

    // The screen is made afresh each time its section is chosen, and shown
    // again when the full-window player closes: both rescan the folder.
    Component.onCompleted: controller.appeared()
    onVisibleChanged: if (visible) controller.appeared()

    ConfirmationAlert {
        id: clearConfirmation

        objectName: "clearHistoryConfirmation"
        title: "Clear History?"
        message: "Every entry of the watch history is removed, with its resume position."
        actionText: "Clear History"
        onAccepted: controller.clearHistory()
    }

    ListView {
        id: list

        objectName: "historyList"
        anchors.fill: parent
        topMargin: Theme.inset
        bottomMargin: Theme.inset
        leftMargin: Theme.inset
        rightMargin: Theme.inset
        spacing: Theme.inset
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: controller.historyModel
        ScrollBar.vertical: ScrollBar {}

        readonly property real rowWidth: width - leftMargin - rightMargin

        header: ColumnLayout {
            width: list.rowWidth
            spacing: Theme.inset

            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.spacing

                Label {
                    Layout.fillWidth: true
                    text: "Library"
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: Theme.text
                    font.pointSize: Theme.largeTitleSize
                    font.bold: true
                }

                Button {
                    objectName: "clearHistoryButton"
                    visible: controller.historyModel.count > 0
                    text: "Clear History"
                    onClicked: clearConfirmation.open()
                }
            }

            Label {
                text: "Saved on this computer"
                textFormat: Text.PlainText
                color: Theme.text
                font.pointSize: Theme.title3Size
                font.bold: true
            }

            Label {
                objectName: "savedEmptyText"
                Layout.fillWidth: true
                visible: controller.savedFilesModel.count === 0
                text: controller.savedEmptyText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.secondaryText
                font.pointSize: Theme.bodySize
            }

            Repeater {
                objectName: "savedFiles"
                model: controller.savedFilesModel

                delegate: ListCard {
                    id: savedCard

                    required property int index
                    required property string title
                    required property string sizeText

                    objectName: "savedCard"
                    Layout.fillWidth: true

                    contentItem: RowLayout {
                        spacing: Theme.spacing

                        Icon {
                            name: "film"
                            tint: Theme.text
                        }

                        Label {
                            objectName: "savedTitle"
                            Layout.fillWidth: true
                            text: savedCard.title
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            color: Theme.text
                            font.pointSize: Theme.bodySize
                        }

                        Label {
                            objectName: "savedSize"
                            text: savedCard.sizeText
                            textFormat: Text.PlainText
                            color: Theme.secondaryText
                            font.pointSize: Theme.bodySize
                        }

                        Button {
                            objectName: "savedPlayButton"
                            text: "Play"
                            Accessible.name: "Play " + savedCard.title
                            onClicked: controller.playLocalAt(savedCard.index)
                        }
                    }
                }
            }

            Label {
                text: "History"
                textFormat: Text.PlainText
                color: Theme.text
                font.pointSize: Theme.title3Size
                font.bold: true
            }

            Label {
                objectName: "historyEmptyText"
                visible: controller.historyModel.count === 0
                text: "Nothing watched yet."
                textFormat: Text.PlainText
                color: Theme.secondaryText
                font.pointSize: Theme.bodySize
            }

            // A list puts no spacing after its header: this empty last
            // child gives the first history row its gap.
            Item {
                Layout.preferredHeight: 0
            }
        }

        delegate: ListCard {
            id: historyCard

            required property int index
            required property string title
            required property bool resumable
            required property string progressText
            required property string dateText
            required property double position
            required property double duration

            objectName: "historyCard"
            width: list.rowWidth

            contentItem: RowLayout {
                spacing: Theme.spacing

                Label {
                    objectName: "historyTitle"
                    Layout.fillWidth: true
                    text: historyCard.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: Theme.text
                    font.pointSize: Theme.bodySize
                }

                // The position moves while the film plays: the date and the
                // buttons beside it stay put.
                FigureLabel {
                    objectName: "historyProgress"
                    visible: historyCard.resumable
                    text: historyCard.progressText
                    widestText: PlayerFormat.widestTime(Math.max(historyCard.position, historyCard.duration))
                                + " / " + PlayerFormat.widestTime(Math.max(historyCard.position, historyCard.duration))
                    horizontalAlignment: Text.AlignRight
                    color: Theme.secondaryText
                }

                Label {
                    objectName: "historyDate"
                    text: historyCard.dateText
                    textFormat: Text.PlainText
                    color: Theme.secondaryText
                    font.pointSize: Theme.captionSize
                }

                Button {
                    objectName: "historyPlayButton"
                    text: historyCard.resumable ? "Resume" : "Play"
                    Accessible.name: text + " " + historyCard.title
                    onClicked: controller.resumeAt(historyCard.index)
                }

                IconButton {
                    objectName: "historyRemoveButton"
                    iconName: "xmark"
                    tint: Theme.secondaryText
                    size: Theme.smallIconSize
                    accessibleName: "Remove " + historyCard.title + " from the history"
                    onClicked: controller.removeAt(historyCard.index)
                }
            }
        }
    }
}
