import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Varmel.Ui
import Varmel.Screens
import Varmel.Shell
import CatalogueTest

// The item sheet against the catalogue stub: each item's kind is in its
// identifier (see catalogue_bench.cpp).
Item {
    id: root

    width: Theme.minimumWindowWidth
    height: Theme.minimumWindowHeight

    Component {
        id: sheetComponent

        ItemDetailSheet {
            playback: Playback
            downloads: Downloads
            // As the window's palette has it.
            palette.dark: Theme.background
        }
    }

    TestCase {
        name: "ItemDetailSheet"
        when: windowShown

        function init() {
            failOnWarning(failingWarnings)
            Bench.reset()
        }

        function openSheet(id) {
            const sheet = createTemporaryObject(sheetComponent, root, { item: Bench.item(id, "Opened " + id) })
            sheet.open()
            tryCompare(sheet, "opened", true)
            return sheet
        }

        function rows(sheet, name) {
            const found = []
            const walk = item => {
                for (let i = 0; i < item.children.length; ++i) {
                    const child = item.children[i]
                    if (child.objectName === name && child.visible)
                        found.push(child)
                    walk(child)
                }
            }
            walk(sheet.contentItem)
            return found
        }

        function shown(sheet, name) {
            const item = findChild(sheet.contentItem, name)
            verify(item, name)
            return item.visible
        }

        function test_files_data() {
            return [
                { tag: "film", id: "film1", banner: "", playRows: 1, otherRows: 1, playButtons: 1, saveButtons: 2,
                  subtitles: 2, torrent: true },
                { tag: "restricted", id: "restricted1", banner: "This item is access-restricted and can't be streamed.",
                  icon: "lock", playRows: 1, otherRows: 0, playButtons: 0, saveButtons: 0, subtitles: 1, torrent: false },
                { tag: "other formats only", id: "otheronly1",
                  banner: "No compatible stream (MP4/M4V/MOV) is available. Other formats can be downloaded.",
                  icon: "exclamationmark.triangle", playRows: 0, otherRows: 2, playButtons: 0, saveButtons: 2,
                  subtitles: 0, torrent: false },
                { tag: "no video", id: "novideo1", banner: "No video files found in this item.",
                  icon: "exclamationmark.triangle", playRows: 0, otherRows: 0, playButtons: 0, saveButtons: 0,
                  subtitles: 1, torrent: true },
                { tag: "many files", id: "many1", banner: "", playRows: 8, otherRows: 6, playButtons: 8,
                  saveButtons: 14, subtitles: 3, torrent: false },
            ]
        }

        function test_files(data) {
            const sheet = openSheet(data.id)
            verify(shown(sheet, "filesLoading"))
            tryCompare(sheet.controller, "filesState", ItemController.Loaded, 10000)
            verify(!shown(sheet, "filesLoading"))
            compare(shown(sheet, "banner"), data.banner !== "")
            if (data.banner !== "") {
                compare(findChild(sheet.contentItem, "bannerText").text, data.banner)
                compare(findChild(sheet.contentItem, "bannerIcon").name, data.icon)
            }
            compare(shown(sheet, "playHeading"), data.playRows > 0)
            compare(shown(sheet, "otherHeading"), data.otherRows > 0)
            compare(rows(sheet, "playableRow").length, data.playRows)
            compare(rows(sheet, "otherRow").length, data.otherRows)
            compare(rows(sheet, "playButton").length, data.playButtons)
            compare(rows(sheet, "saveButton").length, data.saveButtons)
            compare(shown(sheet, "subtitleNote"), data.subtitles > 0)
            if (data.subtitles > 0)
                compare(sheet.controller.subtitleNote, data.subtitles + " subtitle file(s) will be available in the player.")
            compare(shown(sheet, "torrentButton"), data.torrent)
            if (data.torrent)
                compare(findChild(sheet.contentItem, "torrentButton").text, "Inspect " + Catalogue.displayName + " .torrent")
        }

        function test_headerFollowsTheLoadedItem() {
            const sheet = openSheet("film2")
            compare(findChild(sheet.contentItem, "itemTitle").text, "Opened film2")
            compare(findChild(sheet.contentItem, "itemYearAndCreator").text, "")
            verify(findChild(sheet.contentItem, "itemYearAndCreator").visible)
            verify(!shown(sheet, "itemSubjects"))
            tryCompare(findChild(sheet.contentItem, "itemTitle"), "text", "Loaded film2", 10000)
            compare(findChild(sheet.contentItem, "itemYearAndCreator").text, "1950 \u00b7 Studio")
            compare(findChild(sheet.contentItem, "itemSubjects").text, "one \u2022 two \u2022 three \u2022 four \u2022 five \u2022 six")
            verify(shown(sheet, "licenseLine"))
            verify(!shown(sheet, "noLicenseWarning"))
            compare(findChild(sheet.contentItem, "licenseLink").text, "creativecommons.org/publicdomain/mark/1.0/")
            compare(findChild(sheet.contentItem, "pageLink").text, "View on " + Catalogue.displayName)
            const rows = this.rows(sheet, "fileDetail")
            verify(rows.some(r => r.text === "Matroska \u00b7 \u2014"))

            const links = createTemporaryObject(spyComponent, root, { target: sheet, signalName: "linkOpened" })
            mouseClick(findChild(sheet.contentItem, "licenseLink"))
            mouseClick(findChild(sheet.contentItem, "pageLink"))
            compare(links.count, 2)
            compare(links.signalArguments[0][0], "https://creativecommons.org/publicdomain/mark/1.0/")
            verify(String(links.signalArguments[1][0]).endsWith("/details/film2"))
        }

        function test_noLicenceWarning() {
            const sheet = openSheet("otheronly2")
            tryCompare(sheet.controller, "filesState", ItemController.Loaded, 10000)
            verify(shown(sheet, "noLicenseWarning"))
            verify(!shown(sheet, "licenseLine"))
        }

        function test_failedLoadAndReopen() {
            const sheet = createTemporaryObject(sheetComponent, root, { item: Bench.item("gone1", "Gone") })
            sheet.open()
            tryCompare(sheet.controller, "filesState", ItemController.Failed, 10000)
            verify(shown(sheet, "filesFailure"))
            verify(!shown(sheet, "filesLoading"))
            verify(findChild(sheet.contentItem, "filesFailureText").text.startsWith("Couldn't load item files: "))
            compare(findChild(sheet.contentItem, "itemTitle").text, "Gone")
            // Closed, then opened again: loading once more.
            sheet.item = undefined
            sheet.item = Bench.item("gone1", "Gone")
            verify(shown(sheet, "filesLoading"))
        }

        // While the files load, the spinner beside "Inspecting files…" can
        // be seen on the sheet.
        function test_inspectingFilesShowsASpinner() {
            const sheet = openSheet("hold1")
            verify(shown(sheet, "filesLoading"))
            const spinner = findChild(sheet.contentItem, "filesSpinner")
            verify(spinner.running)
            waitForRendering(sheet.contentItem)
            // The window's picture, read where the spinner is.
            tryVerify(() => {
                const grab = grabImage(root)
                const at = spinner.mapToItem(root, 0, 0)
                const ground = grab.pixel(at.x, at.y)
                let ink = 0
                for (let y = at.y; y < at.y + spinner.height; ++y)
                    for (let x = at.x; x < at.x + spinner.width; ++x)
                        if (!Qt.colorEqual(grab.pixel(x, y), ground))
                            ++ink
                return ink > spinner.width
            }, 5000, "the spinner's area shows the spinner")
        }

        // A title of one unbroken mebibyte once held the window for minutes:
        // a wrapped label looks for a word's end before each line it breaks.
        function test_aHugeUnbrokenTitleKeepsItsLines() {
            const started = Date.now()
            const sheet = createTemporaryObject(sheetComponent, root, { item: Bench.item("gone2", "x".repeat(1 << 20)) })
            sheet.open()
            tryCompare(sheet, "opened", true, 60000)
            const title = findChild(sheet.contentItem, "itemTitle")
            waitForRendering(title)
            // Only a hang is caught here, never a speed.
            verify(Date.now() - started < 30000, "laid out in " + (Date.now() - started) + " ms")

            compare(title.lineCount, sheet.titleLines)
            verify(title.truncated)
            const oneLine = createTemporaryObject(lineComponent, root, { font: title.font })
            fuzzyCompare(title.height, oneLine.height * sheet.titleLines, 1)
            // The lines under it keep their place.
            const next = findChild(sheet.contentItem, "itemYearAndCreator")
            verify(next.mapToItem(sheet.contentItem, 0, 0).y < title.mapToItem(sheet.contentItem, 0, 0).y
                   + oneLine.height * (sheet.titleLines + 1))
            tryCompare(sheet.controller, "filesState", ItemController.Failed, 10000)
        }

        // Shown with its file rows, closed and emptied as the window does,
        // then the window made narrower than the sheet's own width (760 plus
        // the insets): the sheet's layouts once still held the freed rows
        // and read them on that resize. Shown again, its rows are new and
        // laid out at the new width.
        function test_aClosedSheetSurvivesANarrowWindow() {
            const window = root.Window.window
            const wide = window.width
            const sheet = openSheet("many1")
            tryCompare(sheet.controller, "filesState", ItemController.Loaded, 10000)
            compare(rows(sheet, "playableRow").length, 8)
            waitForRendering(sheet.contentItem)
            keyClick(Qt.Key_Escape)
            tryCompare(sheet, "visible", false)
            sheet.item = undefined

            for (const width of [800, 640, wide]) {
                window.width = width
                tryCompare(sheet.parent, "width", width)
                waitForRendering(root)
                wait(0)
            }

            window.width = 800
            tryCompare(sheet.parent, "width", 800)
            sheet.item = Bench.item("many1", "Again")
            sheet.open()
            tryCompare(sheet, "opened", true)
            compare(sheet.width, 800 - 2 * Theme.inset)
            tryCompare(sheet.controller, "filesState", ItemController.Loaded, 10000)
            const shown = rows(sheet, "playableRow")
            compare(shown.length, 8)
            waitForRendering(sheet.contentItem)
            for (const row of shown) {
                verify(row.width > 0 && row.width <= sheet.width, "row width " + row.width)
                verify(row.height > 0)
            }
            window.width = wide
        }

        function test_closeButtonCloses() {
            const sheet = openSheet("film3")
            const closed = createTemporaryObject(spyComponent, root, { target: sheet, signalName: "closed" })
            mouseClick(findChild(sheet.contentItem, "closeButton"))
            tryCompare(closed, "count", 1)
            verify(sheet.height <= Theme.itemSheetHeight)
            compare(sheet.width, Theme.sheetWidth)
        }
    }

    Component {
        id: spyComponent

        SignalSpy {}
    }

    Component {
        id: lineComponent

        Label {
            visible: false
            text: "x"
            textFormat: Text.PlainText
        }
    }
}
