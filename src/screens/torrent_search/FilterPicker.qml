import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Varmel.Ui

// A titled pop-up choice of the filter bar. The box fits its widest choice
// and gives way when the window is narrow.
RowLayout {
    id: picker

    property string title
    property alias model: box.model
    property alias currentIndex: box.currentIndex

    signal chosen(int index)

    spacing: Theme.smallSpacing

    Label {
        text: picker.title
        textFormat: Text.PlainText
        color: Theme.secondaryText
        font.pointSize: Theme.captionSize
    }

    ComboBox {
        id: box

        Layout.fillWidth: true
        Layout.minimumWidth: Theme.pickerMinimumWidth
        Layout.preferredWidth: implicitWidth
        implicitContentWidthPolicy: ComboBox.WidestText
        font.pointSize: Theme.captionSize
        Accessible.name: picker.title
        onActivated: index => picker.chosen(index)
    }
}
