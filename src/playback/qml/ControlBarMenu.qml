import QtQuick
import Varmel.Ui

// A menu of the control bar, as wide as its widest item like every menu over
// a page: it opens above the button that holds it, right edges aligned, so
// it never covers the bar; the window's edges push it back inside.
PanelMenu {
    id: menu

    // Each of the bar's menus chooses one track, speed or fit.
    marksChoice: true
    x: parent ? parent.width - width : 0
    y: -height - Theme.smallSpacing
    // A menu taller than the room above its button keeps to that room and
    // scrolls: pushed down inside the window it would cover the button, and
    // the pointer resting there would pick a row. The room is measured as
    // the menu shows (the bar does not move while one of its menus is open).
    maximumHeight: visible && parent
        ? parent.mapToItem(null, 0, 0).y - Theme.smallSpacing - menu.topMargin
        : Infinity
}
