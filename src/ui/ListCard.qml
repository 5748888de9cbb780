import QtQuick
import QtQuick.Controls.Basic

// One card of a list on a screen: its content on a rounded Theme.panel.
// Buttons on it take a lighter shade, or they would vanish into the card.
Control {
    padding: Theme.historyCardPadding
    palette.button: Theme.panelHover
    palette.mid: Theme.separator

    background: Rectangle {
        radius: Theme.cardRadius
        color: Theme.panel
    }
}
