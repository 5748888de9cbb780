pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Varmel.Ui
import Varmel.Screens

// The filtered and sorted results: a header that shows and changes the sort,
// one row per result with its play cell and its menu.
ColumnLayout {
    id: table

    required property TorrentSearchController controller
    readonly property TorrentResultsModel results: controller.results

    // In a narrow table the other columns give Title what they can spare.
    function columnWidth(column) {
        return table.results.shownColumnWidth(column, view.width)
    }

    function openRowMenu(cell, button) {
        rowMenu.row = cell.row
        rowMenu.hasCatalogue = cell.hasCatalogue
        rowMenu.hasMagnet = cell.hasMagnet
        rowMenu.hasTorrentFile = cell.hasTorrentFile
        rowMenu.hasPage = cell.hasPage
        rowMenu.hasInfoHash = cell.hasInfoHash
        rowMenu.popup(button, 0, button.height)
    }

    function openQualityMenu(row, button) {
        if (table.controller.prepareVariants(row))
            qualityMenu.popup(button, 0, button.height)
    }

    spacing: 0

    // Qt 6.4's header view draws no sort indicator, so the header is drawn here.
    Row {
        id: header

        objectName: "resultsHeader"
        Layout.fillWidth: true
        Layout.preferredHeight: Theme.tableHeaderHeight
        clip: true

        Repeater {
            model: TorrentResultsModel.ColumnCount

            delegate: Item {
                id: headerCell

                required property int index
                readonly property bool sorted: table.results.sortColumn === index

                objectName: "header" + index
                width: table.columnWidth(index)
                height: header.height
                Accessible.role: Accessible.ColumnHeader
                Accessible.name: table.results.columnTitle(headerCell.index)
                Accessible.onPressAction: {
                    if (table.results.isSortable(headerCell.index))
                        table.results.sortByColumn(headerCell.index)
                }

                // The mark follows its own header's text, not the cell's end,
                // where it would sit beside the next header; in a narrow
                // column it may take the next cell's padding.
                Label {
                    id: headerText

                    objectName: "headerText"
                    anchors.left: parent.left
                    anchors.leftMargin: Theme.cellPadding
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.max(0, Math.min(implicitWidth, headerCell.width - Theme.cellPadding
                                    - (indicator.visible ? indicator.width - Theme.cellPadding : 0)))
                    text: table.results.columnTitle(headerCell.index)
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: headerCell.sorted ? Theme.text : Theme.secondaryText
                    font.pointSize: Theme.tableHeaderFontSize
                }

                Icon {
                    id: indicator

                    objectName: "sortIndicator"
                    anchors.left: headerText.right
                    anchors.verticalCenter: parent.verticalCenter
                    visible: headerCell.sorted
                    size: Theme.sortIndicatorSize
                    name: table.results.sortAscending ? "chevron.up" : "chevron.down"
                    tint: Theme.text
                    description: table.results.sortAscending ? "Sorted ascending" : "Sorted descending"
                }

                MouseArea {
                    anchors.fill: parent
                    enabled: table.results.isSortable(headerCell.index)
                    cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                    onClicked: table.results.sortByColumn(headerCell.index)
                }
            }
        }

        Rectangle {
            x: 0
            y: header.height - 1
            width: header.width
            height: 1
            color: Theme.separator
        }
    }

    TableView {
        id: view

        objectName: "resultsView"
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        model: table.results
        boundsBehavior: Flickable.StopAtBounds
        columnWidthProvider: column => table.columnWidth(column)
        rowHeightProvider: () => Theme.tableRowHeight
        focus: true
        onWidthChanged: forceLayout()

        ScrollBar.vertical: ScrollBar {}

        Keys.onReturnPressed: table.controller.playSelection()
        Keys.onEnterPressed: table.controller.playSelection()

        delegate: ResultCell {
            id: cell

            onTapped: modifiers => {
                view.forceActiveFocus()
                table.results.select(cell.row, (modifiers & Qt.ControlModifier) !== 0)
            }
            onDoubleTapped: {
                table.results.select(cell.row, false)
                table.controller.playSelection()
            }
            onPlayClicked: table.controller.playRow(cell.row)
            onQualityClicked: button => table.openQualityMenu(cell.row, button)
            onMenuClicked: button => table.openRowMenu(cell, button)
        }
    }

    ResultRowMenu {
        id: rowMenu

        controller: table.controller
    }

    QualityMenu {
        id: qualityMenu

        controller: table.controller
    }
}
