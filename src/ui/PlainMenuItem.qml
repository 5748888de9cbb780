import QtQuick
import QtQuick.Controls.Basic

// A menu item whose text is shown as plain text (track names, source names
// and messages come from files and servers). A checked item shows the check
// mark in a column before its text; a checkable item, and every item of a
// menu that marks its choice in force, keeps its text clear of that column,
// so no text moves when the mark does.
MenuItem {
    id: item

    // How a text wider than the window is shortened: names that differ only
    // at their end keep the end (ElideMiddle).
    property int elide: Text.ElideRight
    // A message wraps instead (Text.Wrap), so it reads whole.
    property int wrapMode: Text.NoWrap

    // Whether the text leaves the mark's column before it, checked or not.
    readonly property bool keepsMarkColumn: item.checkable || ((item.menu as PanelMenu)?.marksChoice ?? false)

    // Screen readers hear the text, and which choice is in force as the
    // item's checked state.
    Accessible.name: item.text
    Accessible.checked: item.checked

    indicator: Icon {
        objectName: "checkMark"
        x: item.mirrored ? item.width - width - item.rightPadding : item.leftPadding
        y: item.topPadding + (item.availableHeight - height) / 2
        visible: item.checked
        name: "checkmark"
        size: Theme.menuMarkSize
        tint: item.enabled ? Theme.text : Theme.secondaryText
    }

    contentItem: Text {
        readonly property real indicatorPadding: item.keepsMarkColumn ? item.indicator.width + item.spacing : 0

        leftPadding: item.mirrored ? 0 : indicatorPadding
        rightPadding: item.mirrored ? indicatorPadding : 0
        text: item.text
        textFormat: Text.PlainText
        font: item.font
        color: item.enabled ? Theme.text : Theme.secondaryText
        elide: item.wrapMode === Text.NoWrap ? item.elide : Text.ElideNone
        wrapMode: item.wrapMode
        verticalAlignment: Text.AlignVCenter
    }
}
