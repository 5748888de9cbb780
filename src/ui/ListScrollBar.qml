import QtQuick
import QtQuick.Controls.Basic

// A list's scroll bar that shows a list cut short scrolls before anyone
// scrolls it: the stock bar is drawn in the palette's mid colour, which is
// a panel's own, and only while the list moves. This one stays on while
// the list holds more than it shows, lighter than the panel. Rows leave
// its width free at their right, so it covers none of their text.
ScrollBar {
    id: bar

    policy: size < 1 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded

    contentItem: Rectangle {
        implicitWidth: Theme.scrollBarWidth
        implicitHeight: Theme.scrollBarWidth
        radius: width / 2
        color: bar.pressed ? Theme.secondaryText : Theme.tertiaryText
        visible: bar.size < 1
    }
}
