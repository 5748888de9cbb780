import QtQuick
import Varmel.Ui

// A menu of the control bar, as wide as its widest item like every menu over
// a page: it opens above the button that holds it, right edges aligned, so
// it never covers the bar; the window's edges push it back inside.
PanelMenu {
    x: parent ? parent.width - width : 0
    y: -height - Theme.smallSpacing
}
