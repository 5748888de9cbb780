import QtQuick
import QtQuick.Controls.Basic
import Varmel.Playback

// A sheet whose content is not built in yet: its title and the way out.
Item {
    id: sheet

    required property string title

    signal closeRequested()

    Label {
        objectName: "sheetTitle"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: Theme.inset
        text: sheet.title
        textFormat: Text.PlainText
        elide: Text.ElideRight
        color: Theme.text
        font.pointSize: Theme.titleSize
        font.bold: true
    }

    Button {
        objectName: "sheetCloseButton"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: Theme.inset
        text: "Close"
        onClicked: sheet.closeRequested()
    }
}
