import QtQuick
import QtQuick.Controls.Basic

// A menu item whose text is shown as plain text (track names and messages
// come from files and servers).
MenuItem {
    id: item

    contentItem: Text {
        text: item.text
        textFormat: Text.PlainText
        font: item.font
        color: item.enabled ? Theme.text : Theme.secondaryText
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
    }
}
