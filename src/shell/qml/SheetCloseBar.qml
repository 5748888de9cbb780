import QtQuick
import QtQuick.Controls.Basic
import Varmel.Playback

// The way out of a sheet whose content is not built in.
Item {
    id: bar

    signal closeRequested()

    Button {
        objectName: "sheetCloseButton"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: Theme.inset
        text: "Close"
        onClicked: bar.closeRequested()
    }
}
