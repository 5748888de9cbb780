pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Varmel.Ui
import Varmel.Screens

// Grid or list, for every catalogue grid at once: the choice is the stored
// setting, written only when the user clicks a segment.
Rectangle {
    id: switcher

    required property SettingsStore settings

    implicitWidth: Theme.viewModeToggleWidth
    implicitHeight: Theme.viewModeToggleHeight
    radius: Theme.smallCornerRadius
    color: Theme.panel
    border.color: Theme.separator

    Row {
        anchors.fill: parent

        Repeater {
            model: [
                { grid: true, symbol: "square.grid.2x2", name: "Grid" },
                { grid: false, symbol: "list.bullet", name: "List" }
            ]

            delegate: AbstractButton {
                id: segment

                required property var modelData

                objectName: segment.modelData.grid ? "gridSegment" : "listSegment"
                width: switcher.width / 2
                height: switcher.height
                checkable: false
                checked: switcher.settings.gridView === segment.modelData.grid
                focusPolicy: Qt.TabFocus
                Accessible.role: Accessible.RadioButton
                Accessible.name: segment.modelData.name
                Accessible.checkable: true
                Accessible.checked: checked
                onClicked: switcher.settings.gridView = segment.modelData.grid

                background: Rectangle {
                    radius: switcher.radius
                    color: segment.checked ? Theme.selection : "transparent"
                }

                contentItem: Item {
                    Icon {
                        anchors.centerIn: parent
                        name: segment.modelData.symbol
                        size: Theme.iconSize - 2
                        tint: segment.checked ? Theme.text : Theme.secondaryText
                    }
                }
            }
        }
    }
}
