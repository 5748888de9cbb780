import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Varmel.Screens
import Varmel.Shell
import Varmel.ShellTest

TestCase {
    id: testCase

    name: "RootView"
    when: windowShown
    width: 980
    height: 640
    // A test case is hidden by default; the views' visibility is under test here.
    visible: true

    Component {
        id: rootComponent

        RootView {
            width: testCase.width
            height: testCase.height
        }
    }

    property var root: null

    function init() {
        failOnWarning(failingWarnings)
        AppState.sectionIndex = SidebarSection.Home
        AppState.dismissNotice()
        AppState.closeInspector()
        root = createTemporaryObject(rootComponent, testCase)
        verify(root)
        const list = findChild(root, "sidebarList")
        tryVerify(() => list.width > 0)
        // The sheets and alerts come a moment after the window.
        tryCompare(findChild(root, "presentations"), "status", Loader.Ready)
    }

    function sidebarRow(index) {
        const list = findChild(root, "sidebarList")
        verify(list)
        tryVerify(() => list.itemAtIndex(index) !== null && list.itemAtIndex(index).width > 0)
        return list.itemAtIndex(index)
    }

    function cleanup() {
        testCase.Window.window.showNormal()
        ShellFixture.setNowPlaying("")
        AppState.showPlayer = false
    }

    function test_fullScreenPlayerFillsTheWindow() {
        const sidebar = findChild(root, "sidebarList")
        ShellFixture.setNowPlaying("Film")
        AppState.showPlayer = true
        verify(AppState.playerScreenShown)
        verify(sidebar.visible, "a player in a normal window keeps the sidebar")

        testCase.Window.window.showFullScreen()
        tryCompare(root, "playerFillsWindow", true)
        tryCompare(sidebar, "visible", false)

        // Leaving the player, even in full screen, brings the sidebar back.
        AppState.showPlayer = false
        tryCompare(sidebar, "visible", true)
        AppState.showPlayer = true
        tryCompare(sidebar, "visible", false)

        testCase.Window.window.showNormal()
        tryCompare(root, "playerFillsWindow", false)
        tryCompare(sidebar, "visible", true)
    }

    function test_sevenSectionsInOrder() {
        const titles = ["Home", "Discover", "Search", "Torrent Search", "Library", "Downloads", "Settings"]
        for (let i = 0; i < titles.length; ++i) {
            const row = sidebarRow(i)
            verify(row, "row " + i)
            compare(row.title, titles[i])
        }
    }

    function test_choosingASectionShowsItAndLeavesThePlayer() {
        AppState.showPlayer = true
        // Real pointer input is driven in the program's own window test.
        sidebarRow(SidebarSection.Torrents).clicked()
        compare(AppState.sectionIndex, SidebarSection.Torrents)
        compare(AppState.showPlayer, false)
        const title = findChild(root, "sectionTitle")
        // A section whose screen is not built in shows its title alone.
        if (title.visible)
            compare(title.text, "Torrent Search")
        sidebarRow(SidebarSection.Settings).clicked()
        compare(AppState.sectionTitle, "Settings")
    }

    // QML names the sections as C++ orders them: each name gives the row
    // of its title.
    function test_sectionNamesMatchTheSidebar() {
        const names = { Home: "Home", Discover: "Discover", Search: "Search", Torrents: "Torrent Search",
                        Library: "Library", Downloads: "Downloads", Settings: "Settings" }
        for (const key in names) {
            compare(sidebarRow(SidebarSection[key]).title, names[key], key)
            AppState.sectionIndex = SidebarSection[key]
            compare(AppState.sectionTitle, names[key], key)
        }
    }

    function test_sectionsShowTheirScreens_data() {
        return [
            { tag: "Library", section: SidebarSection.Library, screen: "libraryScreen" },
            { tag: "Downloads", section: SidebarSection.Downloads, screen: "downloadsScreen" },
            { tag: "Settings", section: SidebarSection.Settings, screen: "settingsScreen" },
        ]
    }

    function test_sectionsShowTheirScreens(data) {
        sidebarRow(data.section).clicked()
        compare(AppState.sectionTitle, data.tag)
        const content = findChild(root, "sectionContent")
        tryVerify(() => content.item !== null)
        compare(content.item.objectName, data.screen)
        verify(!findChild(root, "sectionTitle").visible)
    }

    SignalSpy {
        id: measuredSpy

        target: Cache
        signalName: "measured"
    }

    // Closing the full-window player shows the section's screen again, the
    // same screen, and it runs its appearance as on a section switch:
    // Settings measures the cache again.
    function test_closingThePlayerShowsTheSectionAfresh() {
        measuredSpy.clear()
        sidebarRow(6).clicked()
        const content = findChild(root, "sectionContent")
        tryVerify(() => content.item !== null && content.item.objectName === "settingsScreen")
        const screen = content.item
        measuredSpy.wait(10000)

        ShellFixture.setNowPlaying("Film")
        AppState.showPlayer = true
        verify(AppState.playerScreenShown)
        tryCompare(screen, "visible", false)
        const before = measuredSpy.count

        AppState.showPlayer = false
        tryCompare(screen, "visible", true)
        compare(content.item, screen)
        tryVerify(() => measuredSpy.count > before, 10000, "the cache measured again")
    }

    // A play from a screen brings the player up: the screen's request is
    // wired to the window.
    function test_playFromLibraryShowsThePlayer() {
        AppState.showPlayer = false
        sidebarRow(SidebarSection.Library).clicked()
        const content = findChild(root, "sectionContent")
        tryVerify(() => content.item !== null)
        content.item.playerRequested()
        compare(AppState.showPlayer, true)
        AppState.showPlayer = false
    }

    function test_noticeAlertShowsTheTextAndOkClearsIt() {
        AppState.inspection.inspectMagnet("magnet:?dn=not-a-link")
        const alert = findChild(root, "noticeAlert")
        verify(alert)
        tryCompare(alert, "opened", true)
        compare(alert.title, "Notice")
        compare(findChild(alert.contentItem.parent, "noticeText").text,
                "That doesn't look like a valid magnet link.")
        const ok = findChild(alert.footer, "noticeOkButton")
        verify(ok)
        compare(ok.text, "OK")
        mouseClick(ok)
        tryCompare(AppState, "hasNotice", false)
        tryCompare(alert, "visible", false)
    }

    // Return, and Enter on the keypad, answer the alert's one button, as
    // Escape and a click do, whatever had the focus before it opened.
    function test_noticeAlertAnswersReturn_data() {
        return [
            { tag: "Return", key: Qt.Key_Return },
            { tag: "Enter", key: Qt.Key_Enter },
        ]
    }

    function test_noticeAlertAnswersReturn(data) {
        sidebarRow(SidebarSection.Search).forceActiveFocus()
        AppState.inspection.inspectMagnet("magnet:?dn=not-a-link")
        const alert = findChild(root, "noticeAlert")
        tryCompare(alert, "opened", true)
        keyClick(data.key)
        tryCompare(AppState, "hasNotice", false)
        tryCompare(alert, "visible", false)
    }

    function test_noticeTextIsPlain() {
        AppState.inspection.inspectMagnet("<b>magnet</b>")
        const alert = findChild(root, "noticeAlert")
        tryCompare(alert, "opened", true)
        keyClick(Qt.Key_Escape)
        tryCompare(AppState, "hasNotice", false)
    }

    function test_inspectorSheetFollowsTheInspector() {
        AppState.inspection.inspectMagnet("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=Film")
        const sheet = findChild(root, "inspectorSheet")
        verify(sheet)
        tryCompare(sheet, "opened", true)
        // 640 by 520, within the window less its insets.
        compare(sheet.width, Math.min(640, testCase.width - 48))
        compare(sheet.height, Math.min(520, testCase.height - 48))
        keyClick(Qt.Key_Escape)
        tryCompare(AppState, "hasInspector", false)
        tryCompare(sheet, "visible", false)
    }

    // A chosen catalogue item opens its sheet (760 by 620, within the window
    // less its insets), which loads the item's files; every way of closing
    // it clears the choice. The stub catalogue here knows no item.
    function test_itemSheetFollowsTheSelection() {
        const sheet = findChild(root, "itemSheet")
        verify(sheet)
        AppState.chooseItem(ShellFixture.catalogueItem("film", "A Film"))
        tryCompare(sheet, "opened", true)
        compare(sheet.width, 760)
        compare(sheet.height, testCase.height - 2 * 24)
        compare(findChild(sheet.contentItem, "itemTitle").text, "A Film")
        tryVerify(() => findChild(sheet.contentItem, "filesFailure").visible, 20000)

        keyClick(Qt.Key_Escape)
        tryCompare(AppState, "hasSelectedItem", false)
        tryCompare(sheet, "visible", false)

        AppState.chooseItem(ShellFixture.catalogueItem("film", "A Film"))
        tryCompare(sheet, "opened", true)
        verify(findChild(sheet.contentItem, "filesLoading").visible)
        mouseClick(findChild(sheet.contentItem, "closeButton"))
        tryCompare(AppState, "hasSelectedItem", false)
    }

    // The sheets and alerts are made after the window: a link opened before
    // they exist (given on the command line at start) still shows its sheet,
    // and the sections work meanwhile.
    function test_aLinkOpenedBeforeTheSheetsExistShowsItsSheet() {
        root.destroy()
        AppState.inspection.inspectMagnet("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=Film")
        verify(AppState.hasInspector)
        root = createTemporaryObject(rootComponent, testCase)
        const presentations = findChild(root, "presentations")
        verify(presentations)
        compare(presentations.status, Loader.Loading)
        sidebarRow(SidebarSection.Settings).clicked()
        compare(AppState.sectionTitle, "Settings")

        tryCompare(presentations, "status", Loader.Ready)
        const sheet = findChild(root, "inspectorSheet")
        verify(sheet)
        tryCompare(sheet, "opened", true)
        keyClick(Qt.Key_Escape)
        tryCompare(AppState, "hasInspector", false)
    }
}
