import QtQuick

// Rounds the corners of whatever lies beneath it (a poster, a thumbnail) by
// covering them with the surface colour around it: a cheap stand-in for a
// rounded clip, which Qt 6.4 offers only through an offscreen layer per item.
Rectangle {
    // The colour around the rounded item.
    property color surface
    property real cornerRadius

    anchors.fill: parent
    anchors.margins: -cornerRadius
    radius: cornerRadius * 2
    color: "transparent"
    border.width: cornerRadius
    border.color: surface
}
