pragma Singleton
import QtQuick

// Every colour and size of the window; no literal elsewhere.
QtObject {
    // The three colours of the window (sRGB, opaque).
    readonly property color background: Qt.rgba(0.07, 0.07, 0.09, 1)
    readonly property color panel: Qt.rgba(0.11, 0.11, 0.14, 1)
    readonly property color accent: Qt.rgba(0.95, 0.35, 0.40, 1)

    // Text on the dark colours.
    readonly property color text: "#f2f2f5"
    readonly property color secondaryText: "#a0a0aa"
    readonly property color tertiaryText: "#6e6e78"
    readonly property color separator: "#2a2a32"
    readonly property color failure: "#ff6b6b"

    // Translucent panels stand in for the thin material (no blur on Qt 6.4).
    readonly property real materialOpacity: 0.85

    // Layout.
    readonly property int inset: 24
    readonly property int spacing: 12
    readonly property int smallSpacing: 6
    readonly property int cornerRadius: 10
    readonly property int smallCornerRadius: 6

    // Fonts (point sizes).
    readonly property int largeTitleSize: 26
    readonly property int titleSize: 20
    readonly property int headlineSize: 15
    readonly property int bodySize: 13
    readonly property int captionSize: 11
}
