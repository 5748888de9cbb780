import QtQuick
import QtQuick.Controls.Basic

// The one busy indicator of the window. The stock one paints in
// palette.dark, which is the window's background here: this one paints in
// a Theme colour and is exactly `size` wide, with no padding around it.
BusyIndicator {
    property color tint: Theme.secondaryText
    property int size: Theme.regularSpinnerSize

    implicitWidth: size
    implicitHeight: size
    padding: 0
    palette.dark: tint
}
