import QtQuick
import QtQuick.Controls.impl

// One bundled symbol, tinted and drawn at exactly its size: a picture, not
// a control. A symbol that says something on its own (a status, a seal)
// gets a description, which screen readers announce; one beside a text
// that says it already is left out of the accessible tree.
Item {
    id: symbol

    // The symbol's name ("info.circle"); empty shows nothing.
    property string name
    property color tint: Theme.secondaryText
    property int size: Theme.iconSize
    // What the symbol means to a reader; empty for a decorative one.
    property string description

    implicitWidth: size
    implicitHeight: size
    Accessible.role: Accessible.Graphic
    Accessible.name: description
    Accessible.ignored: description === ""

    IconImage {
        objectName: "symbolImage"
        anchors.centerIn: parent
        width: symbol.size
        height: symbol.size
        source: Theme.symbolSource(symbol.name)
        color: symbol.tint
        // SVGs render at this size times the screen's pixel ratio.
        sourceSize: Qt.size(symbol.size, symbol.size)
        fillMode: Image.PreserveAspectFit
    }
}
