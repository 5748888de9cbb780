import QtQuick
import Varmel.Playback

// The translucent rounded panel that stands in for the thin material.
Rectangle {
    radius: Theme.playerPanelRadius
    color: Qt.rgba(Theme.panel.r, Theme.panel.g, Theme.panel.b, Theme.materialOpacity)
}
