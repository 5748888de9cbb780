import QtQuick
import QtQuick.Controls.Basic

// A borderless button showing one icon of the shared set, with an optional
// tooltip.
ToolButton {
    id: button

    required property string iconName
    property string tip: ""
    property color tint: Theme.onVideo
    property int size: Theme.controlIconSize
    // True while the button's own menu is open: the tip would cover it.
    property bool tipSuppressed: false

    focusPolicy: Qt.NoFocus
    display: AbstractButton.IconOnly
    icon.source: Theme.symbolSource(iconName)
    icon.color: tint
    icon.width: size
    icon.height: size
    implicitWidth: Theme.controlButtonSize
    implicitHeight: Theme.controlButtonSize
    // Its icon has its own tint, which the palette's disabled group never
    // reaches: a disabled button is dimmed as a whole.
    opacity: enabled ? 1 : Theme.disabledOpacity
    background: Rectangle {
        radius: Theme.smallCornerRadius
        color: button.down ? Theme.hover : "transparent"
    }

    // What a screen reader says: the tip, or a name of its own for a button
    // without one; the icon alone says nothing.
    property string accessibleName: tip
    Accessible.name: accessibleName
    ToolTip.visible: tip !== "" && hovered && !tipSuppressed
    ToolTip.delay: Theme.toolTipDelay
    ToolTip.text: tip
}
