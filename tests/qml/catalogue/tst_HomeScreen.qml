import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Varmel.Ui
import Varmel.Screens
import Varmel.Shell
import CatalogueTest

// Home's sections by state, against the catalogue stub.
Item {
    id: root

    // Controllers live as long as the window that keeps them: a screen
    // never outlives its controller.

    width: Theme.minimumWindowWidth - Theme.sidebarWidth
    height: Theme.minimumWindowHeight

    Component {
        id: controllerComponent

        HomeController {
            library: Library
            downloads: Downloads
            playback: Playback
        }
    }

    Component {
        id: screenComponent

        HomeScreen {
            anchors.fill: parent
        }
    }

    TestCase {
        name: "HomeScreen"
        when: windowShown

        function init() {
            failOnWarning(failingWarnings)
            Bench.reset()
        }

        function makeScreen() {
            const controller = controllerComponent.createObject(root)
            const screen = createTemporaryObject(screenComponent, root, { controller: controller })
            verify(screen)
            return screen
        }

        function shown(screen, name) {
            const item = findChild(screen, name)
            verify(item, name)
            return item.visible
        }

        // What shows once the answers given have arrived ("hold": never).
        function test_sections_data() {
            return [
                { tag: "both loading", featured: "hold", popular: "hold",
                  loading: true, error: false, featuredShelf: false, popularShelf: false },
                { tag: "popular first", featured: "hold", popular: "items",
                  loading: true, error: false, featuredShelf: false, popularShelf: true },
                { tag: "featured first", featured: "items", popular: "hold",
                  loading: false, error: false, featuredShelf: true, popularShelf: false },
                { tag: "both failed", featured: "fail", popular: "fail",
                  loading: false, error: true, featuredShelf: false, popularShelf: false },
                { tag: "featured failed", featured: "fail", popular: "items",
                  loading: false, error: false, featuredShelf: false, popularShelf: true },
                { tag: "both loaded", featured: "items", popular: "items",
                  loading: false, error: false, featuredShelf: true, popularShelf: true },
            ]
        }

        function test_sections(data) {
            Bench.setAnswer("featured", data.featured)
            Bench.setAnswer("popular", data.popular)
            const screen = makeScreen()
            // The loading state shows at once, before any answer.
            verify(shown(screen, "homeLoading"))
            tryVerify(() => Bench.requestCount("featured") === 1 && Bench.requestCount("popular") === 1, 10000)
            const settled = () => shown(screen, "featuredShelf") === data.featuredShelf
                && shown(screen, "popularShelf") === data.popularShelf
                && shown(screen, "homeError") === data.error
                && shown(screen, "homeLoading") === data.loading
            tryVerify(settled, 10000)
            // No history and no suggestion shelves without data for them.
            verify(!shown(screen, "continueWatchingShelf"))
            verify(!shown(screen, "recentlyViewedShelf"))
            compare(shown(screen, "suggestions"), data.featuredShelf || data.popularShelf)
            if (data.error) {
                compare(findChild(screen, "homeErrorText").text,
                        "Couldn't reach " + Catalogue.displayName + ": " + screen.controller.error)
                verify(screen.controller.error !== "")
            }
            if (data.popularShelf)
                compare(findChild(screen, "popularShelf").title, "Popular on " + Catalogue.displayName + " This Week")
        }

        function test_retryReachesTheCatalogueAgain() {
            Bench.setAnswer("featured", "fail")
            Bench.setAnswer("popular", "fail")
            const screen = makeScreen()
            tryVerify(() => shown(screen, "homeError"), 10000)
            Bench.setAnswer("featured", "items")
            Bench.setAnswer("popular", "items")
            mouseClick(findChild(screen, "retryButton"))
            tryVerify(() => shown(screen, "featuredShelf") && shown(screen, "popularShelf"), 10000)
            verify(!shown(screen, "homeError"))
            compare(Bench.requestCount("featured"), 2)
        }

        function test_eachAppearanceAsksOnlyWhileAShelfIsEmpty() {
            const controller = controllerComponent.createObject(root)
            const first = createTemporaryObject(screenComponent, root, { controller: controller })
            tryVerify(() => shown(first, "featuredShelf") && shown(first, "popularShelf"), 10000)
            first.destroy()
            const again = createTemporaryObject(screenComponent, root, { controller: controller })
            verify(shown(again, "featuredShelf"))
            compare(Bench.requestCount("featured"), 1)
        }

        function test_historyShelvesAndSuggestions() {
            Bench.addHistory("seen", "A Seen Film", 754, 0)
            Bench.addHistory("half", "A Half Film", 3725, 7450)
            const screen = makeScreen()
            tryVerify(() => shown(screen, "continueWatchingShelf") && shown(screen, "featuredShelf"), 10000)
            const row = findChild(findChild(screen, "continueWatchingShelf"), "shelfRow")
            tryCompare(row, "count", 2)
            waitForRendering(row)
            const cards = {}
            for (let i = 0; i < row.contentItem.children.length; ++i) {
                const card = row.contentItem.children[i]
                if (card.text !== undefined)
                    cards[card.text] = card
            }
            compare(cards["A Seen Film"].subtitle, "12:34 watched")
            verify(!findChild(cards["A Seen Film"], "progressBar").visible)
            compare(cards["A Half Film"].subtitle, "1:02:05 watched")
            compare(findChild(cards["A Half Film"], "progressBar").width, 75)
            verify(shown(screen, "recentlyViewedShelf"))

            // Suggestions: capitalised labels, the stored keyword searched.
            const buttons = []
            const suggestions = findChild(screen, "suggestions")
            const list = suggestions.children[1]
            for (let i = 0; i < list.contentItem.children.length; ++i) {
                const b = list.contentItem.children[i]
                if (b.objectName === "suggestionButton")
                    buttons.push(b)
            }
            verify(buttons.length > 0)
            const silent = buttons.find(b => b.text === "Silent Film")
            verify(silent, "a capitalised two-word suggestion")
            const spy = createTemporaryObject(spyComponent, root, { target: screen })
            mouseClick(silent)
            compare(spy.count, 1)
            compare(spy.signalArguments[0][0], "silent film")
        }
    }

    Component {
        id: spyComponent

        SignalSpy {
            signalName: "searchRequested"
        }
    }
}
