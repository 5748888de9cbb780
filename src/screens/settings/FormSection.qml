import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Varmel.Ui

// One titled group of the settings form: the title above, the rows on a
// rounded panel.
ColumnLayout {
    id: section

    required property string title
    default property alias rows: body.data

    spacing: Theme.smallSpacing

    Label {
        Layout.leftMargin: Theme.smallSpacing
        text: section.title
        textFormat: Text.PlainText
        color: Theme.secondaryText
        font.pointSize: Theme.bodySize
        font.bold: true
    }

    Control {
        Layout.fillWidth: true
        padding: Theme.formSectionPadding
        palette.button: Theme.panelHover
        palette.mid: Theme.separator
        palette.base: Theme.background

        background: Rectangle {
            radius: Theme.cornerRadius
            color: Theme.panel
        }

        contentItem: ColumnLayout {
            id: body

            spacing: Theme.formRowSpacing
        }
    }
}
