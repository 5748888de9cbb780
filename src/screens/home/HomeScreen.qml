pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Varmel.Ui
import Varmel.Screens

// Home: what the user was watching, suggestions drawn from the catalogue,
// the two catalogue shelves, the recently viewed items and the newest files
// in the downloads folder. Rows without content are left out.
Rectangle {
    id: screen

    // The window keeps the controller, so the shelves outlive the screen.
    required property HomeController controller

    signal itemChosen(var item)
    signal playStarted()
    signal searchRequested(string query)

    objectName: "homeScreen"
    color: Theme.background

    // Each appearance asks for the catalogue; filled shelves are kept. The
    // screen appears when made (a section switch) and when shown again after
    // the full-window player hid it.
    Component.onCompleted: controller.requestHome()
    onVisibleChanged: if (visible) controller.requestHome()

    Connections {
        target: screen.controller

        function onPlayStarted() { screen.playStarted() }
        function onSearchRequested(query: string) { screen.searchRequested(query) }
    }

    component ItemCard: PosterCard {
        required property string title
        required property string year
        required property url thumbnailURL
        required property var item

        width: Theme.posterCardWidth
        text: title
        subtitle: year
        url: thumbnailURL
    }

    Flickable {
        id: flick

        objectName: "homeFlickable"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column

            width: flick.width
            spacing: Theme.homeSpacing

            Label {
                Layout.fillWidth: true
                Layout.topMargin: Theme.headerTopPadding
                Layout.leftMargin: Theme.inset
                Layout.rightMargin: Theme.inset
                text: "Home"
                textFormat: Text.PlainText
                color: Theme.text
                font.pointSize: Theme.largeTitleSize
                font.bold: true
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }

            Shelf {
                objectName: "continueWatchingShelf"
                Layout.fillWidth: true
                visible: count > 0
                title: "Continue Watching"
                model: screen.controller.continueWatching
                delegate: PosterCard {
                    required property int index
                    required property string title
                    required property string watched
                    required property url thumbnail
                    required property bool hasProgress
                    // Its progress role: the card's own progress is the bar's.
                    required property var model

                    width: Theme.posterCardWidth
                    text: title
                    subtitle: watched
                    url: thumbnail
                    progress: hasProgress ? model.progress : -1
                    onClicked: screen.controller.resumeContinueWatching(index)
                }
            }

            Column {
                objectName: "suggestions"
                Layout.fillWidth: true
                Layout.leftMargin: Theme.inset
                Layout.rightMargin: Theme.inset
                visible: suggestionRow.count > 0
                spacing: Theme.suggestionSpacing

                Label {
                    text: "Search Suggestions"
                    textFormat: Text.PlainText
                    color: Theme.text
                    font.pointSize: Theme.title3Size
                    font.bold: true
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }

                ListView {
                    id: suggestionRow

                    objectName: "suggestionRow"
                    width: parent.width
                    height: Theme.smallButtonHeight
                    orientation: ListView.Horizontal
                    spacing: Theme.smallSpacing
                    // The row keeps to the screen's insets.
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    model: screen.controller.suggestions
                    delegate: BorderedButton {
                        required property int index
                        required property string label

                        objectName: "suggestionButton"
                        small: true
                        text: label
                        onClicked: screen.controller.searchSuggestion(index)
                    }
                }
            }

            RowLayout {
                objectName: "homeLoading"
                Layout.margins: Theme.inset
                visible: screen.controller.loadingShown
                spacing: Theme.spacing

                Spinner {
                    objectName: "homeSpinner"
                    size: Theme.inlineSpinnerSize
                    running: parent.visible
                    Accessible.name: "Loading catalog\u2026"
                }

                Label {
                    text: "Loading catalog\u2026"
                    textFormat: Text.PlainText
                    color: Theme.secondaryText
                    font.pointSize: Theme.bodySize
                }
            }

            ColumnLayout {
                objectName: "homeError"
                Layout.fillWidth: true
                // As wide as the screen, though its rows are narrower.
                Layout.maximumWidth: Number.POSITIVE_INFINITY
                Layout.margins: Theme.inset
                visible: screen.controller.errorShown
                spacing: Theme.suggestionSpacing

                // A centred stack: the symbol and text as wide as they need
                // (wrapping, centred, once wider than the screen), Retry under
                // their middle.
                RowLayout {
                    id: errorLine

                    objectName: "homeErrorLine"
                    // A layout fills its column unless told not to.
                    Layout.fillWidth: false
                    Layout.alignment: Qt.AlignHCenter
                    Layout.maximumWidth: column.width - Theme.inset * 2
                    spacing: Theme.smallSpacing

                    Icon {
                        id: errorSymbol

                        name: "wifi.exclamationmark"
                    }

                    Label {
                        objectName: "homeErrorText"
                        Layout.maximumWidth: column.width - Theme.inset * 2 - errorSymbol.width - errorLine.spacing
                        horizontalAlignment: Text.AlignHCenter
                        text: "Couldn't reach " + Catalogue.displayName + ": " + screen.controller.error
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Theme.secondaryText
                        font.pointSize: Theme.bodySize
                    }
                }

                Button {
                    objectName: "retryButton"
                    Layout.alignment: Qt.AlignHCenter
                    text: "Retry"
                    Accessible.name: text
                    onClicked: screen.controller.requestHome()
                }
            }

            Shelf {
                objectName: "featuredShelf"
                Layout.fillWidth: true
                visible: count > 0
                title: "Featured Public-Domain Films"
                model: screen.controller.featured
                delegate: ItemCard {
                    onClicked: screen.itemChosen(item)
                }
            }

            Shelf {
                objectName: "popularShelf"
                Layout.fillWidth: true
                visible: count > 0
                title: "Popular on " + Catalogue.displayName + " This Week"
                model: screen.controller.popular
                delegate: ItemCard {
                    onClicked: screen.itemChosen(item)
                }
            }

            Shelf {
                objectName: "recentlyViewedShelf"
                Layout.fillWidth: true
                visible: count > 0
                title: "Recently Viewed"
                model: screen.controller.recentlyViewed
                delegate: PosterCard {
                    required property int index
                    required property string title
                    required property url thumbnail

                    width: Theme.posterCardWidth
                    text: title
                    url: thumbnail
                    onClicked: screen.controller.resumeRecentlyViewed(index)
                }
            }

            Shelf {
                objectName: "recentlyAddedShelf"
                Layout.fillWidth: true
                visible: count > 0
                title: "Recently Added Local Content"
                model: screen.controller.recentlyAdded
                delegate: PosterCard {
                    required property int index
                    required property string title
                    required property string sizeText

                    width: Theme.posterCardWidth
                    text: title
                    subtitle: sizeText
                    onClicked: screen.controller.playRecentlyAdded(index)
                }
            }

            Item {
                Layout.preferredHeight: Theme.itemPadding
            }
        }
    }
}
