import QtQuick
import QtQuick.Controls.Basic

// One bundled symbol, tinted; it takes neither clicks nor focus.
Button {
    id: symbol

    // The symbol's name ("info.circle"); empty shows nothing.
    property string name
    property color tint: Theme.secondaryText
    property int size: Theme.iconSize

    implicitWidth: size
    implicitHeight: size
    padding: 0
    enabled: false
    focusPolicy: Qt.NoFocus
    background: null
    display: AbstractButton.IconOnly
    icon.source: Theme.symbolSource(name)
    icon.color: tint
    icon.width: size
    icon.height: size
}
