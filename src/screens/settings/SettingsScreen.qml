pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import QtQuick.Layouts
import Varmel.Ui
import Varmel.Screens

// Settings: the providers with their editors, the storage folders and
// limits, the torrent options and a note on the catalogue. Every control
// shows its setting and writes it back only from the user's own change
// (each write is stored at once), so merely showing the screen writes
// nothing.
Rectangle {
    id: screen

    required property SettingsStore settings
    required property CacheManager cache
    required property ProviderRegistry registry
    required property LibraryStore library

    readonly property alias controller: controller

    // The provider whose row the window asks to show (its identifier's text),
    // as the screen appears or when asked later; its editor opens when
    // `providerEditorOpens`.
    property string providerToShow
    property bool providerEditorOpens

    // A failure the user must know about.
    signal noticeRaised(string text)

    objectName: "settingsScreen"
    color: Theme.background

    SettingsController {
        id: controller

        settings: screen.settings
        cache: screen.cache
        library: screen.library

        onNoticeRaised: text => screen.noticeRaised(text)
    }

    // The size line is measured afresh each time the screen shows: made on
    // a section switch, or shown again when the full-window player closes.
    Component.onCompleted: {
        controller.appeared()
        showProvider()
    }
    onVisibleChanged: if (visible) controller.appeared()
    // Both change with one request: it is read once they both have.
    onProviderToShowChanged: Qt.callLater(screen.showProvider)
    onProviderEditorOpensChanged: Qt.callLater(screen.showProvider)

    // The row asked for. The view keeps it at its top until the user
    // scrolls: the form lays the row and the rows above it out only after
    // they are made, and an opened editor moves what lies below.
    property Item heldProviderRow: null
    readonly property real heldProviderRowTop: heldProviderRow ? contentTop(heldProviderRow) : 0

    function showProvider() {
        const index = controller.providerIndex(providerToShow)
        const view = index >= 0 ? providerRows.itemAt(index) as ProviderRowView : null
        if (view && providerEditorOpens)
            view.row.expand()
        heldProviderRow = view
    }

    // Where an item of the form lies in the scrolled content; each step's
    // place is read, so a binding follows every layout on the way.
    function contentTop(item) {
        let top = 0
        for (let each = item; each && each !== flick.contentItem; each = each.parent)
            top += each.y
        return top
    }

    Binding {
        target: flick
        property: "contentY"
        when: screen.heldProviderRow !== null
        value: Math.max(0, Math.min(screen.heldProviderRowTop - Theme.inset, flick.contentHeight - flick.height))
        restoreMode: Binding.RestoreNone
    }

    // The desktop's own chooser where Qt's platform theme has one; else the
    // chooser in the window's look, which can also make a folder. Both open
    // at the folder now set.
    function chooseFolder(dialog, chooser, path) {
        if (controller.desktopFolderChooser) {
            dialog.currentFolder = controller.folderUrl(path)
            dialog.open()
        } else {
            chooser.startFolder = path
            chooser.open()
        }
    }

    FolderDialog {
        id: cacheFolderDialog

        objectName: "cacheFolderDialog"
        onAccepted: controller.chooseCacheFolder(selectedFolder)
    }

    FolderDialog {
        id: downloadsFolderDialog

        objectName: "downloadsFolderDialog"
        onAccepted: controller.chooseDownloadsFolder(selectedFolder)
    }

    FolderChooserSheet {
        id: cacheFolderChooser

        objectName: "cacheFolderChooser"
        title: "Cache Folder"
        onChosen: folder => controller.chooseCacheFolder(folder)
    }

    FolderChooserSheet {
        id: downloadsFolderChooser

        objectName: "downloadsFolderChooser"
        title: "Saved Downloads Folder"
        onChosen: folder => controller.chooseDownloadsFolder(folder)
    }

    ConfirmationAlert {
        id: clearHistoryConfirmation

        objectName: "clearWatchHistoryConfirmation"
        title: "Clear Watch History?"
        message: "Every entry of the watch history is removed, with its resume position."
        actionText: "Clear Watch History"
        onAccepted: controller.clearWatchHistory()
    }

    function confirmRemoval(row: ProviderRow) {
        deleteConfirmation.row = row
        deleteConfirmation.open()
    }

    ConfirmationAlert {
        id: deleteConfirmation

        // The row whose trash was pressed; it goes with its provider.
        property ProviderRow row

        objectName: "deleteProviderConfirmation"
        title: row ? "Delete \u201c" + row.name + "\u201d?" : ""
        message: "The provider is removed from the list and no longer searched."
        actionText: "Delete"
        onAccepted: {
            if (row)
                row.remove()
        }
    }

    // The open add-provider sheet, if any: each opening makes a fresh one,
    // and so a fresh form, which goes when the sheet closes.
    property AddProviderSheet addSheet: null

    function openAddSheet() {
        addSheet = addSheetComponent.createObject(screen)
        addSheet.open()
    }

    Component {
        id: addSheetComponent

        AddProviderSheet {
            id: sheet

            registry: screen.registry

            onClosed: sheet.destroy()
        }
    }

    Flickable {
        id: flick

        objectName: "settingsFlickable"
        anchors.fill: parent
        contentWidth: width
        contentHeight: form.implicitHeight + Theme.inset * 2
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        onMovementStarted: screen.heldProviderRow = null
        ScrollBar.vertical: ScrollBar {
            onPressedChanged: if (pressed) screen.heldProviderRow = null
        }

        ColumnLayout {
            id: form

            x: Theme.inset
            y: Theme.inset
            width: flick.width - Theme.inset * 2
            spacing: Theme.inset

            FormSection {
                objectName: "providersSection"
                Layout.fillWidth: true
                title: "Metadata Providers"

                Repeater {
                    id: providerRows

                    objectName: "providerRows"
                    model: controller.providersModel

                    delegate: ProviderRowView {
                        required property var model

                        Layout.fillWidth: true
                        settings: screen.settings
                        registry: screen.registry
                        providerId: model.id

                        onRemoveRequested: row => screen.confirmRemoval(row)
                    }
                }

                Button {
                    objectName: "addProviderButton"
                    text: "Add Provider\u2026"
                    onClicked: screen.openAddSheet()
                }

                Label {
                    Layout.fillWidth: true
                    text: "Providers are queried only when you search, and only for metadata. Third-party index availability and legality vary by region; you're responsible for what you access."
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.secondaryText
                    font.pointSize: Theme.captionSize
                }
            }

            FormSection {
                objectName: "storageSection"
                Layout.fillWidth: true
                title: "Storage"

                FolderRow {
                    objectName: "cacheFolderRow"
                    Layout.fillWidth: true
                    title: "Cache folder"
                    path: controller.cachePathText
                    onChooseClicked: screen.chooseFolder(cacheFolderDialog, cacheFolderChooser, screen.settings.cachePath)
                }

                FolderRow {
                    objectName: "downloadsFolderRow"
                    Layout.fillWidth: true
                    title: "Saved downloads folder"
                    path: controller.downloadsPathText
                    onChooseClicked: screen.chooseFolder(downloadsFolderDialog, downloadsFolderChooser, screen.settings.downloadsPath)
                }

                SettingStepper {
                    objectName: "cacheLimitStepper"
                    Layout.fillWidth: true
                    label: controller.cacheLimitText
                    value: screen.settings.cacheLimitMB
                    from: controller.cacheLimitMinimum
                    to: controller.cacheLimitMaximum
                    stepSize: controller.cacheLimitStep
                    onStepped: value => screen.settings.cacheLimitMB = value
                }

                SettingStepper {
                    objectName: "autoCleanStepper"
                    Layout.fillWidth: true
                    label: controller.autoCleanText
                    value: screen.settings.autoCleanDays
                    from: 0
                    to: controller.autoCleanMaximum
                    onStepped: value => screen.settings.autoCleanDays = value
                }

                Label {
                    objectName: "cacheUsage"
                    Layout.fillWidth: true
                    text: controller.cacheUsageText
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: Theme.text
                    font.pointSize: Theme.bodySize
                }

                Flow {
                    Layout.fillWidth: true
                    spacing: Theme.spacing

                    Button {
                        objectName: "cleanNowButton"
                        text: "Clean Now"
                        onClicked: controller.cleanNow()
                    }

                    Button {
                        objectName: "clearCacheButton"
                        text: "Clear Cache"
                        onClicked: controller.clearCache()
                    }

                    Button {
                        objectName: "clearWatchHistoryButton"
                        text: "Clear Watch History"
                        onClicked: clearHistoryConfirmation.open()
                    }
                }

                Label {
                    Layout.fillWidth: true
                    text: "Cleanup only touches the cache folder. Files in the saved downloads folder are never removed automatically."
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.secondaryText
                    font.pointSize: Theme.captionSize
                }
            }

            FormSection {
                objectName: "torrentsSection"
                Layout.fillWidth: true
                title: "Torrents & Seeding"

                RowLayout {
                    Layout.fillWidth: true
                    spacing: Theme.spacing

                    Label {
                        Layout.fillWidth: true
                        text: "Preferred streaming quality"
                        textFormat: Text.PlainText
                        color: Theme.text
                        font.pointSize: Theme.bodySize
                    }

                    ComboBox {
                        objectName: "qualityPicker"
                        Layout.preferredWidth: Theme.qualityPickerWidth
                        Accessible.name: "Preferred streaming quality"
                        model: controller.qualities
                        currentIndex: controller.qualityIndex
                        onActivated: index => controller.choosePreferredQuality(index)
                    }
                }

                SettingStepper {
                    objectName: "uploadLimitStepper"
                    Layout.fillWidth: true
                    label: controller.uploadLimitText
                    value: screen.settings.uploadLimitKBps
                    from: 0
                    to: controller.uploadLimitMaximum
                    stepSize: controller.uploadLimitStep
                    onStepped: value => screen.settings.uploadLimitKBps = value
                }

                SettingSwitch {
                    objectName: "stopSeedingSwitch"
                    Layout.fillWidth: true
                    text: "Stop seeding when the player closes"
                    checked: screen.settings.stopSeedingOnClose
                    onToggled: screen.settings.stopSeedingOnClose = checked
                }

                SettingSwitch {
                    objectName: "keepDataSwitch"
                    Layout.fillWidth: true
                    text: "Keep downloaded data after playback"
                    checked: screen.settings.keepAfterPlayback
                    onToggled: screen.settings.keepAfterPlayback = checked
                }

                Label {
                    Layout.fillWidth: true
                    text: "Pressing Play streams the torrent with the built-in engine, which also uploads pieces to other peers while it runs. Peer discovery uses trackers only (no DHT). Unless kept, the cache for a stream is deleted when you close it. Make sure you have the right to access the content."
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.secondaryText
                    font.pointSize: Theme.captionSize
                }
            }

            FormSection {
                objectName: "aboutSection"
                Layout.fillWidth: true
                title: "About Sources"

                Label {
                    objectName: "aboutText"
                    Layout.fillWidth: true
                    text: controller.aboutText
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.secondaryText
                    font.pointSize: Theme.calloutSize
                }
            }
        }
    }
}
