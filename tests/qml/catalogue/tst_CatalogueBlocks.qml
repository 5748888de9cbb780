import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Varmel.Ui
import Varmel.Screens
import Varmel.Shell
import CatalogueTest

// The poster card, the grid with its list mode, and the switch between them.
Item {
    id: root

    width: Theme.minimumWindowWidth - Theme.sidebarWidth
    height: Theme.minimumWindowHeight

    Component {
        id: cardComponent

        PosterCard {
            width: Theme.posterCardWidth
            text: "A title long enough to wrap onto a second line and then to be cut off at its end"
        }
    }

    Component {
        id: gridComponent

        Item {
            property alias grid: grid
            property alias toggle: toggle
            property alias controller: controller
            property var chosen: []

            anchors.fill: parent

            SearchController {
                id: controller
            }

            ViewModeToggle {
                id: toggle

                settings: Settings
            }

            MediaGrid {
                id: grid

                anchors.fill: parent
                anchors.topMargin: toggle.height
                settings: Settings
                model: controller.results
                onItemChosen: item => parent.chosen.push(item)
            }
        }
    }

    SignalSpy {
        id: clicks

        signalName: "clicked"
    }

    TestCase {
        name: "CatalogueBlocks"
        when: windowShown

        function init() {
            failOnWarning(failingWarnings)
            Bench.reset()
        }

        function makeGrid(count) {
            Bench.setAnswer("search", "items", count)
            const holder = createTemporaryObject(gridComponent, root)
            holder.controller.searchFor("film")
            tryCompare(holder.controller.results, "count", count, 10000)
            return holder
        }

        function test_card_data() {
            return [
                { tag: "no address", url: "", film: true, spinner: false },
                { tag: "a poster", url: Bench.posterUrl("good"), film: false, spinner: false },
            ]
        }

        function test_card(data) {
            const card = createTemporaryObject(cardComponent, root, { url: data.url })
            const poster = findChild(card, "poster")
            if (data.url !== "")
                tryCompare(poster, "status", Image.Ready, 10000)
            compare(findChild(card, "filmSymbol").visible, data.film)
            compare(findChild(card, "posterSpinner").visible, data.spinner)
            compare(findChild(card, "posterFrame").height, Theme.posterCardWidth * Theme.posterAspect)
            compare(poster.visible, !data.film)
        }

        function test_failedPosterShowsTheFilmSymbol() {
            ignoreWarning(/Error transferring .*missing/)
            Bench.expectWarning("Error transferring .*missing")
            const card = createTemporaryObject(cardComponent, root, { url: Bench.posterUrl("missing") })
            verify(findChild(card, "posterSpinner").visible || findChild(card, "poster").status === Image.Error)
            tryCompare(findChild(card, "poster"), "status", Image.Error, 10000)
            verify(findChild(card, "filmSymbol").visible)
            verify(!findChild(card, "posterSpinner").visible)
        }

        function test_progressBarAndLines() {
            const card = createTemporaryObject(cardComponent, root, { progress: 0.5, subtitle: "12:34 watched" })
            const bar = findChild(card, "progressBar")
            verify(bar.visible)
            compare(bar.width, 75)
            compare(bar.height, 3)
            const title = findChild(card, "cardTitle")
            compare(title.lineCount, 2)
            verify(title.truncated)
            compare(findChild(card, "cardSubtitle").text, "12:34 watched")

            const plain = createTemporaryObject(cardComponent, root)
            verify(!findChild(plain, "progressBar").visible)
            verify(!findChild(plain, "cardSubtitle").visible)
        }

        function test_clickingTheCard() {
            const card = createTemporaryObject(cardComponent, root)
            clicks.clear()
            clicks.target = card
            mouseClick(card, card.width / 2, card.height - 4)
            compare(clicks.count, 1)
        }

        function test_toggleSwitchesEveryGridAndIsStored() {
            const holder = makeGrid(5)
            const other = makeGrid(5)
            verify(holder.grid.showsGrid)
            verify(findChild(holder.grid, "posterGrid").visible)
            mouseClick(findChild(holder.toggle, "listSegment"))
            compare(Settings.gridView, false)
            compare(Bench.storedGridView(), false)
            for (const h of [holder, other]) {
                verify(!h.grid.showsGrid)
                verify(findChild(h.grid, "rowList").visible)
                verify(!findChild(h.grid, "posterGrid").visible)
            }
            mouseClick(findChild(holder.toggle, "gridSegment"))
            compare(Settings.gridView, true)
            compare(Bench.storedGridView(), true)
        }

        function test_gridColumnsFitTheWidth() {
            const holder = makeGrid(10)
            const grid = holder.grid
            // 734 points less two insets of 24 hold four columns of 150-170.
            compare(grid.columns, 4)
            verify(grid.columnWidth >= 150 && grid.columnWidth <= 170)
            const view = findChild(grid, "posterGrid")
            waitForRendering(view)
            const cards = []
            for (let i = 0; i < view.contentItem.children.length; ++i) {
                const cell = view.contentItem.children[i]
                if (cell.index !== undefined && cell.index < 4)
                    cards[cell.index] = cell.children[0].mapToItem(grid, 0, 0)
            }
            compare(cards.length, 4)
            // Centred: the same space left of the first card as right of the last.
            const left = cards[0].x
            const right = grid.width - (cards[3].x + Theme.posterCardWidth)
            fuzzyCompare(left, right, 1)
            fuzzyCompare(cards[1].x - cards[0].x, grid.columnWidth + Theme.gridColumnSpacing, 0.5)
        }

        function test_listRowsAndTheirClicks() {
            const holder = makeGrid(3)
            mouseClick(findChild(holder.toggle, "listSegment"))
            const list = findChild(holder.grid, "rowList")
            waitForRendering(list)
            const row = findChild(list, "itemRow")
            verify(row)
            compare(findChild(row, "rowYearAndCreator").text, row.yearAndCreator)
            verify(findChild(row, "rowYearAndCreator").visible)
            verify(!findChild(row, "rowSummary").visible)
            compare(findChild(row, "sourceBadge").children[0].text, Catalogue.displayName)
            // Between the texts and the badge is part of the row too.
            mouseClick(row, row.width - Theme.inset - findChild(row, "sourceBadge").width - 20, row.height / 2)
            compare(holder.chosen.length, 1)
            compare(Bench.itemId(holder.chosen[0]), row.item ? Bench.itemId(row.item) : "")
        }
    }
}
