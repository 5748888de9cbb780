import QtQuick
import QtQuick.Controls.Basic
import Varmel.Ui
import Varmel.Screens

// The actions of one result row; the table fills in the row before it opens.
PanelMenu {
    id: menu

    required property TorrentSearchController controller
    property int row: -1
    property bool hasCatalogue
    property bool hasMagnet
    property bool hasTorrentFile
    property bool hasPage
    property bool hasInfoHash

    objectName: "resultRowMenu"

    // Menu keeps room for hidden items: a hidden one also takes no height.
    component RowMenuItem: MenuItem {
        height: visible ? implicitHeight : 0
    }

    RowMenuItem {
        text: "Details & Play\u2026"
        visible: menu.hasCatalogue
        onTriggered: menu.controller.showDetails(menu.row)
    }
    RowMenuItem {
        text: "Inspect Magnet"
        visible: menu.hasMagnet
        onTriggered: menu.controller.inspectMagnet(menu.row)
    }
    RowMenuItem {
        text: "Open Magnet in Torrent App"
        visible: menu.hasMagnet
        onTriggered: menu.controller.openMagnetInApp(menu.row)
    }
    RowMenuItem {
        text: "Copy Magnet Link"
        visible: menu.hasMagnet
        onTriggered: menu.controller.copyMagnetLink(menu.row)
    }
    RowMenuItem {
        text: "Inspect .torrent File"
        visible: menu.hasTorrentFile
        onTriggered: menu.controller.inspectTorrentFile(menu.row)
    }
    RowMenuItem {
        text: "Open Source Page"
        visible: menu.hasPage
        onTriggered: menu.controller.openSourcePage(menu.row)
    }
    RowMenuItem {
        text: "Copy Info Hash"
        visible: menu.hasInfoHash
        onTriggered: menu.controller.copyInfoHash(menu.row)
    }
}
