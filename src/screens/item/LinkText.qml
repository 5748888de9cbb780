import QtQuick
import QtQuick.Controls.Basic
import Varmel.Ui

// A text that opens something when clicked, drawn as a link. The text is
// shown as it stands: an address never turns into markup.
AbstractButton {
    id: link

    implicitWidth: contentItem.implicitWidth
    implicitHeight: contentItem.implicitHeight
    padding: 0
    focusPolicy: Qt.TabFocus
    Accessible.role: Accessible.Link
    Accessible.name: text

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }

    contentItem: Label {
        text: link.text
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font: link.font
        color: Theme.accent
        opacity: link.down ? 0.7 : 1
    }
}
