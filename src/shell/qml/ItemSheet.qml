import QtQuick
import QtQuick.Controls.Basic
import Varmel.Ui
import Varmel.Shell

// The catalogue item sheet, shown while an item is selected: the item's
// title and the way out. Every way of closing it clears the selection.
SheetFrame {
    id: sheet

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
        Label {
            objectName: "sheetTitle"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: Theme.inset
            text: AppState.selectedItemTitle
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: Theme.text
            font.pointSize: Theme.titleSize
            font.bold: true
        }

        Button {
            objectName: "sheetCloseButton"
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: Theme.inset
            text: "Close"
            onClicked: sheet.close()
        }
    }
}
