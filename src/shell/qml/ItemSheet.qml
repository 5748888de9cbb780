import QtQuick
import QtQuick.Controls.Basic
import Varmel.Playback
import Varmel.Shell

// The catalogue item sheet, shown while an item is selected; every way of
// closing it clears the selection.
SheetFrame {
    id: sheet

    readonly property string contentUrl: QmlFiles.url(":/Varmel/Screens/ItemDetailSheet.qml")

    objectName: "itemSheet"

    function sync() {
        if (AppState.hasSelectedItem)
            sheet.open()
        else
            sheet.close()
    }

    Component.onCompleted: sync()
    onClosed: AppState.clearSelectedItem()

    Connections {
        target: AppState
        function onSelectedItemChanged() { sheet.sync() }
    }

    contentItem: Item {
        Loader {
            id: content

            anchors.fill: parent
            active: sheet.opened && sheet.contentUrl !== ""
            source: sheet.contentUrl
        }

        SheetTitleOnly {
            visible: sheet.contentUrl === ""
            title: AppState.selectedItemTitle
            anchors.fill: parent
            onCloseRequested: sheet.close()
        }
    }
}
