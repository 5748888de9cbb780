import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Varmel.Ui
import Varmel.Screens
import Varmel.Shell
import Varmel.ShellTest
import "../support/file_dialog_input.js" as FileDialogInput
import "../support/items.js" as Items

// The program's own window at its smallest size, menu bar and all.
TestCase {
    id: testCase

    name: "MainWindow"
    when: windowShown

    Component {
        id: windowComponent

        Main {}
    }

    Component {
        id: buttonComponent

        Button {
            text: "Inspect"
            z: 10
        }
    }

    Component {
        id: labelledComponent

        Button {
            text: "Test Connection"
            icon.source: Theme.symbolSource("bolt.horizontal")
            icon.color: Theme.text
            icon.width: Theme.smallIconSize
            icon.height: Theme.smallIconSize
            z: 10
        }
    }

    property var window: null

    function init() {
        failOnWarning(failingWarnings)
        AppState.sectionIndex = SidebarSection.Home
        AppState.closeInspector()
        window = createTemporaryObject(windowComponent, testCase)
        verify(window)
        compare(window.width, 980)
        compare(window.height, 640)
        tryCompare(findChild(window, "presentations"), "status", Loader.Ready)
        tryVerify(() => window.menuBar.height > 0)
    }

    function cleanup() {
        AppState.clearSelectedItem()
        AppState.closeInspector()
    }

    // Sheets sit in the content area below the menu bar, the insets kept
    // above and below: the item sheet (620 high) is shortened to fit, the
    // inspector (520 high) is centred there.
    function test_sheetsStayBelowTheMenuBar() {
        const bar = window.menuBar
        // Where the bar ends in the window (and its overlay).
        const below = bar.mapToItem(null, 0, bar.height).y
        verify(below > 0)

        AppState.chooseItem(ShellFixture.catalogueItem("film", "A Film"))
        const item = findChild(window, "itemSheet")
        tryCompare(item, "opened", true)
        compare(item.width, Theme.sheetWidth)
        compare(item.x, (window.width - item.width) / 2)
        compare(item.y, below + Theme.inset)
        compare(item.y + item.height, window.height - Theme.inset)
        AppState.clearSelectedItem()
        tryCompare(item, "visible", false)

        AppState.inspection.inspectMagnet("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=Film")
        const inspector = findChild(window, "inspectorSheet")
        tryCompare(inspector, "opened", true)
        compare(inspector.height, Theme.inspectorHeight)
        verify(inspector.y >= below + Theme.inset, "inspector at " + inspector.y + ", the bar ends at " + below)
        fuzzyCompare(inspector.y - below, window.height - inspector.y - inspector.height, 1)
    }

    // Pixels brighter than dimmed text ever is.
    function brightCount(grab) {
        let count = 0
        for (let y = 0; y < grab.height; ++y)
            for (let x = 0; x < grab.width; ++x) {
                const p = grab.pixel(x, y)
                if (p.r > 0.7 && p.g > 0.7 && p.b > 0.7)
                    ++count
            }
        return count
    }

    // Stock controls on the window's palette are drawn dimmed while disabled:
    // "Test Connection" (with an icon of its own colour) while its test
    // runs, "Inspect" with no link to inspect. Each pair differs only in
    // `enabled`.
    function test_disabledButtonsLookDisabled_data() {
        return [
            { tag: "with its own icon colour", component: labelledComponent },
            { tag: "plain", component: buttonComponent },
        ]
    }

    function test_disabledButtonsLookDisabled(data) {
        // On the window's top item, where an item's place is its place in
        // the window, as grabImage crops.
        const top = window.contentItem.parent
        compare(top.mapToItem(null, 0, 0), Qt.point(0, 0))
        const on = createTemporaryObject(data.component, top, { x: 300, y: 100 })
        const off = createTemporaryObject(data.component, top, { x: 300, y: 200, enabled: false })
        waitForRendering(window.contentItem)
        const onImage = grabImage(on)
        const offImage = grabImage(off)
        verify(!offImage.equals(onImage), "a disabled button looks like an enabled one")
        const onBright = brightCount(onImage)
        const offBright = brightCount(offImage)
        verify(onBright > 20, "the enabled one shows bright text: " + onBright)
        verify(offBright * 2 < onBright, "dimmed: " + offBright + " bright pixels against " + onBright)
        const y = Math.round(onImage.height / 2)
        verify(!Qt.colorEqual(onImage.pixel(2, y), offImage.pixel(2, y)), "its face is darker too")
    }
    // The screen of the section shown.
    function sectionScreen(name) {
        const content = findChild(window, "sectionContent")
        tryVerify(() => content.item !== null && content.item.objectName === name)
        return content.item
    }

    // Opens "Open .torrent…" (unless `shown`) and waits until Qt's own
    // dialog lists `fileName`.
    function openTorrentDialogListing(screen, fileName, shown) {
        const dialog = findChild(screen, "openTorrentDialog")
        if (!shown)
            mouseClick(findChild(screen, "openTorrentButton"))
        tryCompare(dialog, "visible", true)
        const list = findChild(window.contentItem.parent, "fileDialogListView")
        verify(list, "Qt's own dialog shows")
        if (fileName === null)
            return { dialog: dialog, list: list, row: -1 }
        let row = -1
        tryVerify(() => {
            row = -1
            for (let i = 0; i < list.model.count; ++i) {
                if (list.model.get(i, "fileName") === fileName)
                    row = i
            }
            return row >= 0
        }, 5000, fileName + " listed in " + dialog.currentFolder)
        return { dialog: dialog, list: list, row: row }
    }

    // "Open .torrent…" opens in the folder a torrent was last chosen from,
    // also once a visit to another section has made Torrent Search afresh.
    function test_openTorrentDialogKeepsTheFolderLastUsed() {
        const chosen = ShellFixture.writeEmptyFile("Torrents Sub/Folder/Film 1080p.torrent")
        const folder = chosen.toString().replace(/\/[^\/]*$/, "")
        AppState.sectionIndex = SidebarSection.Torrents
        let screen = sectionScreen("torrentSearchScreen")
        // The user walks to the folder, as the path bar does, and
        // double-clicks the file.
        let open = openTorrentDialogListing(screen, null)
        verify(open.dialog.currentFolder.toString() !== folder, "already at " + folder)
        const bar = FileDialogInput.pathBar(open.list)
        bar.dialog.currentFolder = folder
        open = openTorrentDialogListing(screen, "Film 1080p.torrent", true)
        mouseDoubleClickSequence(findChild(open.list, "fileDialogDelegate" + open.row))
        tryCompare(open.dialog, "visible", false)
        // The empty file is no torrent: the program says so.
        tryVerify(() => AppState.hasNotice || AppState.hasInspector)
        AppState.dismissNotice()
        AppState.closeInspector()

        AppState.sectionIndex = SidebarSection.Home
        sectionScreen("homeScreen")
        AppState.sectionIndex = SidebarSection.Torrents
        screen = sectionScreen("torrentSearchScreen")
        const again = openTorrentDialogListing(screen, "Film 1080p.torrent")
        verify(again.dialog !== open.dialog, "the screen was made afresh")
        compare(again.dialog.currentFolder.toString(), folder)
        again.dialog.close()
        tryCompare(again.dialog, "visible", false)
    }

    // The .torrent chosen in "Open .torrent…" is the one the inspector
    // opens, and its folder is where the dialog opens next, whichever way it
    // was chosen. The file's folder holds a folder and another torrent listed
    // before it, which Qt's dialog selects when it moves there.
    function test_chosenTorrentFileIsOpened_data() {
        return [
            { tag: "typed path, another folder", how: FileDialogInput.typed, elsewhere: true },
            { tag: "double click, another folder", how: FileDialogInput.doubleClick, elsewhere: true },
            { tag: "click and Open, another folder", how: FileDialogInput.clickOpen, elsewhere: true },
            { tag: "typed path, start folder", how: FileDialogInput.typed, elsewhere: false },
            { tag: "double click, start folder", how: FileDialogInput.doubleClick, elsewhere: false },
        ]
    }

    function test_chosenTorrentFileIsOpened(data) {
        const place = "Opened " + data.tag.replace(",", "")
        const start = place + "/Start"
        const where = data.elsewhere ? place + "/Elsewhere" : start
        for (const folder of [start, where]) {
            ShellFixture.writeTorrent(folder + "/p/Inside.torrent", "Inside")
            ShellFixture.writeTorrent(folder + "/a.torrent", "Not This One")
        }
        const file = ShellFixture.writeTorrent(where + "/Picked 1080p.torrent", "Picked Film")
        AppState.sectionIndex = SidebarSection.Torrents
        const screen = sectionScreen("torrentSearchScreen")
        // The dialog opens at the start folder, as after a file chosen there.
        const before = ShellFixture.writeTorrent(start + "/Before.torrent", "Before")
        screen.folders.torrents.keep(before)
        window.requestActivate()
        tryVerify(() => window.active, 5000, "the window is active, as for a user's keys")
        let open = openTorrentDialogListing(screen, "a.torrent")
        compare(FileDialogInput.localPath(open.dialog.currentFolder),
                FileDialogInput.folderOf(FileDialogInput.localPath(before)))

        FileDialogInput.choose(testCase, open.dialog, open.list, file, data.how)
        tryCompare(open.dialog, "visible", false)
        tryCompare(AppState, "hasInspector", true)
        compare(AppState.inspectorName, "Picked Film")
        verify(!AppState.hasNotice, AppState.notice)
        AppState.closeInspector()
        tryCompare(findChild(window, "inspectorSheet"), "visible", false)

        open = openTorrentDialogListing(screen, "Picked 1080p.torrent")
        compare(FileDialogInput.localPath(open.dialog.currentFolder),
                FileDialogInput.folderOf(FileDialogInput.localPath(file)))
        open.dialog.close()
        tryCompare(open.dialog, "visible", false)
    }
}
