import QtQuick
import QtQuick.Controls.Basic

// A menu over a page: a panel of its own colour and border, set apart from
// the rows under it, as wide as its widest item so that none is cut short.
// It is kept a little way inside the window's edges.
Menu {
    id: menu

    margins: Theme.smallSpacing

    implicitWidth: {
        let widest = 0
        for (let i = 0; i < menu.count; ++i) {
            const item = menu.itemAt(i)
            if (item)
                widest = Math.max(widest, item.implicitWidth)
        }
        return Math.max(Theme.menuMinimumWidth, widest + leftPadding + rightPadding)
    }
    topPadding: Theme.menuPadding
    bottomPadding: Theme.menuPadding

    // Items added while the menu was closed wait in its list for the next
    // layout; the item that had the focus gets it back as the menu opens,
    // and the list would take it for the row it held before (a binding loop
    // over the current row).
    onAboutToShow: (contentItem as ListView)?.forceLayout()

    background: Rectangle {
        objectName: "menuPanel"
        color: Theme.panel
        border.color: Theme.separator
        radius: Theme.smallCornerRadius
    }
}
