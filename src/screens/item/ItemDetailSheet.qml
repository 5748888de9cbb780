pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Varmel.Ui
import Varmel.Playback
import Varmel.Screens

// One catalogue item over the window: its poster and lines, its licence,
// and once loaded its files with what they allow (play, save, the item's
// own .torrent). It loads the files each time an item is handed in.
SheetFrame {
    id: sheet

    required property PlaybackCoordinator playback
    required property DownloadManager downloads
    // The item shown (a MediaItem); none empties the sheet and drops any
    // answer still on its way.
    property var item

    readonly property alias controller: controller
    // The header's lines wrap up to these counts and then end in "…".
    readonly property int titleLines: 3
    readonly property int detailLines: 2

    signal playStarted()
    signal downloadStarted()
    signal noticeRaised(string text)
    signal linkOpened(url link)
    signal torrentInspected(url link)

    objectName: "itemSheet"
    height: Math.min(Theme.itemSheetHeight, parent ? areaHeight - Theme.inset * 2 : Theme.itemSheetHeight)

    ItemController {
        id: controller

        playback: sheet.playback
        downloads: sheet.downloads
        item: sheet.item

        onPlayStarted: sheet.playStarted()
        onDownloadStarted: sheet.downloadStarted()
        onNoticeRaised: text => sheet.noticeRaised(text)
        onLinkOpened: link => sheet.linkOpened(link)
        onTorrentInspected: link => sheet.torrentInspected(link)
    }

    contentItem: ColumnLayout {
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: Theme.itemSheetHeadPadding
            Layout.leftMargin: Theme.itemSheetHeadPadding
            Layout.rightMargin: Theme.itemSheetHeadPadding

            Item {
                Layout.fillWidth: true
            }

            IconButton {
                objectName: "closeButton"
                iconName: "xmark.circle.fill"
                tint: Theme.secondaryText
                size: Theme.closeButtonSize
                accessibleName: "Close"
                onClicked: sheet.close()
            }
        }

        Flickable {
            id: flick

            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: width
            contentHeight: body.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {
                policy: flick.contentHeight > flick.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
            }

            ColumnLayout {
                id: body

                width: flick.width
                spacing: 0

                RowLayout {
                    Layout.fillWidth: true
                    Layout.margins: Theme.itemPadding
                    spacing: Theme.itemPadding

                    Rectangle {
                        id: posterFrame

                        Layout.alignment: Qt.AlignTop
                        Layout.preferredWidth: Theme.itemPosterWidth
                        Layout.preferredHeight: Theme.itemPosterHeight
                        color: Theme.panel

                        Image {
                            objectName: "itemPoster"
                            anchors.fill: parent
                            source: controller.thumbnailURL
                            visible: status === Image.Ready
                            asynchronous: true
                            fillMode: Image.PreserveAspectFit
                            sourceSize.width: posterFrame.width * Screen.devicePixelRatio
                            sourceSize.height: posterFrame.height * Screen.devicePixelRatio
                        }

                        RoundedCorners {
                            surface: Theme.background
                            cornerRadius: Theme.itemPosterRadius
                        }
                    }

                    ColumnLayout {
                        Layout.alignment: Qt.AlignTop
                        Layout.fillWidth: true
                        spacing: Theme.itemSpacing

                        Label {
                            objectName: "itemTitle"
                            Layout.fillWidth: true
                            text: controller.title
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            maximumLineCount: sheet.titleLines
                            elide: Text.ElideRight
                            color: Theme.text
                            font.pointSize: Theme.titleSize
                            font.bold: true
                            Accessible.role: Accessible.Heading
                            Accessible.name: text
                        }

                        Label {
                            objectName: "itemYearAndCreator"
                            Layout.fillWidth: true
                            text: controller.yearAndCreator
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            maximumLineCount: sheet.detailLines
                            elide: Text.ElideRight
                            color: Theme.secondaryText
                            font.pointSize: Theme.bodySize
                        }

                        Label {
                            objectName: "itemSubjects"
                            Layout.fillWidth: true
                            visible: text !== ""
                            text: controller.subjectsLine
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            maximumLineCount: sheet.detailLines
                            elide: Text.ElideRight
                            color: Theme.secondaryText
                            font.pointSize: Theme.captionSize
                        }

                        RowLayout {
                            objectName: "licenseLine"
                            Layout.fillWidth: true
                            visible: controller.hasLicense
                            spacing: Theme.smallSpacing

                            Icon {
                                name: "checkmark.seal"
                                size: Theme.smallIconSize
                                description: "Licensed"
                            }

                            Label {
                                text: "License:"
                                textFormat: Text.PlainText
                                color: Theme.secondaryText
                                font.pointSize: Theme.captionSize
                            }

                            LinkText {
                                objectName: "licenseLink"
                                Layout.fillWidth: true
                                visible: controller.licenseIsLink
                                text: controller.licenseTitle
                                font.pointSize: Theme.captionSize
                                onClicked: controller.openLicense()
                            }

                            // An address the browser is not handed is no link.
                            Label {
                                objectName: "licenseText"
                                Layout.fillWidth: true
                                visible: !controller.licenseIsLink
                                text: controller.licenseTitle
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                color: Theme.secondaryText
                                font.pointSize: Theme.captionSize
                            }
                        }

                        RowLayout {
                            objectName: "noLicenseWarning"
                            Layout.fillWidth: true
                            visible: !controller.hasLicense
                            spacing: Theme.smallSpacing

                            Icon {
                                Layout.alignment: Qt.AlignTop
                                name: "info.circle"
                                size: Theme.smallIconSize
                                tint: Theme.warning
                            }

                            Label {
                                Layout.fillWidth: true
                                text: "No license information provided by the catalog. Don't assume this item is public domain."
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                color: Theme.warning
                                font.pointSize: Theme.captionSize
                            }
                        }

                        Label {
                            objectName: "itemSummary"
                            Layout.fillWidth: true
                            visible: text !== ""
                            text: controller.summary
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            maximumLineCount: Theme.itemSummaryLines
                            elide: Text.ElideRight
                            color: Theme.text
                            font.pointSize: Theme.calloutSize
                        }

                        LinkText {
                            objectName: "pageLink"
                            text: "View on " + Catalogue.displayName
                            font.pointSize: Theme.calloutSize
                            onClicked: controller.openPage()
                        }
                    }
                }

                ItemFiles {
                    Layout.fillWidth: true
                    Layout.leftMargin: Theme.itemPadding
                    Layout.rightMargin: Theme.itemPadding
                    Layout.bottomMargin: Theme.itemPadding
                    controller: controller
                }
            }
        }
    }
}
