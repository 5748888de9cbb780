pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Varmel.Ui
import Varmel.Screens

// The catalogue search: the query, then the spinner, the failure, the hint
// or the results, in that order.
Rectangle {
    id: screen

    required property SettingsStore settings
    // The window keeps the controller: the query and results outlive the screen.
    required property SearchController controller

    signal itemChosen(var item)

    objectName: "searchScreen"
    color: Theme.background

    Shortcut {
        sequences: ["Ctrl+Return", "Ctrl+Enter"]
        onActivated: screen.controller.requestSearch()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ScreenHeader {
            Layout.fillWidth: true
            Layout.topMargin: Theme.headerTopPadding
            Layout.leftMargin: Theme.inset
            Layout.rightMargin: Theme.inset
            title: "Search"
            settings: screen.settings
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: Theme.inset
            spacing: Theme.spacing

            TextField {
                id: queryField

                objectName: "catalogueQueryField"
                Layout.fillWidth: true
                placeholderText: "Search " + Catalogue.displayName + " films, documentaries, shorts\u2026"
                Accessible.name: placeholderText
                text: screen.controller.searchQuery
                onTextEdited: screen.controller.searchQuery = text
                onAccepted: screen.controller.requestSearch()
                focus: true
            }

            Button {
                objectName: "catalogueSearchButton"
                text: "Search"
                Accessible.name: text
                onClicked: screen.controller.requestSearch()
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Spinner {
                objectName: "searchSpinner"
                anchors.centerIn: parent
                running: screen.controller.searching
                visible: running
                Accessible.name: "Searching"
            }

            CentredNote {
                objectName: "searchFailure"
                anchors.fill: parent
                visible: !screen.controller.searching && screen.controller.hasError
                text: "Search failed: " + screen.controller.searchError
            }

            CentredNote {
                objectName: "searchHint"
                anchors.fill: parent
                visible: !screen.controller.searching && !screen.controller.hasError
                         && searchGrid.count === 0
                text: "Search the Internet Archive's public video catalog. For torrent sources, use Torrent Search."
            }

            MediaGrid {
                id: searchGrid

                objectName: "searchGrid"
                anchors.fill: parent
                visible: !screen.controller.searching && !screen.controller.hasError
                         && count > 0
                settings: screen.settings
                model: screen.controller.results
                onItemChosen: item => screen.itemChosen(item)
            }
        }
    }
}
