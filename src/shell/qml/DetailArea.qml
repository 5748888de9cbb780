pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Varmel.Playback
import Varmel.Shell

// The section's screen, rebuilt on every switch so a screen starts afresh
// each time its section is chosen, with the mini player docked beneath it.
Rectangle {
    id: detail

    readonly property string miniPlayerUrl: QmlFiles.url(":/Varmel/Shell/MiniPlayer.qml")

    color: Theme.background

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Loader {
                id: content

                objectName: "sectionContent"
                anchors.fill: parent
                active: AppState.sectionScreenUrl !== ""
                source: AppState.sectionScreenUrl
            }

            // Until its screen is built in, a section shows its title alone.
            Label {
                objectName: "sectionTitle"
                visible: !content.active
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: Theme.inset
                text: AppState.sectionTitle
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.text
                font.pointSize: Theme.largeTitleSize
                font.bold: true
            }
        }

        Loader {
            id: miniPlayer

            objectName: "miniPlayerSlot"
            Layout.fillWidth: true
            active: false
            visible: active
            source: active ? detail.miniPlayerUrl : ""
        }
    }
}
