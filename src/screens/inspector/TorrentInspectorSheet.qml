pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Varmel.Ui
import Varmel.Screens

// The inspected torrent: name, info hash, files, trackers and the ways to
// hand it to the BitTorrent client chosen on this computer. It never starts
// the built-in engine.
Rectangle {
    id: sheet

    // The torrent shown, followed as it changes; Close ends the inspection.
    required property TorrentInspection inspection

    readonly property alias inspector: inspector

    // A magnet link or torrent file for the desktop's BitTorrent client.
    signal openedExternally(url link)

    objectName: "torrentInspectorSheet"
    implicitWidth: Theme.inspectorWidth
    implicitHeight: Theme.inspectorHeight
    color: Theme.background

    TorrentInspectorModel {
        id: inspector

        inspection: sheet.inspection
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Theme.inspectorPadding
        spacing: Theme.spacing

        RowLayout {
            Layout.fillWidth: true

            // Breaks between words; only a run longer than the line breaks
            // inside. A name the two lines cut short shows whole in a tip.
            Label {
                id: nameText

                objectName: "inspectorName"
                Layout.fillWidth: true
                text: inspector.name
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                color: Theme.text
                font.pointSize: Theme.title2Size
                font.bold: true

                HoverHandler {
                    id: nameHover
                }

                PlainToolTip {
                    objectName: "inspectorNameToolTip"
                    visible: nameHover.hovered && nameText.truncated
                    text: inspector.name
                }
            }

            Button {
                objectName: "inspectorCloseButton"
                implicitHeight: Theme.buttonHeight
                Layout.alignment: Qt.AlignTop
                text: "Close"
                onClicked: sheet.inspection.close()
            }
        }

        TextEdit {
            objectName: "infoHashLine"
            Layout.fillWidth: true
            text: inspector.infoHashLine
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WrapAnywhere
            color: Theme.secondaryText
            selectionColor: Theme.selection
            font.family: "monospace"
            font.pointSize: Theme.captionSize
        }

        RowLayout {
            Layout.fillWidth: true
            visible: !inspector.hasFiles
            spacing: Theme.smallSpacing

            Icon {
                Layout.alignment: Qt.AlignTop
                name: "info.circle"
            }

            Label {
                objectName: "magnetNote"
                Layout.fillWidth: true
                text: inspector.magnetNote
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.secondaryText
                font.pointSize: Theme.bodySize
            }
        }

        Label {
            objectName: "summaryLine"
            Layout.fillWidth: true
            visible: inspector.hasFiles
            text: inspector.summaryLine
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: Theme.text
            font.pointSize: Theme.bodySize
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: Theme.inspectorFileListMinHeight
            visible: inspector.hasFiles
            radius: Theme.smallCornerRadius
            color: Theme.panel

            ListView {
                id: fileList

                objectName: "fileList"
                anchors.fill: parent
                anchors.margins: Theme.smallSpacing
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: inspector.files

                ScrollBar.vertical: ListScrollBar {
                    id: fileScrollBar

                    objectName: "fileScrollBar"
                }

                delegate: RowLayout {
                    id: fileRow

                    required property string path
                    required property string sizeText
                    required property string symbol

                    // The sizes end clear of the scroll bar.
                    width: ListView.view.width - fileScrollBar.width
                    height: Theme.fileRowHeight
                    spacing: Theme.smallSpacing

                    Icon {
                        objectName: "fileSymbol"
                        name: fileRow.symbol
                        size: Theme.smallIconSize
                    }

                    Label {
                        objectName: "filePath"
                        Layout.fillWidth: true
                        text: fileRow.path
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                        color: Theme.text
                        font.pointSize: Theme.bodySize
                    }

                    Label {
                        objectName: "fileSize"
                        text: fileRow.sizeText
                        textFormat: Text.PlainText
                        color: Theme.secondaryText
                        font.pointSize: Theme.bodySize
                    }
                }
            }
        }

        Label {
            objectName: "trackerLine"
            visible: inspector.trackerLine !== ""
            text: inspector.trackerLine
            textFormat: Text.PlainText
            color: Theme.secondaryText
            font.pointSize: Theme.captionSize
        }

        // A magnet link has no file list: the rest stays at the top.
        Item {
            Layout.fillHeight: true
            visible: !inspector.hasFiles
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.smallSpacing

            Icon {
                Layout.alignment: Qt.AlignTop
                name: "hand.raised"
                size: Theme.smallIconSize
                tint: Theme.warning
            }

            Label {
                objectName: "handOffNote"
                Layout.fillWidth: true
                text: inspector.handOffNote
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.warning
                font.pointSize: Theme.captionSize
            }
        }

        // A row that wraps: four buttons at the window's text size are
        // wider than the sheet.
        Flow {
            objectName: "inspectorButtons"
            Layout.fillWidth: true
            spacing: Theme.smallSpacing

            Button {
                id: openInApp

                objectName: "openInTorrentAppButton"
                visible: inspector.hasMagnet
                text: "Open in Torrent App"
                onClicked: sheet.openedExternally(inspector.magnet)

                // The prominent button of the sheet, in the accent colour.
                background: Rectangle {
                    implicitWidth: Theme.buttonMinimumWidth
                    implicitHeight: Theme.buttonHeight
                    radius: Theme.smallCornerRadius
                    color: openInApp.down ? Qt.darker(Theme.accent, 1.2) : Theme.accent
                }
            }

            Button {
                objectName: "copyMagnetButton"
                implicitHeight: Theme.buttonHeight
                visible: inspector.hasMagnet
                text: "Copy Magnet"
                onClicked: inspector.copyMagnet()
            }

            Button {
                objectName: "openTorrentInAppButton"
                implicitHeight: Theme.buttonHeight
                visible: inspector.hasFile
                text: "Open .torrent in App"
                onClicked: sheet.openedExternally(inspector.fileUrl)
            }

            Button {
                objectName: "revealButton"
                implicitHeight: Theme.buttonHeight
                visible: inspector.hasFile
                text: "Reveal"
                onClicked: inspector.reveal()
            }
        }
    }
}
