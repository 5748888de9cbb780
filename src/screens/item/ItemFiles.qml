pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Varmel.Ui
import Varmel.Screens

// The files part of the item sheet: loading, the failure, or the banner, the
// playable files, the download-only ones, the subtitle note and the item's
// .torrent.
ColumnLayout {
    id: files

    required property ItemController controller

    readonly property bool loaded: controller.filesState === ItemController.Loaded

    spacing: Theme.itemSpacing

    RowLayout {
        objectName: "filesLoading"
        visible: files.controller.filesState === ItemController.Loading
        spacing: Theme.spacing

        Spinner {
            objectName: "filesSpinner"
            size: Theme.inlineSpinnerSize
            running: parent.visible
            Accessible.name: "Inspecting files\u2026"
        }

        Label {
            text: "Inspecting files\u2026"
            textFormat: Text.PlainText
            color: Theme.secondaryText
            font.pointSize: Theme.bodySize
        }
    }

    RowLayout {
        objectName: "filesFailure"
        Layout.fillWidth: true
        visible: files.controller.filesState === ItemController.Failed
        spacing: Theme.smallSpacing

        Icon {
            Layout.alignment: Qt.AlignTop
            name: "wifi.exclamationmark"
        }

        Label {
            objectName: "filesFailureText"
            Layout.fillWidth: true
            text: "Couldn't load item files: " + files.controller.error
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.secondaryText
            font.pointSize: Theme.bodySize
        }
    }

    RowLayout {
        objectName: "banner"
        Layout.fillWidth: true
        visible: files.loaded && files.controller.banner !== ""
        spacing: Theme.smallSpacing

        Icon {
            objectName: "bannerIcon"
            Layout.alignment: Qt.AlignTop
            name: files.controller.bannerIcon
            tint: Theme.warning
        }

        Label {
            objectName: "bannerText"
            Layout.fillWidth: true
            text: files.controller.banner
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.warning
            font.pointSize: Theme.bodySize
        }
    }

    Label {
        objectName: "playHeading"
        visible: playableRows.count > 0
        text: "Play"
        textFormat: Text.PlainText
        color: Theme.text
        font.pointSize: Theme.headlineSize
        font.bold: true
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    // The rows sit in a Column, never straight in the layout: Qt 6.4's
    // layouts keep a Repeater's rows after they are freed (a new item, or
    // none once the sheet closes) and read them on the next resize.
    Column {
        id: playableColumn

        Layout.fillWidth: true
        visible: playableRows.count > 0
        spacing: files.spacing

        Repeater {
            id: playableRows

            model: files.controller.playable

            delegate: FileRow {
                required property int index

                objectName: "playableRow"
                width: playableColumn.width
                onPlayClicked: files.controller.play(index)
                onSaveClicked: files.controller.save(index)
            }
        }
    }

    Label {
        objectName: "otherHeading"
        Layout.topMargin: Theme.itemGroupExtraTop
        visible: otherRows.count > 0
        text: "Other video files (download only)"
        textFormat: Text.PlainText
        color: Theme.text
        font.pointSize: Theme.headlineSize
        font.bold: true
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    Column {
        id: otherColumn

        Layout.fillWidth: true
        visible: otherRows.count > 0
        spacing: files.spacing

        Repeater {
            id: otherRows

            model: files.controller.otherVideos

            delegate: FileRow {
                required property int index

                objectName: "otherRow"
                width: otherColumn.width
                onSaveClicked: files.controller.saveOther(index)
            }
        }
    }

    RowLayout {
        objectName: "subtitleNote"
        visible: files.controller.subtitleCount > 0
        spacing: Theme.smallSpacing

        Icon {
            name: "captions.bubble"
            size: Theme.smallIconSize
        }

        Label {
            text: files.controller.subtitleNote
            textFormat: Text.PlainText
            color: Theme.secondaryText
            font.pointSize: Theme.captionSize
        }
    }

    Button {
        objectName: "torrentButton"
        visible: String(files.controller.torrentURL) !== ""
        text: "Inspect " + Catalogue.displayName + " .torrent"
        Accessible.name: text
        font.pointSize: Theme.captionSize
        onClicked: files.controller.inspectTorrent()
    }
}
