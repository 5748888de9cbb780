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
    readonly property int tableRowHeight: 40
    readonly property int tableHeaderHeight: 28
    readonly property int tableHeaderFontSize: 10
    readonly property int sortIndicatorSize: 12
    // Menus over a page.
    readonly property int menuMinimumWidth: 160
    readonly property int menuPadding: 4
    // The check mark of a menu's choice in force, in a column before the texts.
    readonly property int menuMarkSize: 14
    readonly property int cellPadding: 4
    readonly property int playButtonSize: 22
    readonly property real playHoverScale: 1.15
    readonly property real playIdleOpacity: 0.8
    readonly property int hoverAnimationMs: 120
    readonly property int toolTipDelayMs: 600
    readonly property int iconSize: 18
    readonly property int smallIconSize: 14
    readonly property int chipHorizontalPadding: 8
    readonly property int chipVerticalPadding: 3
    readonly property int chipHeight: 22
    readonly property int bannerPadding: 8
    readonly property int bannerRadius: 8
    // The list of failed providers' reasons below their banner.
    readonly property int failureListMaximumHeight: 360
    readonly property int scrollBarWidth: 6
    // A menu's: it keeps to its items' right padding.
    readonly property int scrollIndicatorWidth: 3
    readonly property int inputDividerHeight: 18
    readonly property int magnetFieldWidth: 190
    readonly property int sourcesMenuWidth: 100
    readonly property int pickerMinimumWidth: 64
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
    // Buttons, fields, pickers and menus speak at the size of the text
    // beside them; the window hands this to every control.
    readonly property font controlFont: Qt.font({ pointSize: bodySize })

    // The window and its sidebar.
    readonly property int minimumWindowWidth: 980
    readonly property int minimumWindowHeight: 640
    readonly property int sidebarMinimumWidth: 170
    readonly property int sidebarWidth: 190
    readonly property int sidebarMaximumWidth: 240
    readonly property int sidebarRowHeight: 32
    readonly property int sidebarIconSize: 18
    readonly property int sidebarTextSize: 12
    readonly property color sidebarBackground: Qt.rgba(0.09, 0.09, 0.11, 1)
    readonly property color selection: Qt.rgba(0.95, 0.35, 0.40, 0.22)
    readonly property color hover: Qt.rgba(1, 1, 1, 0.06)

    // Sheets and alerts over the window.
    readonly property color dim: Qt.rgba(0, 0, 0, 0.55)
    readonly property int alertWidth: 420
    // An alert's title and message keep to a few lines whatever they are given.
    readonly property int alertTitleLines: 3
    readonly property int alertMessageLines: 6
    readonly property int sheetWidth: 760
    readonly property int sheetHeight: 560
    readonly property int buttonHeight: 30
    readonly property int buttonMinimumWidth: 88

    // Further text styles (point sizes).
    readonly property int title2Size: 17
    readonly property int title3Size: 15
    readonly property int calloutSize: 12

    // The player screen, its overlays and the mini player.
    readonly property color playerBackground: "black"
    readonly property color onVideo: "white"
    readonly property color notice: "orange"
    readonly property real topShadeOpacity: 0.7
    readonly property real bottomShadeOpacity: 0.8
    readonly property real subtitleBackdropOpacity: 0.6
    readonly property real badgeBackdropOpacity: 0.55
    readonly property real bufferTrackOpacity: 0.15
    readonly property real bufferFillOpacity: 0.35
    readonly property real unlitDotOpacity: 0.2
    readonly property int playerPanelRadius: 14
    readonly property int playerBarPadding: 14
    readonly property int playerPanelSpacing: 10
    readonly property int controlRowSpacing: 16
    readonly property int controlIconSize: 20
    readonly property int playIconSize: 24
    readonly property int controlBarSpacing: 8
    readonly property int controlButtonSize: 32
    readonly property int playPauseWidth: 30
    readonly property int muteWidth: 22
    readonly property int volumeSliderWidth: 90
    readonly property int scrubberHeight: 20
    readonly property int bufferBarHeight: 4
    readonly property int scrubHandleSize: 14
    readonly property int volumeHandleSize: 12
    readonly property int subtitleRadius: 6
    readonly property int subtitleBottomMargin: 90
    readonly property real subtitleScreenShare: 0.028
    readonly property int subtitleVerticalPadding: 4
    // A cue is two or three lines; a longer one ends in "…".
    readonly property int subtitleMaxLines: 4
    readonly property int errorPanelMaxWidth: 420
    readonly property int failureTextWidth: 380
    readonly property int chooserWidth: 460
    readonly property int chooserHeight: 220
    readonly property int chooserRowSpacing: 4
    readonly property int chooserRowPadding: 8
    readonly property int stageDotSize: 7
    readonly property int badgeRadius: 8
    readonly property int badgeLineSpacing: 2
    readonly property int panelIconSize: 40
    readonly property color panelHover: Qt.rgba(0.16, 0.16, 0.20, 1)
    readonly property int badgePadding: 8
    readonly property int badgeTop: 54
    readonly property int badgeRight: 14
    readonly property int spinnerSize: 48
    readonly property int chromeFadeMs: 200
    readonly property int toolTipDelay: 600
    // A single click on the video waits this long for a second one.
    readonly property int doubleClickInterval: 400
    readonly property int miniPictureWidth: 128
    readonly property int miniPictureHeight: 72
    readonly property int miniPadding: 10
    readonly property int miniStatusWidth: 20

    // The catalogue: poster cards, shelves, the grid and list of items.
    readonly property int posterCardWidth: 150
    readonly property real posterAspect: 1.4
    readonly property int posterRadius: 8
    readonly property int posterSymbolSize: 34
    readonly property int progressBarHeight: 3
    readonly property int cardSpacing: 6
    readonly property int shelfSpacing: 10
    readonly property int shelfCardSpacing: 16
    readonly property int homeSpacing: 28
    readonly property int headerTopPadding: 20
    readonly property int suggestionSpacing: 8
    readonly property int gridColumnMinimumWidth: 150
    readonly property int gridColumnMaximumWidth: 170
    readonly property int gridColumnSpacing: 18
    readonly property int gridRowSpacing: 22
    readonly property int listThumbnailWidth: 48
    readonly property int listThumbnailHeight: 64
    readonly property int listThumbnailRadius: 4
    readonly property int listRowSpacing: 12
    readonly property int listRowVerticalPadding: 6
    readonly property int listTextSpacing: 2
    readonly property int sourceBadgePadding: 4
    readonly property int viewModeToggleWidth: 80
    readonly property int viewModeToggleHeight: 24
    readonly property int presetRowPadding: 12
    readonly property int smallButtonHeight: 24
    readonly property int caption2Size: 10

    // The item sheet.
    readonly property int itemSheetHeight: 620
    readonly property int itemSheetHeadPadding: 12
    readonly property int itemPosterWidth: 200
    readonly property int itemPosterHeight: 280
    readonly property int itemPosterRadius: 10
    readonly property int itemPadding: 20
    readonly property int itemSpacing: 10
    readonly property int itemSummaryLines: 12
    readonly property int itemFileRowPadding: 8
    readonly property int itemFileRowRadius: 8
    readonly property int itemGroupExtraTop: 6
    readonly property int closeButtonSize: 28

    // The manage screens: cards of saved files, history, downloads and
    // sessions; the settings form and its provider editor.
    readonly property int cardRadius: 8
    readonly property int historyCardPadding: 8
    readonly property int downloadCardPadding: 10
    readonly property int downloadCardSpacing: 6
    readonly property int sessionCardSpacing: 4
    readonly property int downloadListSpacing: 16
    readonly property int downloadProgressHeight: 4
    readonly property int pathMaximumWidth: 280
    // The mirrors editor shows this many whole lines before it scrolls.
    readonly property int mirrorsEditorLines: 3
    readonly property int formRowSpacing: 10
    readonly property int formSectionPadding: 14
    readonly property int providerRowSpacing: 6
    readonly property int resultRowSpacing: 6
    readonly property int resultLineSpacing: 1
    // A connection test's message (an index's own error text) ends in "…".
    readonly property int resultDetailLines: 3
    // The ignored mirror lines, as typed.
    readonly property int invalidMirrorsLines: 3
    readonly property int addSheetWidth: 520
    readonly property int addSheetPadding: 20
    readonly property int stepperButtonWidth: 28
    readonly property int busyIndicatorSize: 18
    // A spinner beside a line of text, and one standing alone in an area.
    readonly property int inlineSpinnerSize: 24
    readonly property int regularSpinnerSize: 32
    readonly property int qualityPickerWidth: 110
    readonly property string monospaceFamily: "monospace"
    readonly property int switchWidth: 38
    readonly property real disabledOpacity: 0.45
    // A disabled control's text, face and accent.
    readonly property color disabledText: tertiaryText
    readonly property color disabledPanel: Qt.rgba(0.09, 0.09, 0.11, 1)
    readonly property color disabledAccent: Qt.rgba(0.47, 0.20, 0.23, 1)
    readonly property int switchHeight: 22
    readonly property int switchKnobInset: 2

    // The address of a bundled one-colour symbol ("info.circle").
    function symbolSource(name: string): url {
        return name === "" ? "" : Qt.resolvedUrl("icons/" + name + ".svg")
    }
}
