import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Varmel.Ui

// A folder setting: its title, the path (its head gives way first, so the
// folder's own name stays readable) and "Choose…".
RowLayout {
    id: row

    required property string title
    required property string path

    signal chooseClicked()

    spacing: Theme.spacing

    Label {
        text: row.title
        textFormat: Text.PlainText
        color: Theme.text
        font.pointSize: Theme.bodySize
    }

    Item {
        Layout.fillWidth: true
    }

    Label {
        objectName: "folderPath"
        Layout.maximumWidth: Theme.pathMaximumWidth
        text: row.path
        textFormat: Text.PlainText
        elide: Text.ElideLeft
        maximumLineCount: 1
        color: Theme.secondaryText
        font.pointSize: Theme.captionSize
    }

    Button {
        objectName: "chooseButton"
        text: "Choose\u2026"
        Accessible.name: "Choose the " + row.title.toLowerCase()
        onClicked: row.chooseClicked()
    }
}
