import QtQuick
import QtQuick.Controls.Basic
import Varmel.Ui

// A secondary line centred in the space it is given: a hint or a failure.
Label {
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    leftPadding: Theme.inset
    rightPadding: Theme.inset
    color: Theme.secondaryText
    font.pointSize: Theme.bodySize
    Accessible.name: text
}
