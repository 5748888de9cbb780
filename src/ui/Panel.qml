import QtQuick

// A rounded panel on Theme.panel; translucent, it stands in for the thin
// material over video.
Rectangle {
    property bool translucent: true

    radius: Theme.playerPanelRadius
    color: translucent ? Qt.rgba(Theme.panel.r, Theme.panel.g, Theme.panel.b, Theme.materialOpacity) : Theme.panel
}
