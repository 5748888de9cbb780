import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtTest
import Varmel.Ui
import Varmel.Playback
import Varmel.Shell
import Varmel.Screens
import ScreensTest
import "../support/items.js" as Items

// The torrent search screen against stub indexes on 127.0.0.1. The
// aggregator outlives each screen, as in the program, so the functions run
// in name order and each starts its own search.
Item {
    id: root

    width: Theme.minimumWindowWidth
    height: Theme.minimumWindowHeight

    Component {
        id: screenComponent

        WiredTorrentSearchScreen {
            width: root.width
            height: root.height
        }
    }

    // The detail area of the smallest window, beside the sidebar.
    Component {
        id: narrowComponent

        Item {
            property alias screen: screen

            width: Theme.minimumWindowWidth - Theme.sidebarWidth
            height: Theme.minimumWindowHeight

            WiredTorrentSearchScreen {
                id: screen

                anchors.fill: parent
            }
        }
    }

    // The screen in a window dressed as the program's: its font, and the
    // palette roles that stock controls, menus and Qt's own file dialog read.
    // As the window places it, when asked: beside the sidebar's room, with
    // the mini player docked beneath while something plays.
    Component {
        id: windowComponent

        ApplicationWindow {
            id: testWindow

            property alias screen: screen
            property bool besideSidebar: false
            property bool withMiniPlayer: false
            readonly property Item miniPlayer: miniPlayerSlot.item

            visible: true
            width: Theme.minimumWindowWidth
            height: Theme.minimumWindowHeight
            color: Theme.background
            font: Theme.controlFont
            palette.window: Theme.background
            palette.light: Theme.separator
            palette.midlight: Theme.separator
            palette.mid: Theme.panel
            palette.dark: Theme.background
            palette.shadow: Theme.background
            palette.windowText: Theme.text
            palette.text: Theme.text
            palette.buttonText: Theme.text
            palette.button: Theme.panel
            palette.base: Theme.panel
            palette.highlight: Theme.accent

            ColumnLayout {
                anchors.fill: parent
                anchors.leftMargin: testWindow.besideSidebar ? Theme.sidebarWidth : 0
                spacing: 0

                WiredTorrentSearchScreen {
                    id: screen

                    Layout.fillWidth: true
                    Layout.fillHeight: true
                }

                Loader {
                    id: miniPlayerSlot

                    Layout.fillWidth: true
                    Layout.preferredHeight: item ? item.implicitHeight : 0
                    active: testWindow.withMiniPlayer

                    sourceComponent: MiniPlayer {
                        coordinator: Playback
                    }
                }
            }
        }
    }

    // The program's own window, menu bar, sidebar and all.
    Component {
        id: programWindowComponent

        Main {}
    }

    Component {
        id: metricsComponent

        TextMetrics {}
    }

    TestCase {
        id: test

        name: "TorrentSearchScreen"
        when: windowShown

        readonly property int searchTimeout: 20000

        function init() {
            failOnWarning(failingWarnings)
            Bench.setMagnetHandler("")
            AppState.sectionIndex = SidebarSection.Torrents
        }

        function cleanup() {
            AppState.dismissNotice()
            AppState.closeInspector()
        }

        function makeScreen(providers) {
            Bench.useProviders(providers)
            const screen = createTemporaryObject(screenComponent, root)
            verify(screen)
            return screen
        }

        function typeText(item, text) {
            mouseClick(item)
            for (let i = 0; i < text.length; ++i)
                keyClick(text[i])
        }

        // Types the query and presses Return, as a user does.
        function searchFor(screen, query) {
            const field = findChild(screen, "queryField")
            field.forceActiveFocus()
            field.selectAll()
            keyClick(Qt.Key_Delete)
            typeText(field, query)
            keyClick(Qt.Key_Return)
            tryVerify(() => !Aggregator.isSearching && Aggregator.lastQuery === query.trim(), test.searchTimeout)
        }

        function chipTexts(screen) {
            const strip = findChild(screen, "statusStrip")
            strip.forceLayout()
            const texts = []
            for (let i = 0; i < strip.count; ++i)
                texts.push(findChild(strip.itemAtIndex(i), "chipText").text)
            return texts
        }

        // Opens the list of failed providers' reasons below their banner.
        function openFailureDetails(screen) {
            const banner = findChild(screen, "failureBanner")
            const button = findChild(banner, "failureDetailsButton")
            verify(button.visible, "the banner offers its details")
            mouseClick(placed(button))
            const details = findChild(banner, "failureDetails")
            tryVerify(() => details.opened)
            return details
        }

        // The list's row for a failure, scrolled into the list's view. Rows
        // take their height as their text is laid out, which moves the rows
        // below: the list is positioned again until it holds still.
        function failureRow(list, index) {
            let row = null
            let top = 0
            tryVerify(() => {
                list.positionViewAtIndex(index, ListView.Contain)
                list.forceLayout()
                row = list.itemAtIndex(index)
                if (!row)
                    return false
                for (let each = findChild(row, "failureMessage"); each; each = each.parent) {
                    if (isPolishScheduled(each))
                        return false
                }
                top = row.mapToItem(list, 0, 0).y
                return top >= -0.5 && top + row.height <= list.height + 0.5
            }, 5000, "row " + index + " shows whole in a list " + list.height + " high")
            return row
        }

        // An item lies wholly inside another's bounds.
        function liesInside(item, area) {
            const at = item.mapToItem(area, 0, 0)
            return at.x >= -0.5 && at.y >= -0.5 && at.x + item.width <= area.width + 0.5
                && at.y + item.height <= area.height + 0.5
        }

        // A text item's light letters show in a grab of the window where it lies.
        function verifyTextDrawn(window, text) {
            waitForRendering(window.contentItem)
            const image = grabImage(window.contentItem)
            const at = text.mapToItem(window.contentItem, 0, 0)
            const lit = brightCount(image, Math.round(at.x), Math.round(at.y), Math.round(text.width),
                                    Math.round(text.height))
            verify(lit > 10, "\"" + text.text + "\" shows " + lit + " light pixels")
        }

        function view(screen) {
            return findChild(screen, "resultsView")
        }

        // Waits until no layout that places `item` has a polish pending, and
        // gives the item. A layout moves its items only when it is polished,
        // at the next frame: a pointer sent to where an item is before then
        // (after results arrive, a bar appears above the table) meets the
        // item's old place, and the frame's hover check then finds the
        // pointer outside it. Polishing one layout can schedule another, so
        // the whole chain is looked at until it is quiet.
        function placed(item) {
            tryVerify(() => {
                for (let each = item; each; each = each.parent) {
                    if (isPolishScheduled(each))
                        return false
                }
                return true
            }, 5000, "the layouts around " + item + " settle")
            return item
        }

        function cell(screen, row, column) {
            const table = view(screen)
            table.forceLayout()
            return placed(table.itemAtCell(Qt.point(column, row)))
        }

        function role(screen, row, name) {
            const results = screen.controller.results
            return results.data(results.index(row, 0), name)
        }

        function rowWhere(screen, predicate) {
            const results = screen.controller.results
            for (let row = 0; row < results.rowCount(); ++row) {
                if (predicate(row))
                    return row
            }
            return -1
        }

        function test_a_promptBeforeTheFirstSearch() {
            const screen = makeScreen(["YTS"])
            compare(findChild(screen, "emptyMessage").text, "Enter a search to query your enabled providers in parallel.")
            verify(findChild(screen, "emptyMessage").visible)
            verify(!findChild(screen, "filterBar").visible)
            verify(!findChild(screen, "resultsTable").visible)
            compare(findChild(screen, "statusStrip").count, 0)
            verify(!findChild(screen, "failureBanner").visible)
            verify(!findChild(screen, "noProvidersHint").visible)
            // As a user writes it; Qt's own dialog lists FILM.TORRENT too (test_r).
            compare(findChild(screen, "openTorrentDialog").nameFilters, ["Torrent files (*.torrent)"])
        }

        function test_b_hintWithoutEnabledProviders() {
            const screen = makeScreen([])
            const hint = findChild(screen, "noProvidersHint")
            verify(hint.visible)
            compare(hint.text, "No providers enabled \u2014 enable some in Settings.")
            Bench.useProviders(["YTS"])
            tryVerify(() => !hint.visible)
        }

        function test_c_searchingShowsPendingChips() {
            const screen = makeScreen(["Slow"])
            const field = findChild(screen, "queryField")
            typeText(field, "slow start")
            keyClick(Qt.Key_Return)
            tryCompare(findChild(screen, "emptyMessage"), "text", "Searching\u2026")
            compare(chipTexts(screen), ["Slow"])
            tryVerify(() => !Aggregator.isSearching, test.searchTimeout)
            verify(chipTexts(screen)[0].startsWith("Slow: "))
        }

        function test_d_chipsBannersAndCountAfterASearch() {
            const screen = makeScreen(["YTS", "Bay", "Indexer", "Blocked", "Faulty"])
            searchFor(screen, "bunny")
            const statuses = screen.controller.statuses
            compare(statuses.rowCount(), 5)
            const texts = chipTexts(screen)
            compare(texts.length, 5)
            verify(/^YTS: [1-9][0-9]*$/.test(texts[0]), texts[0])
            verify(/^Bay: [1-9][0-9]*$/.test(texts[1]), texts[1])
            verify(/^Indexer: [1-9][0-9]*$/.test(texts[2]), texts[2])
            compare(texts[3], "Blocked: failed")
            compare(texts[4], "Faulty: failed")

            // One banner for both, each reason in its details.
            const banner = findChild(screen, "failureBanner")
            verify(banner.visible)
            compare(findChild(banner, "bannerMessage").text, "2 providers failed: Blocked, Faulty")
            verify(findChild(banner, "openSettingsButton").visible)
            const details = openFailureDetails(screen)
            const list = details.contentItem
            compare(list.count, 2)
            const blocked = failureRow(list, 0)
            compare(findChild(blocked, "failureName").text, "Blocked")
            verify(findChild(blocked, "failureMessage").text.startsWith("Provider returned a web page instead of API data"))
            verify(findChild(blocked, "failureSettingsButton").visible)
            // The indexer's own error names its index and is mended in its settings.
            const faulty = failureRow(list, 1)
            const message = findChild(faulty, "failureMessage").text
            verify(message.startsWith("Faulty: "), message)
            verify(message.length > "Faulty: ".length)
            verify(findChild(faulty, "failureSettingsButton").visible)
            // A screen reader hears each provider's name once, where its
            // message names it first and where it names it later.
            compare(faulty.Accessible.name, message)
            compare(blocked.Accessible.name, findChild(blocked, "failureMessage").text)
            details.close()
            tryVerify(() => !details.visible)

            const total = screen.controller.results.totalCount
            verify(total > 0)
            verify(findChild(screen, "filterBar").visible)
            verify(findChild(screen, "resultsTable").visible)
            compare(findChild(screen, "resultCount").text, total + " of " + total + " results")

            mouseClick(placed(findChild(banner, "openSettingsButton")))
            compare(AppState.sectionIndex, SidebarSection.Settings)
        }

        function test_e_aSupersededSearchNeverReachesTheTable() {
            const screen = makeScreen(["Slow"])
            // The first search answers after a while with another film; the
            // second one is still running then, and ends later.
            screen.controller.query = "slow first"
            screen.controller.search()
            screen.controller.query = "slow second later"
            screen.controller.search()
            tryVerify(() => !Aggregator.isSearching, test.searchTimeout)
            compare(Aggregator.lastQuery, "slow second later")
            const results = screen.controller.results
            verify(results.rowCount() > 0, JSON.stringify(chipTexts(screen)))
            // Only the second search's torrents (AAAA…, BBBB…).
            for (let row = 0; row < results.rowCount(); ++row)
                verify(/^(a{40}|b{40})$/i.test(role(screen, row, TorrentResultsModel.RowKeyRole)),
                       role(screen, row, TorrentResultsModel.RowKeyRole))
        }

        function test_f_headerClicksSortAndShowTheOrder() {
            const screen = makeScreen(["YTS", "Bay", "Indexer"])
            searchFor(screen, "bunny")
            const results = screen.controller.results
            compare(results.sortColumn, TorrentResultsModel.SeedsColumn)
            verify(findChild(findChild(screen, "header3"), "sortIndicator").visible)
            compare(findChild(findChild(screen, "header3"), "sortIndicator").name, "chevron.down")

            const sizeHeader = findChild(screen, "header2")
            mouseClick(placed(sizeHeader))
            compare(results.sortColumn, TorrentResultsModel.SizeColumn)
            verify(results.sortAscending)
            verify(findChild(sizeHeader, "sortIndicator").visible)
            compare(findChild(sizeHeader, "sortIndicator").name, "chevron.up")
            verify(!findChild(findChild(screen, "header3"), "sortIndicator").visible)
            mouseClick(placed(sizeHeader))
            verify(!results.sortAscending)
            compare(findChild(sizeHeader, "sortIndicator").name, "chevron.down")

            // Quality does not sort.
            mouseClick(placed(findChild(screen, "header5")))
            compare(results.sortColumn, TorrentResultsModel.SizeColumn)
        }

        function test_g_playCellFollowsTheRowState() {
            const screen = makeScreen(["YTS", "Bay", "Indexer"])
            searchFor(screen, "bunny")
            const key = role(screen, 0, TorrentResultsModel.RowKeyRole)
            const play = cell(screen, 0, 0)
            const button = findChild(play, "playButton")
            verify(findChild(play, "playSymbol").visible)
            verify(button.enabled)
            compare(play.playHelp, "Stream now")

            Bench.setRowState(screen.controller, key, "starting")
            tryVerify(() => findChild(play, "startingIndicator").visible)
            verify(!findChild(play, "playSymbol").visible)
            verify(!button.enabled)
            compare(play.playHelp, "Stream now")

            Bench.setRowState(screen.controller, key, "playing")
            tryVerify(() => findChild(play, "playingSymbol").visible)
            verify(button.enabled)
            compare(play.playHelp, "Now playing")

            const message = "The stream stalled and no peers are connected. The swarm may be dead."
            Bench.setRowState(screen.controller, key, "failed", message)
            tryVerify(() => findChild(play, "retrySymbol").visible)
            compare(findChild(play, "retrySymbol").tint, Theme.failure)
            compare(play.playHelp, "Retry \u2014 " + message)
            // The tooltip shows it as written, markup included.
            Bench.setRowState(screen.controller, key, "failed", "<b>" + message + "</b>")
            // A move to where the pointer already is makes no event: leave first.
            mouseMove(root, 1, 1)
            mouseMove(placed(findChild(play, "playButtonArea")))
            const tip = findChild(play, "playToolTip")
            tryVerify(() => tip.visible)
            compare(tip.contentItem.text, "Retry \u2014 <b>" + message + "</b>")
            compare(tip.contentItem.textFormat, Text.PlainText)
            mouseMove(root, 1, 1)

            Bench.setRowState(screen.controller, key, "idle")
            tryVerify(() => findChild(play, "playSymbol").visible)
        }

        function test_h_qualityMenuListsTheVariants() {
            const screen = makeScreen(["YTS"])
            searchFor(screen, "bunny")
            const row = rowWhere(screen, r => role(screen, r, TorrentResultsModel.HasVariantsRole))
            verify(row >= 0)
            const quality = findChild(cell(screen, row, 0), "qualityButton")
            verify(quality.visible)
            mouseClick(quality)
            const menu = findChild(screen, "qualityMenu")
            tryVerify(() => menu.opened)
            verify(menu.count >= 2)
            for (let i = 0; i < menu.count; ++i) {
                verify(/^(2160p|1080p|720p|480p|SD|HD|\u2014) \u00b7 .+ \u00b7 ([0-9]+ seeds|seeds unknown)$/.test(menu.itemAt(i).text),
                       menu.itemAt(i).text)
                compare(menu.itemAt(i).contentItem.textFormat, Text.PlainText)
            }
            menu.close()

            const lone = rowWhere(screen, r => !role(screen, r, TorrentResultsModel.HasVariantsRole))
            if (lone >= 0)
                verify(!findChild(cell(screen, lone, 0), "qualityButton").parent.visible)
        }

        function test_i_rowMenuCopiesAndInspects() {
            const screen = makeScreen(["Indexer"])
            searchFor(screen, "night")
            const row = rowWhere(screen, r => role(screen, r, TorrentResultsModel.HasMagnetRole)
                                 && role(screen, r, TorrentResultsModel.HasInfoHashRole))
            verify(row >= 0)
            mouseClick(findChild(cell(screen, row, 8), "rowMenuButton"))
            const menu = findChild(screen, "resultRowMenu")
            tryVerify(() => menu.opened)
            const shown = []
            for (let i = 0; i < menu.count; ++i) {
                if (menu.itemAt(i).visible)
                    shown.push(menu.itemAt(i).text)
            }
            verify(shown.includes("Inspect Magnet"))
            verify(shown.includes("Open Magnet in Torrent App"))
            verify(shown.includes("Copy Magnet Link"))
            verify(shown.includes("Copy Info Hash"))
            verify(!shown.includes("Details & Play\u2026"))
            const copy = shown.indexOf("Copy Magnet Link")
            for (let i = 0; i < menu.count; ++i) {
                if (menu.itemAt(i).text === "Copy Magnet Link")
                    menu.itemAt(i).triggered()
            }
            verify(Bench.clipboardText().startsWith("magnet:?xt=urn:btih:"))
            compare(Bench.clipboardFormats(), ["text/plain"])
            screen.controller.copyInfoHash(row)
            compare(Bench.clipboardText(), role(screen, row, TorrentResultsModel.RowKeyRole))
            screen.controller.inspectMagnet(row)
            verify(AppState.hasInspector)
            menu.close()
        }

        function test_j_magnetFieldPassesBlanksOnAndEmpties() {
            const screen = makeScreen(["YTS"])
            const field = findChild(screen, "magnetField")
            const inspect = findChild(screen, "inspectButton")
            verify(!inspect.enabled)
            typeText(field, "  ")
            verify(inspect.enabled)
            mouseClick(inspect)
            compare(AppState.notice, "That doesn't look like a valid magnet link.")
            compare(field.text, "")
            verify(!inspect.enabled)
        }

        function test_k_doubleClickOnACatalogueRowOpensItsItem() {
            const screen = makeScreen(["YTS"])
            searchFor(screen, "bunny")
            const title = cell(screen, 0, 1)
            mouseDoubleClickSequence(title)
            verify(screen.controller.results.activationRow() === 0)
        }

        // A source is named by its index's settings, which anyone may word.
        function test_m_sourceNamesShowAsTheyStand() {
            const screen = makeScreen(["<b>Bold</b>", "YTS"])
            searchFor(screen, "bunny")
            const button = placed(findChild(screen, "sourcesButton"))
            mouseClick(button)
            const menu = findChild(screen, "sourcesMenu")
            tryVerify(() => menu.opened)
            let item = null
            for (let i = 0; i < menu.count; ++i) {
                if (menu.itemAt(i).text === "<b>Bold</b>")
                    item = menu.itemAt(i)
            }
            verify(item, "the marked-up source is listed")
            const label = item.contentItem
            compare(label.textFormat, Text.PlainText)
            const literal = createTemporaryObject(metricsComponent, root, { font: label.font, text: "<b>Bold</b>" })
            // Drawn as rich text it would be only the bold word, far narrower.
            fuzzyCompare(label.contentWidth, literal.advanceWidth, 1)
            // The check mark keeps its own room.
            verify(item.checked)
            verify(label.leftPadding >= item.indicator.width, "text clear of the check mark")
            menu.close()
        }

        // At the smallest window the other columns give Title what they can
        // spare, so releases of one film read apart; a title still cut short
        // shows whole in a tip.
        function test_n_titlesReadApartAtTheSmallestWindow() {
            Bench.useProviders(["Long"])
            const holder = createTemporaryObject(narrowComponent, root)
            const screen = holder.screen
            screen.controller.query = "dream"
            screen.controller.search()
            tryVerify(() => !Aggregator.isSearching, test.searchTimeout)
            tryVerify(() => screen.controller.results.rowCount() === 3)
            const table = view(screen)
            const header = placed(findChild(screen, "header1"))
            compare(header.width, screen.controller.results.shownColumnWidth(1, table.width))
            verify(header.width >= 300, "Title is " + header.width + " wide in a table " + table.width + " wide")
            let right = 0
            for (let column = 0; column < TorrentResultsModel.ColumnCount; ++column)
                right += findChild(screen, "header" + column).width
            compare(right, table.width)

            const shown = []
            for (let row = 0; row < 3; ++row) {
                const title = findChild(cell(screen, row, 1), "titleText")
                compare(title.width, header.width - 2 * Theme.cellPadding)
                // What is drawn: the text up to its elision.
                const drawn = createTemporaryObject(metricsComponent, root,
                    { font: title.font, text: title.text, elide: Text.ElideRight, elideWidth: title.width })
                shown.push(drawn.elidedText)
            }
            compare(new Set(shown).size, 3, "rows read: " + shown.join(" | "))

            const results = screen.controller.results
            const row = rowWhere(screen, r => String(results.data(results.index(r, 1), Qt.DisplayRole)).indexOf("UHD") >= 0)
            verify(row >= 0)
            const titleCell = cell(screen, row, 1)
            const title = findChild(titleCell, "titleText")
            const tip = findChild(titleCell, "titleToolTip")
            verify(!tip.visible)
            verify(title.truncated)
            mouseMove(titleCell, titleCell.width / 2, titleCell.height / 2)
            tryCompare(tip, "visible", true)
            compare(tip.text, "Fyrväktarens Dröm 1987 2160p UHD Remux HEVC DTS-HD MA 5.1 Svensk Text-GRUPPEN")
            mouseMove(holder, 1, 1)
            tryCompare(tip, "visible", false)
        }

        // Whether a grabbed pixel shows `colour`.
        function shows(pixel, colour) {
            return Math.abs(pixel.r - colour.r) < 0.03 && Math.abs(pixel.g - colour.g) < 0.03
                && Math.abs(pixel.b - colour.b) < 0.03
        }

        function brightCount(image, x, y, width, height) {
            let count = 0
            for (let row = Math.max(0, y); row < Math.min(image.height, y + height); ++row)
                for (let column = Math.max(0, x); column < Math.min(image.width, x + width); ++column) {
                    const p = image.pixel(column, row)
                    if (p.r > 0.7 && p.g > 0.7 && p.b > 0.7)
                        ++count
                }
            return count
        }

        // Near the window's right edge the row menu still reads whole, every
        // item inside the window, on a panel of its own colour and border
        // rather than the page's.
        function test_o_rowMenuReadsWholeOnAPanel() {
            Bench.useProviders(["Indexer"])
            const window = createTemporaryObject(windowComponent, root)
            const screen = window.screen
            searchFor(screen, "night")
            const row = rowWhere(screen, r => role(screen, r, TorrentResultsModel.HasMagnetRole))
            verify(row >= 0)
            mouseClick(findChild(cell(screen, row, 8), "rowMenuButton"))
            const menu = findChild(screen, "resultRowMenu")
            tryVerify(() => menu.opened)
            waitForRendering(window.contentItem)
            let shown = 0
            for (let i = 0; i < menu.count; ++i) {
                const item = menu.itemAt(i)
                if (!item.visible)
                    continue
                ++shown
                const left = item.mapToItem(window.contentItem, 0, 0).x
                verify(left >= 0 && left + item.width <= window.width,
                       item.text + " spans " + left + " to " + (left + item.width))
                verify(item.implicitWidth <= item.width,
                       item.text + " needs " + item.implicitWidth + ", has " + item.width)
            }
            verify(shown >= 4)

            const panel = menu.background
            const corner = panel.mapToItem(window.contentItem, 0, 0)
            const image = grabImage(window.contentItem)
            const middle = Math.round(corner.y + panel.height / 2)
            const edge = image.pixel(Math.round(corner.x), middle)
            const inside = image.pixel(Math.round(corner.x) + 3, middle)
            verify(shows(inside, Theme.panel), "the menu is drawn on " + inside)
            verify(shows(edge, Theme.separator), "its border is " + edge)
            menu.close()
            tryCompare(menu, "visible", false)
        }

        // At the smallest window Source gives its room to Title; a list of
        // sources cut short shows whole in a tip.
        function test_p_sourcesCutShortShowWholeInATip() {
            Bench.useProviders(["Long", "Nordic Mirror"])
            const holder = createTemporaryObject(narrowComponent, root)
            const screen = holder.screen
            screen.controller.query = "dream"
            screen.controller.search()
            tryVerify(() => !Aggregator.isSearching, test.searchTimeout)
            tryVerify(() => screen.controller.results.rowCount() === 3)
            const table = view(screen)
            verify(placed(findChild(screen, "header1")).width >= 300)
            const sourceCell = cell(screen, 0, 7)
            const text = findChild(sourceCell, "cellText")
            compare(text.text, "Long, Nordic Mirror")
            verify(text.truncated, "the column is " + sourceCell.width + " wide")
            const tip = findChild(sourceCell, "sourceToolTip")
            verify(tip, "a cut list of sources has a tip")
            verify(!tip.visible)
            mouseMove(sourceCell, sourceCell.width / 2, sourceCell.height / 2)
            tryCompare(tip, "visible", true)
            compare(tip.text, "Long, Nordic Mirror")
            compare(tip.contentItem.textFormat, Text.PlainText)
            mouseMove(holder, 1, 1)
            tryCompare(tip, "visible", false)

            // A source that fits shows no tip.
            const sizeCell = cell(screen, 0, 2)
            mouseMove(sizeCell, sizeCell.width / 2, sizeCell.height / 2)
            wait(Theme.toolTipDelayMs + 100)
            verify(!tip.visible)
            mouseMove(holder, 1, 1)
        }

        // The header's text of a column, as drawn.
        function headerLabel(header, column, results) {
            return Items.findItem(header, item => item !== header && item.contentWidth !== undefined
                            && item.text === results.columnTitle(column))
        }

        // The sort mark sits just after its own header's text, inside its
        // cell, and nearer that text than the next header's: "Size ^   Seeds",
        // not "Size   ^ Seeds". At the smallest window too.
        function test_q_sortMarkBesideItsHeader_data() {
            return [
                { tag: "wide window", narrow: false },
                { tag: "smallest window", narrow: true },
            ]
        }

        function test_q_sortMarkBesideItsHeader(data) {
            Bench.useProviders(["YTS", "Bay", "Indexer"])
            let screen
            if (data.narrow) {
                screen = createTemporaryObject(narrowComponent, root).screen
            } else {
                screen = makeScreen(["YTS", "Bay", "Indexer"])
            }
            searchFor(screen, "bunny")
            const results = screen.controller.results
            for (const column of [TorrentResultsModel.TitleColumn, TorrentResultsModel.SizeColumn,
                                  TorrentResultsModel.SeedsColumn, TorrentResultsModel.PeersColumn,
                                  TorrentResultsModel.SourceColumn]) {
                if (results.sortColumn !== column)
                    mouseClick(placed(findChild(screen, "header" + column)))
                compare(results.sortColumn, column)
                const header = placed(findChild(screen, "header" + column))
                const mark = findChild(header, "sortIndicator")
                const label = headerLabel(header, column, results)
                verify(mark.visible && label)
                verify(!label.truncated, label.text + " is cut in a cell " + header.width + " wide")
                const textEnd = label.x + label.contentWidth
                const gap = mark.x - textEnd
                verify(gap >= 0 && gap <= 1, label.text + ": the mark is " + gap + " px after its text")
                // Clear of the next header's text, and nearer its own.
                const next = findChild(screen, "header" + (column + 1))
                const nextStart = next.x - header.x + Theme.cellPadding
                const toNext = nextStart - (mark.x + mark.width)
                verify(toNext > gap, label.text + ": the mark is " + toNext + " px from the next header")
            }
        }

        // "Open .torrent…" on a window in the program's dark look: Qt's own
        // dialog draws its path bar dark with light text, names the filter
        // as a user writes it and lists a torrent of any case.
        function test_r_openDialogInTheWindowsLook() {
            Bench.useProviders(["YTS"])
            const window = createTemporaryObject(windowComponent, root)
            const screen = window.screen
            const loud = Bench.writeEmptyFile("LOUD FILM.TORRENT")
            Bench.writeEmptyFile("quiet film.torrent")
            Bench.writeEmptyFile("notes.txt")
            const dialog = findChild(screen, "openTorrentDialog")
            dialog.currentFolder = loud.toString().replace(/\/[^\/]*$/, "")
            mouseClick(placed(findChild(screen, "openTorrentButton")))
            tryCompare(dialog, "visible", true)
            // Qt's dialog is drawn in the window's overlay, above its content.
            const list = findChild(window.contentItem.parent, "fileDialogListView")
            verify(list, "Qt's own dialog shows")
            const names = () => {
                const shown = []
                for (let i = 0; i < list.model.count; ++i)
                    shown.push(list.model.get(i, "fileName"))
                return shown
            }
            // The listing is read again as the filter and the any-case rule arrive.
            const filtered = () => names().includes("LOUD FILM.TORRENT") && names().includes("quiet film.torrent") && !names().includes("notes.txt")
            for (let waited = 0; !filtered() && waited < 5000; waited += 50)
                wait(50)
            verify(filtered(), "listed: " + names().join(", "))

            const page = list.parent
            const bar = Items.findItem(page, item => item.upButton !== undefined && item.textField !== undefined)
            verify(bar, "the path bar")
            // Once the dialog has been placed and drawn; measured on the whole
            // window, where the overlay is drawn too.
            const looks = () => {
                const image = grabImage(window.contentItem)
                const box = bar.mapToItem(window.contentItem, 0, 0)
                const left = Math.round(box.x), top = Math.round(box.y)
                const ground = image.pixel(left + bar.width - 4, top + Math.round(bar.height / 2))
                return { dark: ground.r < 0.3 && ground.g < 0.3 && ground.b < 0.3, ground: ground,
                         bright: brightCount(image, left, top, bar.width, bar.height) }
            }
            let seen = looks()
            for (let waited = 0; !(seen.dark && seen.bright > 20) && waited < 5000; waited += 100) {
                wait(100)
                seen = looks()
            }
            verify(seen.dark, "the path bar is dark: " + seen.ground)
            verify(seen.bright > 20, "its path reads in light text: " + seen.bright)

            const filter = Items.findItem(page, item => item.displayText !== undefined && item.popup !== undefined)
            compare(filter.displayText, "Torrent files (*.torrent)")
            dialog.close()
            tryCompare(dialog, "visible", false)
        }

        function test_l_everythingFitsTheSmallestWindow() {
            Bench.useProviders(["YTS", "Bay", "Indexer", "Blocked"])
            const holder = createTemporaryObject(narrowComponent, root)
            const screen = holder.screen
            screen.controller.query = "bunny"
            screen.controller.search()
            tryVerify(() => !Aggregator.isSearching, test.searchTimeout)
            const inner = holder.width - 2 * Theme.inset
            for (const name of ["filterBar", "resultsTable", "failureBanner", "queryField"]) {
                const item = findChild(screen, name)
                const right = item.mapToItem(holder, item.width, 0).x
                verify(right <= holder.width - Theme.inset + 0.5, name + " ends at " + right)
            }
            verify(findChild(screen, "filterBar").width <= inner)
        }

        // A lone failure's banner reads its own message, with the way to
        // mend it, as before.
        function test_s_aLoneFailureShowsItsMessage() {
            const screen = makeScreen(["YTS", "Blocked"])
            searchFor(screen, "bunny")
            const banner = findChild(screen, "failureBanner")
            verify(banner.visible)
            const text = findChild(banner, "bannerMessage")
            const statuses = screen.controller.statuses
            compare(text.text, statuses.data(statuses.index(1, 0), ProviderStatusListModel.MessageRole))
            verify(text.text.startsWith("Provider returned a web page instead of API data (Blocked at "), text.text)
            verify(!text.truncated)
            verify(!findChild(banner, "failureDetailsButton").visible)
            verify(findChild(banner, "openSettingsButton").visible)
        }

        // The reasons' list goes with its banner when a later search has no
        // failures.
        function test_s_theReasonsCloseWhenNothingFails() {
            const screen = makeScreen(["YTS", "Blocked", "Faulty"])
            searchFor(screen, "bunny")
            const details = openFailureDetails(screen)
            Bench.useProviders(["YTS"])
            searchFor(screen, "big buck bunny")
            verify(!findChild(screen, "failureBanner").visible)
            tryVerify(() => !details.visible)
        }

        // The result rows wholly inside the table's view and the window,
        // above the mini player where there is one.
        function rowsShown(window) {
            const screen = window.screen
            const table = view(screen)
            placed(table)
            table.forceLayout()
            const results = screen.controller.results
            const bottom = window.miniPlayer ? window.miniPlayer.mapToItem(window.contentItem, 0, 0).y : window.height
            let shown = 0
            for (let row = 0; row < results.rowCount(); ++row) {
                const item = table.itemAtCell(Qt.point(1, row))
                if (!item)
                    continue
                const inView = item.mapToItem(table, 0, 0).y
                const inWindow = item.mapToItem(window.contentItem, 0, 0).y
                if (inView >= -0.5 && inView + item.height <= table.height + 0.5
                        && inWindow + item.height <= bottom + 0.5)
                    ++shown
            }
            return shown
        }

        // Rows are drawn where they are laid out: each title's light text
        // shows in a grab of the window.
        function verifyTitlesDrawn(window, rows) {
            const screen = window.screen
            waitForRendering(window.contentItem)
            const image = grabImage(window.contentItem)
            for (let row = 0; row < rows; ++row) {
                const title = findChild(cell(screen, row, 1), "titleText")
                const at = title.mapToItem(window.contentItem, 0, 0)
                const lit = brightCount(image, Math.round(at.x), Math.round(at.y), Math.round(title.width),
                                        Math.round(title.height))
                verify(lit > 20, "row " + row + "'s title shows " + lit + " light pixels")
            }
        }

        // The smallest window with the mini player docked and half the
        // indexes failing: the failures take one banner and the table shows
        // rows, not just its header.
        function test_t_threeFailuresLeaveRowsAboveTheMiniPlayer() {
            Bench.useProvidersAndFailing(["YTS", "Bay", "Indexer"], 3)
            const window = createTemporaryObject(windowComponent, root, { besideSidebar: true, withMiniPlayer: true })
            const screen = window.screen
            verify(window.miniPlayer, "the mini player is docked")
            tryVerify(() => window.miniPlayer.height > 0)
            searchFor(screen, "bunny")
            compare(screen.controller.failures.count, 3)
            verify(screen.controller.results.rowCount() >= 3)
            const shown = rowsShown(window)
            verify(shown >= 3, shown + " rows shown")
            verifyTitlesDrawn(window, 3)
            compare(findChild(screen, "bannerMessage").text, "3 providers failed: Down 1, Down 2, Down 3")
        }

        // Twelve failing indexes at the smallest and a large window: the
        // filters and several rows stay in the window, and every reason, with
        // its way to Settings, reads whole in a list that ends inside it.
        function test_u_twelveFailuresKeepTheFiltersAndRows_data() {
            return [
                { tag: "980x640", width: Theme.minimumWindowWidth, height: Theme.minimumWindowHeight },
                { tag: "1920x1080", width: 1920, height: 1080 },
            ]
        }

        function test_u_twelveFailuresKeepTheFiltersAndRows(data) {
            Bench.useProvidersAndFailing(["YTS", "Bay", "Indexer"], 12)
            const window = createTemporaryObject(windowComponent, root,
                                                 { besideSidebar: true, width: data.width, height: data.height })
            const screen = window.screen
            searchFor(screen, "bunny")
            compare(screen.controller.failures.count, 12)
            const filters = placed(findChild(screen, "filterBar"))
            verify(filters.visible)
            const filtersBottom = filters.mapToItem(window.contentItem, 0, filters.height).y
            verify(filtersBottom <= window.height, "the filters end at " + filtersBottom)
            const shown = rowsShown(window)
            verify(shown >= 3, shown + " rows shown")
            verifyTitlesDrawn(window, 3)

            const banner = findChild(screen, "failureBanner")
            const summary = findChild(banner, "bannerMessage").text
            verify(summary.startsWith("12 providers failed: Down 1, Down 2, "), summary)

            const details = openFailureDetails(screen)
            const list = details.contentItem
            compare(list.count, 12)
            const bannerBottom = banner.mapToItem(window.contentItem, 0, banner.height).y
            const panel = details.background
            const box = panel.mapToItem(window.contentItem, 0, 0)
            verify(box.y >= bannerBottom, "the list starts at " + box.y + ", below its banner at " + bannerBottom)
            verify(box.y + panel.height <= window.height - Theme.inset + 0.5,
                   "the list ends at " + (box.y + panel.height))
            // More reasons than it shows: the list scrolls, and its bar shows
            // on the panel.
            tryVerify(() => list.contentHeight > list.height, 5000,
                      "content " + list.contentHeight + " in a list " + list.height + " high")
            const bar = findChild(list, "failureScrollBar")
            verify(bar && bar.visible)
            waitForRendering(window.contentItem)
            const thumb = bar.contentItem.mapToItem(window.contentItem, bar.contentItem.width / 2,
                                                    bar.contentItem.height / 2)
            const pixel = grabImage(window.contentItem).pixel(Math.round(thumb.x), Math.round(thumb.y))
            verify(!shows(pixel, Theme.panel), "the scroll bar is drawn in " + pixel)
            const statuses = screen.controller.statuses
            for (let i = 0; i < 12; ++i) {
                const name = "Down " + (i + 1)
                let status = -1
                for (let s = 0; s < statuses.rowCount(); ++s) {
                    if (statuses.data(statuses.index(s, 0), ProviderStatusListModel.NameRole) === name)
                        status = s
                }
                verify(status >= 0, name)
                const row = failureRow(list, i)
                compare(findChild(row, "failureName").text, name)
                const message = findChild(row, "failureMessage")
                compare(message.text, statuses.data(statuses.index(status, 0), ProviderStatusListModel.MessageRole))
                verify(message.text.length > 0 && !message.truncated, name + ": " + message.text)
                compare(findChild(row, "failureSettingsButton").visible,
                        statuses.data(statuses.index(status, 0), ProviderStatusListModel.OffersSettingsRole))
                compare(findChild(row, "failureSettingsButton").Accessible.name, "Open Settings for " + name)
            }
            // The last one's way to Settings, from the bottom of the list.
            const last = failureRow(list, 11)
            mouseClick(placed(findChild(last, "failureSettingsButton")))
            compare(AppState.sectionIndex, SidebarSection.Settings)
            tryVerify(() => !details.visible)
        }

        // The reasons by keyboard at the smallest window: Tab, and back with
        // Shift+Tab, reaches each row's way to Settings in turn, round the
        // list too, and each row is drawn whole inside the list as it gets
        // the focus; Space on the last
        // one opens Settings at that very provider, with its editor open for
        // the address at fault.
        function test_v_tabKeepsEachWayToSettingsInView() {
            Bench.useProvidersAndFailing(["YTS", "Bay", "Indexer"], 12)
            const window = createTemporaryObject(windowComponent, root, { besideSidebar: true })
            const screen = window.screen
            searchFor(screen, "bunny")
            const failures = screen.controller.failures
            compare(failures.count, 12)
            const details = openFailureDetails(screen)
            const list = details.contentItem
            tryVerify(() => list.contentHeight > list.height, 5000,
                      "content " + list.contentHeight + " in a list " + list.height + " high")
            // The rows of this search are laid out, those of the one before gone.
            tryVerify(() => !isPolishScheduled(list) && list.itemAtIndex(0) !== null)
            placed(list.itemAtIndex(0))

            const reach = (key, modifiers, index) => {
                keyClick(key, modifiers)
                const button = window.activeFocusItem
                const name = "Down " + (index + 1)
                verify(button && button.objectName === "failureSettingsButton",
                       "the key reaches " + name + "'s button, not " + button)
                compare(button.Accessible.name, "Open Settings for " + name)
                verify(button.visualFocus, name + "'s button draws its focus")
                placed(button)
                verify(liesInside(button, list), name + "'s button lies at "
                       + button.mapToItem(list, 0, 0).y + " in a list " + list.height + " high")
                const row = list.itemAtIndex(index)
                verify(row && liesInside(row, list), name + "'s row lies at "
                       + (row ? row.mapToItem(list, 0, 0).y + ", " + row.height + " high," : "nowhere")
                       + " in a list " + list.height + " high")
                const text = button.contentItem
                verify(liesInside(text, list))
                verifyTextDrawn(window, text)
                return button
            }
            for (let i = 0; i < 12; ++i)
                reach(Qt.Key_Tab, Qt.NoModifier, i)
            for (let i = 10; i >= 0; --i)
                reach(Qt.Key_Backtab, Qt.ShiftModifier, i)
            for (let i = 1; i < 12; ++i)
                reach(Qt.Key_Tab, Qt.NoModifier, i)
            // Round the list both ways: past the last to the first, and back
            // from the first to the last, whose row reads whole though the
            // rows between were never laid out.
            reach(Qt.Key_Tab, Qt.NoModifier, 0)
            reach(Qt.Key_Backtab, Qt.ShiftModifier, 11)

            keyClick(Qt.Key_Space)
            compare(AppState.sectionIndex, SidebarSection.Settings)
            compare(AppState.providerToShow, failures.data(failures.index(11, 0), ProviderFailureListModel.IdRole))
            verify(AppState.providerEditorToOpen, "the address of Down 12 is at fault")
            tryVerify(() => !details.visible)
        }

        // "Open Settings for" the last of fifteen providers in the program's
        // own window: Settings shows that provider's row inside its view,
        // drawn, with its editor open where the failure lies in its address
        // or key and closed where it lies in the indexer's own limits.
        function test_w_aFailuresWayToSettingsShowsItsProvider_data() {
            const working = ["YTS", "Bay", "Indexer"]
            return [
                { tag: "address", working: working, failing: 12, after: [], provider: "Down 12", editor: true,
                  field: "baseField" },
                { tag: "API key", working: working, failing: 11, after: ["Faulty"], provider: "Faulty",
                  editor: true, field: "apiKeyField" },
                { tag: "request limit", working: working, failing: 11, after: ["Limited"], provider: "Limited",
                  editor: false },
            ]
        }

        function test_w_aFailuresWayToSettingsShowsItsProvider(data) {
            Bench.useProvidersAndFailing(data.working, data.failing, data.after)
            const window = createTemporaryObject(programWindowComponent, root)
            verify(window)
            compare(window.width, Theme.minimumWindowWidth)
            compare(window.height, Theme.minimumWindowHeight)
            let screen = null
            tryVerify(() => (screen = findChild(window, "torrentSearchScreen")) !== null)
            searchFor(screen, "bunny")
            compare(screen.controller.failures.count, 12)
            const details = openFailureDetails(screen)
            const last = failureRow(details.contentItem, 11)
            compare(findChild(last, "failureName").text, data.provider)
            const button = findChild(last, "failureSettingsButton")
            compare(button.Accessible.name, "Open Settings for " + data.provider)
            mouseClick(placed(button))
            compare(AppState.sectionIndex, SidebarSection.Settings)

            let settings = null
            tryVerify(() => (settings = findChild(window, "settingsScreen")) !== null)
            const rows = findChild(settings, "providerRows")
            compare(rows.count, 15)
            let shown = null
            for (let i = 0; i < rows.count; ++i) {
                const row = rows.itemAt(i)
                if (row.row.name === data.provider)
                    shown = row
                else
                    verify(!row.row.expanded, row.row.name + "'s editor stays closed")
            }
            verify(shown, data.provider + " is listed")
            const flick = findChild(settings, "settingsFlickable")
            const name = findChild(shown, "providerName")
            const edit = findChild(shown, "editButton")
            const editor = findChild(shown, "providerEditor")
            placed(name)
            placed(editor)
            verify(flick.contentY > 0, "the form is scrolled")
            verify(liesInside(name, flick), data.provider + " lies at " + name.mapToItem(flick, 0, 0).y
                   + " in a view " + flick.height + " high")
            verify(liesInside(edit, flick))
            verifyTextDrawn(window, name)
            compare(editor.visible, data.editor)
            compare(edit.text, data.editor ? "Done" : "Edit")
            if (data.editor) {
                const field = findChild(shown, data.field)
                placed(field)
                verify(field.visible && liesInside(field, flick), data.field + " shows in the view")
            }

            // Once the user scrolls, the view stays where the user put it,
            // though the editor then opens or closes.
            const shownAt = flick.contentY
            mouseWheel(flick, flick.width / 2, flick.height / 2, 0, 120)
            tryVerify(() => !flick.moving)
            const scrolled = flick.contentY
            verify(scrolled < shownAt, "the wheel scrolls up from " + shownAt)
            mouseClick(edit)
            compare(editor.visible, !data.editor)
            placed(editor)
            waitForRendering(window.contentItem)
            compare(flick.contentY, scrolled)
        }
        // The reasons in the program's own window, at the bottom of their
        // list after Shift+Tab from the first row, as the window is made
        // larger and smaller again: the panel follows the room below its
        // banner and the list under it keeps its height (no binding loop
        // over the panel's height, which the run reports as a warning).
        function test_x_theReasonsFollowTheWindowsSize() {
            Bench.useProvidersAndFailing(["YTS", "Bay", "Indexer"], 12)
            const window = createTemporaryObject(programWindowComponent, root)
            verify(window)
            let screen = null
            tryVerify(() => (screen = findChild(window, "torrentSearchScreen")) !== null)
            searchFor(screen, "bunny")
            compare(screen.controller.failures.count, 12)
            const details = openFailureDetails(screen)
            const list = details.contentItem
            tryVerify(() => !isPolishScheduled(list) && list.itemAtIndex(0) !== null)
            keyClick(Qt.Key_Tab)
            keyClick(Qt.Key_Backtab, Qt.ShiftModifier)
            const last = list.itemAtIndex(11)
            verify(last && window.activeFocusItem === findChild(last, "failureSettingsButton"),
                   "Shift+Tab from the first row reaches the last")
            placed(last)
            verify(liesInside(last, list), "the last row lies at " + last.mapToItem(list, 0, 0).y + ", "
                   + last.height + " high, in a list " + list.height + " high")

            const banner = findChild(screen, "failureBanner")
            const sizes = [[1000, 700], [1170, 760], [1920, 1080], [1300, 700], [Theme.minimumWindowWidth,
                                                                               Theme.minimumWindowHeight]]
            for (const [width, height] of sizes) {
                window.width = width
                window.height = height
                const panel = placed(details.background)
                waitForRendering(window.contentItem)
                const bannerBottom = banner.mapToItem(window.contentItem, 0, banner.height).y
                const box = panel.mapToItem(window.contentItem, 0, 0)
                verify(box.y >= bannerBottom, "at " + width + "x" + height + " the list starts at " + box.y
                       + ", above its banner's end at " + bannerBottom)
                verify(box.y + panel.height <= window.height - Theme.inset + 0.5,
                       "at " + width + "x" + height + " the list ends at " + (box.y + panel.height))
                compare(details.height, Math.min(details.implicitHeight, banner.detailsMaximumHeight))
            }
        }
    }
}
