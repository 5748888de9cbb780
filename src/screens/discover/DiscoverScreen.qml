pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Varmel.Ui
import Varmel.Screens

// Discover: one button per collection, the chosen one tinted, and the
// chosen collection's items in the grid.
Rectangle {
    id: screen

    required property SettingsStore settings
    // The window keeps the controller: returning shows the earlier choice.
    required property DiscoverController controller

    signal itemChosen(var item)

    objectName: "discoverScreen"
    color: Theme.background

    // Made afresh on a section switch, shown again when the player closes.
    Component.onCompleted: controller.appear()
    onVisibleChanged: if (visible) controller.appear()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ScreenHeader {
            Layout.fillWidth: true
            Layout.topMargin: Theme.headerTopPadding
            Layout.leftMargin: Theme.inset
            Layout.rightMargin: Theme.inset
            title: "Discover"
            settings: screen.settings
        }

        ListView {
            id: presets

            objectName: "collectionRow"
            Layout.fillWidth: true
            Layout.preferredHeight: Theme.buttonHeight
            Layout.topMargin: Theme.presetRowPadding
            Layout.bottomMargin: Theme.presetRowPadding
            orientation: ListView.Horizontal
            spacing: Theme.smallSpacing
            leftMargin: Theme.inset
            rightMargin: Theme.inset
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: screen.controller.collections
            delegate: BorderedButton {
                required property int index
                required property string title
                required property bool chosen

                objectName: "collectionButton" + index
                text: title
                tinted: chosen
                onClicked: screen.controller.choose(index)
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Spinner {
                objectName: "discoverSpinner"
                anchors.centerIn: parent
                running: screen.controller.discoverLoading
                visible: running
                Accessible.name: "Loading collection"
            }

            CentredNote {
                objectName: "discoverHint"
                anchors.fill: parent
                visible: !screen.controller.discoverLoading && discoverGrid.count === 0
                text: "Pick a collection to browse real " + Catalogue.displayName + " catalog entries."
            }

            MediaGrid {
                id: discoverGrid

                objectName: "discoverGrid"
                anchors.fill: parent
                visible: !screen.controller.discoverLoading && count > 0
                settings: screen.settings
                model: screen.controller.results
                onItemChosen: item => screen.itemChosen(item)
            }
        }
    }
}
