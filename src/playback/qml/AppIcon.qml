import QtQuick
import QtQuick.Controls.Basic
import Varmel.Playback

// A one-colour icon from the shared set, tinted; it takes no clicks.
ToolButton {
    id: icon

    required property string name
    property color tint: Theme.text
    property int size: Theme.controlIconSize

    enabled: false
    focusPolicy: Qt.NoFocus
    padding: 0
    background: null
    display: AbstractButton.IconOnly
    icon.source: "qrc:/Varmel/Playback/icons/" + name + ".svg"
    icon.color: tint
    icon.width: size
    icon.height: size
}
