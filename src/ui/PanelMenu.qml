import QtQuick
import QtQuick.Controls.Basic
import Varmel.Ui

// A menu over a page: a panel of its own colour and border, set apart from
// the rows under it, as wide as its widest item so that none is cut short.
// It is kept a little way inside the window's edges; one with more rows
// than fit scrolls inside itself, and the keyboard reaches every row.
Menu {
    id: menu

    // The tallest the menu may be; the window's edges limit it besides.
    property real maximumHeight: Infinity
    // The menu offers choices and marks the one in force (its item is
    // checked): every item's text leaves room for the mark before it.
    property bool marksChoice: false

    // The rows' heights added up. A menu makes all its items at once, so
    // their heights are known before the list lays them out; the list's own
    // contentHeight is an estimate from the rows it has laid out, which
    // changes as it scrolls, and a menu sized by it resizes the list under
    // it (a binding loop over the list's implicitHeight).
    readonly property real rowsHeight: {
        let sum = 0
        for (let i = 0; i < menu.count; ++i) {
            const item = menu.itemAt(i)
            if (item)
                sum += item.height
        }
        return sum
    }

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
    implicitHeight: Math.min(maximumHeight, rowsHeight + topPadding + bottomPadding)
    topPadding: Theme.menuPadding
    bottomPadding: Theme.menuPadding

    // Which rows the highlight may rest on: those the menu's own Up and Down
    // stop at.
    function navigableRows() {
        const rows = []
        for (let i = 0; i < menu.count; ++i) {
            const item = menu.itemAt(i)
            rows.push(!!item && item.visible && item.enabled && item.activeFocusOnTab)
        }
        return rows
    }

    // Items added while the menu was closed wait in its list for the next
    // layout; the item that had the focus gets it back as the menu opens,
    // and the list would take it for the row it held before (a binding loop
    // over the current row).
    onAboutToShow: (contentItem as ListView)?.forceLayout()

    contentItem: ListView {
        id: list

        implicitHeight: menu.rowsHeight
        model: menu.contentModel
        // Following the menu's row, the list scrolls to keep it in view, at
        // once: a key shows the row it highlights as it is pressed.
        currentIndex: menu.currentIndex
        highlightMoveDuration: 0
        clip: true
        interactive: menu.rowsHeight > height
        // The menu moves its highlight with Up and Down; the list's own
        // keys would move a current row of its own behind the menu's back.
        keyNavigationEnabled: false
        // Holds the keys while no row has them, as the menu opens.
        focus: true

        // The keys the menu leaves alone: Home, End, PageUp and PageDown.
        Keys.onPressed: event => {
            const rows = menu.navigableRows()
            const sample = menu.itemAt(Math.max(rows.indexOf(true), 0))
            const page = MenuNavigation.pageRows(menu.availableHeight, sample ? sample.height : 0)
            const row = MenuNavigation.target(event.key, menu.currentIndex, rows, page)
            event.accepted = row >= 0
            if (row < 0)
                return
            menu.currentIndex = row
            // The list would follow a row far off only at its next layout.
            list.positionViewAtIndex(row, ListView.Contain)
        }

        // Keeps the hover from the rows: Qt Quick hovers the row that the
        // list moves under a still pointer, and the menu would highlight it
        // in place of the row the keys chose. Only the pointer's own moves
        // highlight the row under it.
        MouseArea {
            parent: list
            anchors.fill: parent
            z: 1
            hoverEnabled: true
            acceptedButtons: Qt.NoButton
        }
        PointerMotion {
            window: menu.opened ? list.Window.window : null
            onMoved: scenePosition => {
                const at = list.mapFromItem(null, scenePosition)
                if (!list.contains(at))
                    return
                const row = list.indexAt(at.x + list.contentX, at.y + list.contentY)
                if (row >= 0 && menu.navigableRows()[row])
                    menu.currentIndex = row
            }
        }

        // The stock indicator is drawn in the palette's mid colour, which is
        // the panel's own, and only while the list moves: a menu cut short
        // must show that it scrolls, before anyone scrolls it. It keeps to
        // the items' right padding, clear of their texts.
        ScrollIndicator.vertical: ScrollIndicator {
            id: indicator

            contentItem: Rectangle {
                implicitWidth: Theme.scrollIndicatorWidth
                implicitHeight: Theme.scrollIndicatorWidth
                radius: width / 2
                color: Theme.tertiaryText
                visible: indicator.size < 1
            }
        }
    }

    background: Rectangle {
        objectName: "menuPanel"
        color: Theme.panel
        border.color: Theme.separator
        radius: Theme.smallCornerRadius
    }
}
