import QtQuick
import QtQuick.Controls.Basic
import Varmel.Playback
import Varmel.Ui

// A menu of the control bar: it opens above the button that holds it, right
// edges aligned, so it never covers the bar or runs off the window's side.
Menu {
    x: parent ? parent.width - width : 0
    y: -height - Theme.smallSpacing
}
