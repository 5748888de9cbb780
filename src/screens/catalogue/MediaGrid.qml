pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Varmel.Ui
import Varmel.Screens

// Catalogue items as a grid of posters or as a list of rows, as the stored
// setting says; a click anywhere on a card or row chooses its item.
Item {
    id: grid

    required property SettingsStore settings
    required property MediaItemListModel model

    // The chosen item (a MediaItem).
    signal itemChosen(var item)

    readonly property bool showsGrid: settings.gridView
    readonly property Flickable view: showsGrid ? posterGrid : rowList
    // Items shown: the screens show their own texts for none.
    readonly property int count: showsGrid ? posterGrid.count : rowList.count

    // Columns of 150 to 170 points with fixed gaps, as many as fit between
    // the insets, the whole block centred.
    readonly property real usableWidth: width - Theme.inset * 2
    readonly property int columns: Math.max(1, Math.floor((usableWidth + Theme.gridColumnSpacing)
                                                          / (Theme.gridColumnMinimumWidth + Theme.gridColumnSpacing)))
    readonly property real columnWidth: Math.max(Theme.gridColumnMinimumWidth, Math.min(
        Theme.gridColumnMaximumWidth, (usableWidth - Theme.gridColumnSpacing * (columns - 1)) / columns))
    readonly property real blockLeft: Math.max(Theme.inset, (width - columns * columnWidth
                                                             - (columns - 1) * Theme.gridColumnSpacing) / 2)

    FontMetrics {
        id: titleMetrics

        font.pointSize: Theme.calloutSize
        font.weight: Font.Medium
    }

    FontMetrics {
        id: captionMetrics

        font.pointSize: Theme.captionSize
    }

    GridView {
        id: posterGrid

        objectName: "posterGrid"
        anchors.fill: parent
        visible: grid.showsGrid
        model: grid.showsGrid ? grid.model : null
        topMargin: Theme.inset
        bottomMargin: Theme.inset
        // Scrolled cards stay under the screen's header and buttons.
        clip: true
        // Every cell as wide as the view shares out, so the column count is
        // exactly ours; each card places itself in its column.
        cellWidth: width / grid.columns - 0.01
        cellHeight: Math.ceil(Theme.posterCardWidth * Theme.posterAspect + Theme.cardSpacing * 2
                              + titleMetrics.height * 2 + captionMetrics.height) + Theme.gridRowSpacing
        boundsBehavior: Flickable.StopAtBounds
        reuseItems: true
        Accessible.role: Accessible.List
        ScrollBar.vertical: ScrollBar {}

        delegate: Item {
            id: cell

            required property int index
            required property string title
            required property string year
            required property url thumbnailURL
            required property var item

            width: posterGrid.cellWidth
            height: posterGrid.cellHeight

            PosterCard {
                objectName: "gridCard"
                x: grid.blockLeft + (cell.index % grid.columns) * (grid.columnWidth + Theme.gridColumnSpacing)
                   - (cell.index % grid.columns) * posterGrid.cellWidth
                   + (grid.columnWidth - width) / 2
                width: Theme.posterCardWidth
                text: cell.title
                subtitle: cell.year
                url: cell.thumbnailURL
                onClicked: grid.itemChosen(cell.item)
            }
        }
    }

    ListView {
        id: rowList

        objectName: "rowList"
        anchors.fill: parent
        visible: !grid.showsGrid
        model: grid.showsGrid ? null : grid.model
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        reuseItems: true
        Accessible.role: Accessible.List
        ScrollBar.vertical: ScrollBar {}

        delegate: ItemDelegate {
            id: itemRow

            required property string title
            required property string yearAndCreator
            required property string summary
            required property url thumbnailURL
            required property var item

            // The row's colour, which the thumbnail's corners take too.
            readonly property color surface: down ? Theme.hover : Theme.background

            objectName: "itemRow"
            width: rowList.width
            leftPadding: Theme.inset
            rightPadding: Theme.inset
            topPadding: Theme.listRowVerticalPadding
            bottomPadding: Theme.listRowVerticalPadding + 1
            focusPolicy: Qt.TabFocus
            Accessible.name: title
            onClicked: grid.itemChosen(itemRow.item)

            background: Rectangle {
                color: itemRow.surface

                Rectangle {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    anchors.leftMargin: Theme.inset
                    anchors.rightMargin: Theme.inset
                    height: 1
                    color: Theme.separator
                }
            }

            contentItem: Item {
                implicitHeight: Math.max(Theme.listThumbnailHeight, texts.implicitHeight)

                Rectangle {
                    id: thumbnail

                    anchors.verticalCenter: parent.verticalCenter
                    width: Theme.listThumbnailWidth
                    height: Theme.listThumbnailHeight
                    color: Theme.panel

                    Image {
                        anchors.fill: parent
                        source: itemRow.thumbnailURL
                        visible: status === Image.Ready
                        asynchronous: true
                        fillMode: Image.PreserveAspectCrop
                        sourceSize.width: thumbnail.width * Screen.devicePixelRatio
                        sourceSize.height: thumbnail.height * Screen.devicePixelRatio
                    }

                    RoundedCorners {
                        surface: itemRow.surface
                        cornerRadius: Theme.listThumbnailRadius
                    }
                }

                Column {
                    id: texts

                    anchors.left: thumbnail.right
                    anchors.leftMargin: Theme.listRowSpacing
                    anchors.right: badge.left
                    anchors.rightMargin: Theme.listRowSpacing
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: Theme.listTextSpacing

                    Label {
                        objectName: "rowTitle"
                        width: parent.width
                        text: itemRow.title
                        textFormat: Text.PlainText
                        maximumLineCount: 1
                        elide: Text.ElideRight
                        color: Theme.text
                        font.pointSize: Theme.bodySize
                        font.weight: Font.Medium
                    }

                    Label {
                        objectName: "rowYearAndCreator"
                        width: parent.width
                        text: itemRow.yearAndCreator
                        textFormat: Text.PlainText
                        maximumLineCount: 1
                        elide: Text.ElideRight
                        color: Theme.secondaryText
                        font.pointSize: Theme.captionSize
                    }

                    Label {
                        objectName: "rowSummary"
                        width: parent.width
                        visible: itemRow.summary !== ""
                        text: itemRow.summary
                        textFormat: Text.PlainText
                        maximumLineCount: 1
                        elide: Text.ElideRight
                        color: Theme.tertiaryText
                        font.pointSize: Theme.captionSize
                    }
                }

                Rectangle {
                    id: badge

                    objectName: "sourceBadge"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: badgeText.implicitWidth + Theme.sourceBadgePadding * 2
                    height: badgeText.implicitHeight + Theme.sourceBadgePadding * 2
                    radius: height / 2
                    color: Theme.panel

                    Label {
                        id: badgeText

                        anchors.centerIn: parent
                        text: Catalogue.displayName
                        textFormat: Text.PlainText
                        color: Theme.secondaryText
                        font.pointSize: Theme.caption2Size
                    }
                }
            }
        }
    }
}
