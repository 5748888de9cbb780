pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Varmel.Ui

// One cell of the results table; the column decides what it shows.
Rectangle {
    id: cell

    required property int row
    required property int column
    required property string display
    required property string subtitle
    required property bool seedsPositive
    required property bool selected
    required property bool playable
    required property bool hasVariants
    required property bool hasCatalogue
    required property bool hasMagnet
    required property bool hasTorrentFile
    required property bool hasPage
    required property bool hasInfoHash
    required property string rowState
    required property string playHelp

    signal tapped(int modifiers)
    signal doubleTapped()
    signal playClicked()
    signal qualityClicked(Item button)
    signal menuClicked(Item button)

    // Columns (TorrentResultsModel::Column).
    readonly property bool isPlayColumn: column === 0
    readonly property bool isTitleColumn: column === 1
    readonly property bool isSeedsColumn: column === 3
    readonly property bool isNumberColumn: column >= 2 && column <= 4
    readonly property bool isSourceColumn: column === 7
    readonly property bool isMenuColumn: column === 8

    implicitHeight: Theme.tableRowHeight
    color: selected ? Theme.selection : "transparent"

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: Theme.separator
    }

    TapHandler {
        enabled: !cell.isPlayColumn && !cell.isMenuColumn
        onTapped: (point, button) => cell.tapped(point.modifiers)
        onDoubleTapped: cell.doubleTapped()
    }

    // Only the column's own content is built; the others stay inactive.
    PlayCell {
        anchors.left: parent.left
        anchors.leftMargin: Theme.cellPadding
        anchors.verticalCenter: parent.verticalCenter
        visible: cell.isPlayColumn
        row: cell.row
        rowState: cell.rowState
        playHelp: cell.playHelp
        playable: cell.playable
        hasVariants: cell.hasVariants
        onPlayClicked: cell.playClicked()
        onQualityClicked: button => cell.qualityClicked(button)
    }

    // A title cut short is shown whole in a tip.
    HoverHandler {
        id: titleHover

        enabled: cell.isTitleColumn
    }

    PlainToolTip {
        objectName: "titleToolTip"
        visible: titleHover.hovered && titleText.truncated
        text: cell.isTitleColumn ? cell.display : ""
    }

    Column {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: Theme.cellPadding
        anchors.rightMargin: Theme.cellPadding
        anchors.verticalCenter: parent.verticalCenter
        visible: cell.isTitleColumn
        spacing: 1

        Label {
            id: titleText

            objectName: "titleText"
            width: parent.width
            text: cell.isTitleColumn ? cell.display : ""
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            color: Theme.text
            font.pointSize: Theme.bodySize
        }

        Label {
            objectName: "licenceText"
            width: parent.width
            visible: cell.subtitle !== ""
            text: cell.isTitleColumn ? cell.subtitle : ""
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            color: Theme.secondaryText
            font.pointSize: Theme.captionSize
        }
    }

    // A list of sources cut short by a narrow column is shown whole in a tip.
    HoverHandler {
        id: sourceHover

        enabled: cell.isSourceColumn
    }

    PlainToolTip {
        objectName: "sourceToolTip"
        visible: sourceHover.hovered && cellText.truncated
        text: cell.isSourceColumn ? cell.display : ""
    }

    Label {
        id: cellText

        objectName: "cellText"
        anchors.fill: parent
        anchors.leftMargin: Theme.cellPadding
        anchors.rightMargin: Theme.cellPadding
        visible: !cell.isPlayColumn && !cell.isTitleColumn && !cell.isMenuColumn
        text: visible ? cell.display : ""
        textFormat: Text.PlainText
        elide: Text.ElideRight
        maximumLineCount: 1
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: cell.isNumberColumn ? Text.AlignRight : Text.AlignLeft
        color: cell.isSeedsColumn ? (cell.seedsPositive ? Theme.positive : Theme.secondaryText) : Theme.text
        font.pointSize: Theme.captionSize
    }

    AbstractButton {
        id: menuButton

        objectName: "rowMenuButton"
        Accessible.name: "More actions"
        anchors.centerIn: parent
        visible: cell.isMenuColumn
        width: Theme.iconSize + 4
        height: Theme.iconSize + 4
        focusPolicy: Qt.NoFocus
        onClicked: cell.menuClicked(menuButton)

        contentItem: Icon {
            name: "ellipsis.circle"
            tint: menuButton.hovered ? Theme.text : Theme.secondaryText
        }
    }
}
