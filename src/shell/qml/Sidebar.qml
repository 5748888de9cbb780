pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Varmel.Ui
import Varmel.Shell

// The seven sections; choosing one shows its screen and leaves the
// full-window player.
Rectangle {
    id: sidebar

    color: Theme.sidebarBackground

    ListView {
        id: list

        objectName: "sidebarList"
        anchors.fill: parent
        anchors.topMargin: Theme.spacing
        anchors.leftMargin: Theme.smallSpacing
        anchors.rightMargin: Theme.smallSpacing
        model: AppState.sidebarModel
        currentIndex: AppState.sectionIndex
        spacing: 2
        interactive: false
        clip: true
        keyNavigationEnabled: true
        focus: true
        highlightFollowsCurrentItem: false

        delegate: ItemDelegate {
            id: row

            required property int index
            required property string title
            required property string iconName

            objectName: "sidebarRow" + index
            width: ListView.view.width
            height: Theme.sidebarRowHeight
            highlighted: ListView.isCurrentItem
            hoverEnabled: true
            focusPolicy: Qt.NoFocus
            leftPadding: Theme.spacing
            rightPadding: Theme.smallSpacing
            onClicked: AppState.sectionIndex = row.index

            background: Rectangle {
                radius: Theme.smallCornerRadius
                color: row.highlighted ? Theme.selection : row.hovered ? Theme.hover : "transparent"
            }

            contentItem: Row {
                spacing: Theme.spacing - 2

                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: row.iconName
                    tint: row.highlighted ? Theme.accent : Theme.secondaryText
                    size: Theme.sidebarIconSize
                }

                Label {
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    width: row.availableWidth - Theme.sidebarIconSize - parent.spacing
                    color: Theme.text
                    font.pointSize: Theme.sidebarTextSize
                }
            }
        }

        Keys.onUpPressed: AppState.sectionIndex = Math.max(0, currentIndex - 1)
        Keys.onDownPressed: AppState.sectionIndex = Math.min(count - 1, currentIndex + 1)
    }
}
