import QtQuick
import QtQuick.Controls.Basic

// A tooltip whose text is shown as written: it may carry a failure message
// that holds text from an index reply.
ToolTip {
    id: tip

    delay: Theme.toolTipDelayMs

    contentItem: Text {
        text: tip.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.text
        font.pointSize: Theme.captionSize
    }

    background: Rectangle {
        color: Theme.panel
        border.color: Theme.separator
        radius: Theme.smallCornerRadius
    }
}
