import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Varmel.Ui
import Varmel.Screens
import Varmel.Shell
import CatalogueTest

// Discover and the catalogue Search against the catalogue stub.
Item {
    id: root

    // Controllers live as long as the window that keeps them: a screen
    // never outlives its controller.

    width: Theme.minimumWindowWidth - Theme.sidebarWidth
    height: Theme.minimumWindowHeight

    Component {
        id: discoverControllerComponent

        DiscoverController {}
    }

    Component {
        id: searchControllerComponent

        SearchController {}
    }

    Component {
        id: discoverComponent

        DiscoverScreen {
            anchors.fill: parent
            settings: Settings
        }
    }

    Component {
        id: searchComponent

        SearchScreen {
            anchors.fill: parent
            settings: Settings
        }
    }

    TestCase {
        name: "DiscoverSearch"
        when: windowShown

        function init() {
            failOnWarning(failingWarnings)
            Bench.reset()
        }

        function button(screen, index) {
            const row = findChild(screen, "collectionRow")
            for (let i = 0; i < row.contentItem.children.length; ++i) {
                const b = row.contentItem.children[i]
                if (b.objectName === "collectionButton" + index)
                    return b
            }
            return null
        }

        function visibleOf(screen, names) {
            return names.filter(name => findChild(screen, name).visible)
        }

        function test_firstVisitLoadsTheFirstCollectionOnce() {
            const controller = discoverControllerComponent.createObject(root)
            const first = createTemporaryObject(discoverComponent, root, { controller: controller })
            tryCompare(controller.results, "count", 3, 10000)
            waitForRendering(first)
            compare(button(first, 0).text, "Feature Films")
            verify(button(first, 0).tinted)
            verify(!button(first, 1).tinted)
            verify(findChild(first, "discoverGrid").visible)
            first.destroy()
            const second = createTemporaryObject(discoverComponent, root, { controller: controller })
            waitForRendering(second)
            verify(button(second, 0).tinted)
            compare(Bench.requestCount("collection"), 1)
        }

        function test_tintMovesAndSpinnerCoversOldResults() {
            const controller = discoverControllerComponent.createObject(root)
            const screen = createTemporaryObject(discoverComponent, root, { controller: controller })
            tryCompare(controller.results, "count", 3, 10000)
            waitForRendering(screen)
            Bench.setAnswer("collection", "hold")
            mouseClick(button(screen, 2))
            verify(button(screen, 2).tinted)
            verify(!button(screen, 0).tinted)
            compare(visibleOf(screen, ["discoverSpinner", "discoverHint", "discoverGrid"]), ["discoverSpinner"])
            // Pressing the chosen one again loads it again; an empty answer shows the hint.
            Bench.setAnswer("collection", "empty")
            mouseClick(button(screen, 2))
            tryCompare(controller, "discoverLoading", false, 10000)
            compare(visibleOf(screen, ["discoverSpinner", "discoverHint", "discoverGrid"]), ["discoverHint"])
            compare(findChild(screen, "discoverHint").text,
                    "Pick a collection to browse real " + Catalogue.displayName + " catalog entries.")
        }

        function test_searchStatesInOrder() {
            const controller = searchControllerComponent.createObject(root)
            const screen = createTemporaryObject(searchComponent, root, { controller: controller })
            const states = ["searchSpinner", "searchFailure", "searchHint", "searchGrid"]
            compare(visibleOf(screen, states), ["searchHint"])
            compare(findChild(screen, "searchHint").text,
                    "Search the Internet Archive's public video catalog. For torrent sources, use Torrent Search.")
            const field = findChild(screen, "catalogueQueryField")
            compare(field.placeholderText, "Search " + Catalogue.displayName + " films, documentaries, shorts\u2026")

            // Return in the field.
            mouseClick(field)
            for (const c of "noir")
                keyClick(c)
            compare(controller.searchQuery, "noir")
            keyClick(Qt.Key_Return)
            tryVerify(() => visibleOf(screen, states).join() === "searchGrid", 10000)

            // A failure shows ahead of the earlier results.
            Bench.setAnswer("search", "fail")
            keyClick(Qt.Key_Return, Qt.ControlModifier)
            tryVerify(() => visibleOf(screen, states).join() === "searchFailure", 10000)
            verify(findChild(screen, "searchFailure").text.startsWith("Search failed: "))

            // The spinner while the search runs, with Ctrl+Return.
            Bench.setAnswer("search", "hold")
            keyClick(Qt.Key_Return, Qt.ControlModifier)
            compare(visibleOf(screen, states), ["searchSpinner"])
            tryVerify(() => Bench.requestCount("search") === 3, 10000)
        }

        function test_gridChoiceIsSharedAndStored() {
            const discover = discoverControllerComponent.createObject(root)
            const search = searchControllerComponent.createObject(root)
            const d = createTemporaryObject(discoverComponent, root, { controller: discover })
            tryCompare(discover.results, "count", 3, 10000)
            mouseClick(findChild(findChild(d, "viewModeToggle"), "listSegment"))
            d.destroy()
            search.searchFor("film")
            const s = createTemporaryObject(searchComponent, root, { controller: search })
            tryCompare(search.results, "count", 3, 10000)
            verify(!findChild(s, "searchGrid").showsGrid)
            verify(findChild(s, "rowList").visible)
            compare(Bench.storedGridView(), false)
        }

        function test_aClickInTheGridChoosesTheItem() {
            const search = searchControllerComponent.createObject(root)
            search.searchFor("film")
            const s = createTemporaryObject(searchComponent, root, { controller: search })
            tryCompare(search.results, "count", 3, 10000)
            const spy = createTemporaryObject(spyComponent, root, { target: s })
            const grid = findChild(s, "posterGrid")
            waitForRendering(grid)
            const card = findChild(grid, "gridCard")
            mouseClick(card)
            compare(spy.count, 1)
            compare(Bench.itemId(spy.signalArguments[0][0]), Bench.itemId(card.parent.item))
        }
    }

    Component {
        id: spyComponent

        SignalSpy {
            signalName: "itemChosen"
        }
    }
}
