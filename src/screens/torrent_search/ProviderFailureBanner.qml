import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Varmel.Ui

// A provider that failed in the current search, with the way to mend it
// where the settings can.
Rectangle {
    id: banner

    property string message
    property bool offersSettings

    signal openSettings()

    implicitHeight: row.implicitHeight + Theme.bannerPadding * 2
    radius: Theme.bannerRadius
    color: Qt.rgba(Theme.warning.r, Theme.warning.g, Theme.warning.b, Theme.warningFillOpacity)

    RowLayout {
        id: row

        anchors.fill: parent
        anchors.margins: Theme.bannerPadding
        spacing: 8

        Icon {
            name: "exclamationmark.triangle.fill"
            tint: Theme.warning
        }

        Label {
            objectName: "bannerMessage"
            Layout.fillWidth: true
            text: banner.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            color: Theme.text
            font.pointSize: Theme.bodySize
        }

        Button {
            objectName: "openSettingsButton"
            visible: banner.offersSettings
            text: "Open Settings"
            onClicked: banner.openSettings()
        }
    }
}
