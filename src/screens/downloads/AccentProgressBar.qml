import QtQuick
import QtQuick.Controls.Basic
import Varmel.Ui

// A thin linear bar of a fraction 0...1, tinted with the accent.
ProgressBar {
    id: bar

    from: 0
    to: 1
    implicitHeight: Theme.downloadProgressHeight

    background: Rectangle {
        implicitHeight: Theme.downloadProgressHeight
        radius: height / 2
        color: Theme.separator
    }

    contentItem: Item {
        implicitHeight: Theme.downloadProgressHeight

        Rectangle {
            width: bar.visualPosition * parent.width
            height: parent.height
            radius: height / 2
            color: Theme.accent
        }
    }
}
