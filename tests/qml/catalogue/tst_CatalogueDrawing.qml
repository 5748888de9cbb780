import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Varmel.Ui
import Varmel.Screens
import Varmel.Shell
import CatalogueTest

// What the catalogue screens draw, read back as pixels: spinners that can be
// seen on the window's colours, scrolled and dragged content that stays
// inside its view, the error block centred.
Item {
    id: root

    width: Theme.minimumWindowWidth
    height: Theme.minimumWindowHeight

    // Stands in for the window's sidebar, left of the screen.
    Rectangle {
        id: sidebar

        width: Theme.sidebarWidth
        height: root.height
        color: Theme.sidebarBackground
    }

    // The screen's place, with the window's palette, whose dark role is the
    // background colour.
    Pane {
        id: host

        x: sidebar.width
        width: root.width - sidebar.width
        height: root.height
        padding: 0
        palette.window: Theme.background
        palette.dark: Theme.background
        background: null
    }

    // A rectangle of the window to take a picture of.
    Component {
        id: spotComponent

        Item {}
    }

    Component {
        id: homeControllerComponent

        HomeController {
            library: Library
            downloads: Downloads
            playback: Playback
        }
    }

    Component {
        id: discoverControllerComponent

        DiscoverController {}
    }

    Component {
        id: searchControllerComponent

        SearchController {}
    }

    Component {
        id: homeComponent

        HomeScreen {
            anchors.fill: parent
        }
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
        name: "CatalogueDrawing"
        when: windowShown

        // What each test made: screens, then their controllers. Held
        // requests end with their controllers and free their connections.
        property var made: []

        function init() {
            failOnWarning(failingWarnings)
            Bench.reset()
            host.width = root.width - sidebar.width
            host.height = root.height
        }

        function cleanup() {
            for (const object of made)
                object.destroy()
            made = []
            wait(0)
        }

        function make(screenComponent, controllerComponent) {
            const controller = controllerComponent.createObject(root)
            const screen = screenComponent.createObject(host.contentItem, { controller: controller })
            verify(screen)
            made = [screen, controller].concat(made)
            return screen
        }

        function makeHome() {
            return make(homeComponent, homeControllerComponent)
        }

        function makeDiscover() {
            return make(discoverComponent, discoverControllerComponent)
        }

        function makeSearch(query) {
            const screen = make(searchComponent, searchControllerComponent)
            const controller = screen.controller
            // No blinking text cursor in the pictures.
            findChild(screen, "catalogueQueryField").focus = false
            controller.searchFor(query)
            return screen
        }

        // Pixels of a grab in a rectangle that differ from its top-left one.
        function inkCount(grab, x, y, width, height) {
            const ground = grab.pixel(x, y)
            let count = 0
            for (let j = y; j < y + height; ++j)
                for (let i = x; i < x + width; ++i)
                    if (!Qt.colorEqual(grab.pixel(i, j), ground))
                        ++count
            return count
        }

        // Pictures of rectangles of the window (root coordinates).
        function grabRects(rects) {
            return rects.map(r => {
                const spot = createTemporaryObject(spotComponent, root,
                                                   { x: r.x, y: r.y, width: Math.max(1, r.width),
                                                     height: Math.max(1, r.height) })
                return grabImage(spot)
            })
        }

        // Presses, moves in small steps as a hand would, and lets go.
        function drag(item, x, y, dx, dy) {
            const steps = 12
            mousePress(item, x, y)
            for (let i = 1; i <= steps; ++i)
                mouseMove(item, x + dx * i / steps, y + dy * i / steps, 10)
            mouseRelease(item, x + dx, y + dy)
        }

        function rectOf(item) {
            const p = item.mapToItem(root, 0, 0)
            return { x: p.x, y: p.y, width: item.width, height: item.height }
        }

        // Waits until nothing moves in the window: posters loaded, their
        // spinners gone, scroll bars faded.
        function waitForStillness() {
            let last = grabImage(root)
            for (let i = 0; i < 60; ++i) {
                wait(150)
                const next = grabImage(root)
                if (next.equals(last))
                    return
                last = next
            }
            fail("the window does not come to rest")
        }

        // Every card made in a view has its poster (or its placeholder).
        function postersSettled(view) {
            const cards = view.contentItem.children
            for (let i = 0; i < cards.length; ++i) {
                const card = cards[i].posterLoading !== undefined ? cards[i] : findChild(cards[i], "gridCard")
                if (card && card.posterLoading)
                    return false
            }
            return true
        }

        // A spinner stands where a screen waits for the catalogue, drawn in
        // a colour the background does not have.
        function test_spinnersCanBeSeen_data() {
            return [
                { tag: "home", spinner: "homeSpinner" },
                { tag: "discover", spinner: "discoverSpinner" },
                { tag: "search", spinner: "searchSpinner" },
            ]
        }

        function test_spinnersCanBeSeen(data) {
            Bench.setAnswer("featured", "hold")
            Bench.setAnswer("popular", "hold")
            Bench.setAnswer("collection", "hold")
            Bench.setAnswer("search", "hold")
            const screen = data.tag === "home" ? makeHome() : data.tag === "discover" ? makeDiscover()
                                                                                      : makeSearch("film")
            const spinner = findChild(screen, data.spinner)
            tryVerify(() => spinner.visible && spinner.running, 5000)
            verify(spinner.width >= Theme.inlineSpinnerSize)
            waitForRendering(screen)
            tryVerify(() => {
                const r = rectOf(spinner)
                return inkCount(grabImage(root), r.x, r.y, r.width, r.height) > spinner.width
            }, 5000, "the spinner's area shows the spinner")
        }

        // A view moved by the pointer draws only inside its own rectangle:
        // what lies around it (the sidebar, the header, the buttons, the
        // insets) looks as it did.
        function test_movedContentStaysInItsView_data() {
            return [
                { tag: "shelf dragged sideways", screen: "home", within: "featuredShelf", view: "shelfRow",
                  dx: -500, dy: 0 },
                { tag: "grid scrolled", screen: "discover", view: "posterGrid", dx: 0, dy: -400 },
                { tag: "search grid scrolled", screen: "search", view: "posterGrid", dx: 0, dy: -400 },
                { tag: "list scrolled", screen: "search", view: "rowList", dx: 0, dy: -400, list: true },
                { tag: "suggestion row dragged", screen: "home", view: "suggestionRow", dx: -200, dy: 0,
                  hostWidth: 320 },
                { tag: "preset row dragged", screen: "discover", view: "collectionRow", dx: -400, dy: 0,
                  hostWidth: 420 },
                { tag: "home scrolled", screen: "home", view: "homeFlickable", dx: 0, dy: -300,
                  hostHeight: 400 },
            ]
        }

        function test_movedContentStaysInItsView(data) {
            Bench.setAnswer("featured", "items", 16)
            Bench.setAnswer("popular", "items", 16)
            Bench.setAnswer("collection", "items", 40)
            Bench.setAnswer("search", "items", 40)
            Settings.gridView = !data.list
            if (data.hostWidth)
                host.width = data.hostWidth
            host.height = data.hostHeight ?? root.height
            const screen = data.screen === "home" ? makeHome() : data.screen === "discover" ? makeDiscover()
                                                                                            : makeSearch("film")
            let view = null
            tryVerify(() => {
                view = findChild(data.within ? findChild(screen, data.within) : screen, data.view)
                return view !== null && view.visible && view.width > 0
                       && (data.dx < 0 ? view.contentWidth > view.width + 20 : view.contentHeight > view.height + 100)
            }, 10000, "the view has more than it shows")
            tryVerify(() => postersSettled(view), 10000, "the posters have loaded")
            waitForStillness()
            const r = rectOf(view)
            const guards = [
                // The sidebar.
                { x: 0, y: 0, width: sidebar.width, height: root.height },
                // Above and below the view, across the window.
                { x: 0, y: 0, width: root.width, height: r.y },
                { x: 0, y: r.y + r.height, width: root.width, height: root.height - r.y - r.height },
                // Left and right of it.
                { x: 0, y: r.y, width: r.x, height: r.height },
                { x: r.x + r.width, y: r.y, width: root.width - r.x - r.width, height: r.height },
            ].filter(g => g.width > 0 && g.height > 0)
            const before = grabRects(guards)
            const moved = { x: view.contentX, y: view.contentY }
            // Starts near the far edge, so the pointer ends inside the view.
            drag(view, data.dx < 0 ? view.width - 20 : view.width / 2, data.dy < 0 ? view.height - 20 : view.height / 2,
                 data.dx, data.dy)
            tryVerify(() => !view.moving && !view.dragging, 5000)
            verify(view.contentX !== moved.x || view.contentY !== moved.y, "the drag moved the content")
            tryVerify(() => postersSettled(view), 10000)
            waitForStillness()
            const after = grabRects(guards)
            for (let i = 0; i < guards.length; ++i)
                verify(after[i].equals(before[i]), "drawn over " + JSON.stringify(guards[i]))
        }

        // The error block is a centred stack: the text's middle, Retry's
        // middle and the screen's middle line up.
        function test_homeErrorIsCentred() {
            Bench.setAnswer("featured", "fail")
            Bench.setAnswer("popular", "fail")
            const screen = makeHome()
            const block = findChild(screen, "homeError")
            tryVerify(() => block.visible, 10000)
            waitForRendering(screen)
            const text = findChild(screen, "homeErrorText")
            const line = findChild(screen, "homeErrorLine")
            const retry = findChild(screen, "retryButton")
            const middle = screen.width / 2
            const lineMiddle = line.mapToItem(screen, line.width / 2, 0).x
            const retryMiddle = retry.mapToItem(screen, retry.width / 2, 0).x
            verify(Math.abs(lineMiddle - middle) <= 1, [block.x, block.width, line.x, line.width, retry.x, retry.width].join())
            fuzzyCompare(retryMiddle, middle, 1)
            // The text is as wide as it needs, not the screen's width.
            verify(text.width <= text.implicitWidth + 1)
            verify(line.width < screen.width - Theme.inset * 2, line.width + " " + text.implicitWidth + " " + text.text)
        }

        // A long error wraps inside the insets, its lines centred.
        function test_homeErrorWrapsCentred() {
            host.width = 360
            Bench.setAnswer("featured", "fail")
            Bench.setAnswer("popular", "fail")
            const screen = makeHome()
            tryVerify(() => findChild(screen, "homeError").visible, 10000)
            waitForRendering(screen)
            const text = findChild(screen, "homeErrorText")
            const line = findChild(screen, "homeErrorLine")
            verify(text.lineCount > 1)
            compare(text.horizontalAlignment, Text.AlignHCenter)
            const left = line.mapToItem(screen, 0, 0).x
            verify(left >= Theme.inset - 1, "left " + left)
            verify(left + line.width <= screen.width - Theme.inset + 1)
        }
    }
}
