import QtQuick
import QtQuick.Controls.Basic
import Varmel.Playback

// One bundled symbol, tinted; it never takes the pointer.
Button {
    id: symbolIcon

    property string symbol
    property color tint: Theme.secondaryText
    property int size: Theme.iconSize

    implicitWidth: size
    implicitHeight: size
    padding: 0
    enabled: false
    focusPolicy: Qt.NoFocus
    background: null
    display: AbstractButton.IconOnly
    icon.source: symbol === "" ? "" : "qrc:/Varmel/Playback/icons/" + symbol + ".svg"
    icon.color: tint
    icon.width: size
    icon.height: size
}
