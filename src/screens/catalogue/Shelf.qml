pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Varmel.Ui

// A titled row of cards that scrolls sideways; the caller gives the model
// and the card delegate. Cards are made only as they come into view.
Column {
    id: shelf

    required property string title
    property alias model: row.model
    property alias delegate: row.delegate
    readonly property alias count: row.count

    spacing: Theme.shelfSpacing

    Label {
        x: Theme.inset
        width: shelf.width - Theme.inset * 2
        text: shelf.title
        textFormat: Text.PlainText
        elide: Text.ElideRight
        color: Theme.text
        font.pointSize: Theme.title3Size
        font.bold: true
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    ListView {
        id: row

        objectName: "shelfRow"
        width: shelf.width
        // The tallest card made so far: cards are aligned to the top.
        height: Math.max(1, contentItem.childrenRect.height)
        orientation: ListView.Horizontal
        spacing: Theme.shelfCardSpacing
        leftMargin: Theme.inset
        rightMargin: Theme.inset
        // Cards dragged sideways stay inside the row, off the sidebar.
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        reuseItems: true
        Accessible.name: shelf.title
    }
}
