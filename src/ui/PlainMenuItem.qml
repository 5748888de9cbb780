import QtQuick
import QtQuick.Controls.Basic

// A menu item whose text is shown as plain text (track names, source names
// and messages come from files and servers). A checkable one keeps its
// text clear of the check mark.
MenuItem {
    id: item

    // How a text wider than the window is shortened: names that differ only
    // at their end, or carry their mark there, keep the end (ElideMiddle).
    property int elide: Text.ElideRight
    // A message wraps instead (Text.Wrap), so it reads whole.
    property int wrapMode: Text.NoWrap

    contentItem: Text {
        readonly property real indicatorPadding: item.checkable && item.indicator
            ? item.indicator.width + item.spacing : 0

        leftPadding: item.mirrored ? 0 : indicatorPadding
        rightPadding: item.mirrored ? indicatorPadding : 0
        text: item.text
        textFormat: Text.PlainText
        font: item.font
        color: item.enabled ? Theme.text : Theme.secondaryText
        elide: item.wrapMode === Text.NoWrap ? item.elide : Text.ElideNone
        wrapMode: item.wrapMode
        verticalAlignment: Text.AlignVCenter
    }
}
