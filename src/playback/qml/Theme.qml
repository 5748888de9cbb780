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

    // Torrent search: statuses, warnings and the results table.
    readonly property color positive: "#4cd97b"
    readonly property color warning: "#ff9f0a"
    readonly property real warningFillOpacity: 0.12
    readonly property color rowSelection: Qt.rgba(0.95, 0.35, 0.40, 0.22)
    readonly property color rowHover: Qt.rgba(1, 1, 1, 0.05)
    readonly property int tableRowHeight: 40
    readonly property int tableHeaderHeight: 28
    readonly property int playButtonSize: 22
    readonly property real playHoverScale: 1.15
    readonly property real playIdleOpacity: 0.8
    readonly property int hoverAnimationMs: 120
    readonly property int iconSize: 16
    readonly property int smallIconSize: 12
    readonly property int chipHorizontalPadding: 8
    readonly property int chipVerticalPadding: 3
    readonly property int bannerPadding: 8
    readonly property int bannerRadius: 8
    readonly property int inputDividerHeight: 18
    readonly property int magnetFieldWidth: 190
    readonly property int resolutionPickerWidth: 160
    readonly property int formatPickerWidth: 140
    readonly property int sizePickerWidth: 150
    readonly property int sourcesMenuWidth: 100
    readonly property int screenSpacing: 10
    readonly property int inspectorWidth: 640
    readonly property int inspectorHeight: 520
    readonly property int inspectorPadding: 20
    readonly property int inspectorFileListMinHeight: 160
    readonly property int fileRowHeight: 24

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

    // The window and its sidebar.
    readonly property int minimumWindowWidth: 980
    readonly property int minimumWindowHeight: 640
    readonly property int sidebarMinimumWidth: 170
    readonly property int sidebarWidth: 190
    readonly property int sidebarMaximumWidth: 240
    readonly property int sidebarRowHeight: 32
    readonly property int sidebarIconSize: 18
    readonly property color sidebarBackground: Qt.rgba(0.09, 0.09, 0.11, 1)
    readonly property color selection: Qt.rgba(0.95, 0.35, 0.40, 0.22)
    readonly property color hover: Qt.rgba(1, 1, 1, 0.06)

    // Sheets and alerts over the window.
    readonly property color dim: Qt.rgba(0, 0, 0, 0.55)
    readonly property int alertWidth: 420
    readonly property int sheetWidth: 760
    readonly property int sheetHeight: 560
    readonly property int buttonHeight: 30
    readonly property int buttonMinimumWidth: 88
}
