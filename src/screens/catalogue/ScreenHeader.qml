import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Varmel.Ui
import Varmel.Screens

// A catalogue screen's title with the grid/list switch at its end.
RowLayout {
    id: header

    required property string title
    required property SettingsStore settings

    spacing: Theme.spacing

    Label {
        Layout.fillWidth: true
        text: header.title
        textFormat: Text.PlainText
        elide: Text.ElideRight
        color: Theme.text
        font.pointSize: Theme.largeTitleSize
        font.bold: true
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    ViewModeToggle {
        objectName: "viewModeToggle"
        settings: header.settings
    }
}
