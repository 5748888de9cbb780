pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Varmel.Ui
import Varmel.Ui
import Varmel.Playback
import Varmel.Screens

// Torrent Search: one query to every enabled provider, their statuses and
// failures, the merged results with filters, and the ways to open a magnet
// link or a .torrent file in the inspector.
Rectangle {
    id: screen

    required property SettingsStore settings
    required property ProviderRegistry registry
    required property SearchAggregator aggregator
    required property PlaybackCoordinator playback
    required property FileDialogFolders folders

    readonly property alias controller: controller

    signal itemChosen(var item)
    signal sectionChosen(int section)
    signal providerSettingsChosen(string providerId, bool openEditor)
    signal linkOpened(url link)
    signal magnetInspected(string text)
    signal torrentInspected(url link)
    signal torrentFileOpened(url file)
    signal openedExternally(url link)

    objectName: "torrentSearchScreen"
    color: Theme.background

    TorrentSearchController {
        id: controller

        settings: screen.settings
        registry: screen.registry
        aggregator: screen.aggregator
        playback: screen.playback

        onItemChosen: item => screen.itemChosen(item)
        onSectionChosen: section => screen.sectionChosen(section)
        onProviderSettingsChosen: (providerId, openEditor) => screen.providerSettingsChosen(providerId, openEditor)
        onLinkOpened: link => screen.linkOpened(link)
        onMagnetInspected: text => screen.magnetInspected(text)
        onTorrentInspected: link => screen.torrentInspected(link)
        onTorrentFileOpened: file => screen.torrentFileOpened(file)
        onOpenedExternally: link => screen.openedExternally(link)
    }

    OpenFileDialog {
        id: openDialog

        objectName: "openTorrentDialog"
        title: "Open .torrent"
        startIn: screen.folders.torrents
        nameFilters: [FileFilters.nameFilter("Torrent files", ["torrent"])]
        onFileChosen: file => controller.openTorrentFile(file)
    }

    Shortcut {
        sequences: ["Ctrl+Return", "Ctrl+Enter"]
        onActivated: controller.search()
    }

    ColumnLayout {
        id: screenColumn

        anchors.fill: parent
        anchors.margins: Theme.inset
        spacing: Theme.screenSpacing

        Label {
            text: "Torrent Search"
            textFormat: Text.PlainText
            color: Theme.text
            font.pointSize: Theme.largeTitleSize
            font.bold: true
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: false
            spacing: Theme.smallSpacing

            TextField {
                id: queryField

                objectName: "queryField"
                Layout.fillWidth: true
                placeholderText: "Search title or keywords across enabled providers\u2026"
                Accessible.name: "Search torrents"
                text: controller.query
                onTextEdited: controller.query = text
                onAccepted: controller.search()
                focus: true
            }

            Button {
                objectName: "searchButton"
                text: "Search"
                onClicked: controller.search()
            }

            Rectangle {
                Layout.preferredWidth: 1
                Layout.preferredHeight: Theme.inputDividerHeight
                color: Theme.separator
            }

            TextField {
                objectName: "magnetField"
                Layout.preferredWidth: Theme.magnetFieldWidth
                placeholderText: "Paste magnet link"
                Accessible.name: placeholderText
                text: controller.magnetText
                onTextEdited: controller.magnetText = text
                onAccepted: controller.openMagnet()
            }

            Button {
                objectName: "inspectButton"
                text: "Inspect"
                enabled: controller.canInspect
                onClicked: controller.openMagnet()
            }

            Button {
                objectName: "openTorrentButton"
                text: "Open .torrent\u2026"
                onClicked: openDialog.open()
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: false
            spacing: Theme.smallSpacing

            Icon {
                Layout.alignment: Qt.AlignTop
                name: "info.circle"
                size: Theme.smallIconSize
            }

            Label {
                Layout.fillWidth: true
                text: "Searching only reads metadata; a torrent starts only when you press Play (which also uploads to peers while it runs \u2014 see Settings). Results come from third-party indexes; their legality isn't verified. Only use content you have the right to access."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.secondaryText
                font.pointSize: Theme.captionSize
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: Theme.chipHeight
            Layout.fillHeight: false
            visible: statusStrip.count > 0 || !controller.providersEnabled
            spacing: 8

            Label {
                objectName: "noProvidersHint"
                visible: !controller.providersEnabled
                text: "No providers enabled \u2014 enable some in Settings."
                textFormat: Text.PlainText
                color: Theme.warning
                font.pointSize: Theme.captionSize
            }

            ListView {
                id: statusStrip

                objectName: "statusStrip"
                Layout.fillWidth: true
                Layout.fillHeight: true
                orientation: ListView.Horizontal
                spacing: 8
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: controller.statuses

                delegate: ProviderStatusChip {
                    required property var model

                    anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                    name: model.name
                    stateName: model.state
                    count: model.count
                }
            }
        }

        // One banner however many providers fail; its list of reasons
        // opens over the results and ends inside the screen.
        ProviderFailureBanner {
            objectName: "failureBanner"
            Layout.fillWidth: true
            visible: controller.failures.count > 0
            failures: controller.failures
            detailsMaximumHeight: Math.min(Theme.failureListMaximumHeight,
                                           screenColumn.height - y - height - Theme.smallSpacing)
            onOpenSettings: controller.openSettings()
            onOpenProviderSettings: row => controller.openProviderSettings(row)
        }

        TorrentFilterBar {
            objectName: "filterBar"
            Layout.fillWidth: true
            Layout.fillHeight: false
            visible: controller.hasResults
            controller: screen.controller
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            TorrentResultsTable {
                objectName: "resultsTable"
                anchors.fill: parent
                visible: controller.hasResults
                controller: screen.controller
            }

            Label {
                objectName: "emptyMessage"
                anchors.centerIn: parent
                width: parent.width
                visible: !controller.hasResults
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: controller.emptyMessage
                textFormat: Text.PlainText
                color: Theme.secondaryText
                font.pointSize: Theme.bodySize
            }
        }
    }
}
