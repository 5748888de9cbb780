import QtQuick
import QtTest
import Varmel.Ui
import Varmel.Playback
import Varmel.Test

TestCase {
    id: test

    name: "PlayerScreen"
    when: windowShown
    width: 980
    height: 640

    readonly property PlaybackCoordinator coordinator: ScreenFixture.coordinator

    Component {
        id: screenComponent

        PlayerScreen {
            width: test.width
            height: test.height
            coordinator: test.coordinator
            player: test.coordinator.player
            subtitles: test.coordinator.subtitles
            folders: ScreenFixture.folders
        }
    }

    SignalSpy {
        id: dismissed
        signalName: "dismissed"
    }

    function init() {
        failOnWarning(failingWarnings)
        ScreenFixture.reset()
        dismissed.clear()
    }

    function makeScreen() {
        const screen = createTemporaryObject(screenComponent, test.parent)
        dismissed.target = screen
        // Shortcuts act only in the active window.
        screen.Window.window.requestActivate()
        tryVerify(() => screen.Window.window.active)
        return screen
    }

    function test_chromeHidesAfterThePointerRestsAndShowsOnMovement() {
        verify(ScreenFixture.playLocal(60, "Big Film") !== "")
        const screen = makeScreen()
        const chrome = findChild(screen, "chrome")
        compare(findChild(screen, "titleLabel").text, "Big Film")
        verify(chrome.visible)
        mouseMove(screen, screen.width / 2, screen.height / 2)
        tryCompare(chrome, "visible", false, 10000)
        mouseMove(screen, screen.width / 2 + 5, screen.height / 2)
        tryCompare(chrome, "visible", true)
        // Paused, it stays.
        keyClick(Qt.Key_Space)
        tryCompare(test.coordinator.player, "isPlaying", false)
        tryCompare(chrome, "opacity", 1)
    }

    // A menu of the bars over a playing film, the pointer resting on its
    // button: the bars stay while it is open, its rows take the arrow keys,
    // and once it closes the bars hide after the usual delay.
    function test_openMenuHoldsTheChrome() {
        verify(ScreenFixture.playLocal(60, "Menus") !== "")
        const player = test.coordinator.player
        const screen = makeScreen()
        const chrome = findChild(screen, "chrome")
        const state = findChild(screen, "chromeState")
        state.hideDelay = 200
        const button = findChild(screen, "subtitleButton")
        mouseMove(button)
        mouseClick(button)
        const menu = findChild(screen, "subtitleMenu")
        tryCompare(menu, "opened", true)
        // Ten times the delay.
        wait(10 * state.hideDelay)
        verify(chrome.visible, "the bars faded under the open menu")
        compare(chrome.opacity, 1)
        player.volume = 0.5
        keyClick(Qt.Key_Down)
        compare(menu.currentIndex, 0)
        fuzzyCompare(player.volume, 0.5, 0.001)
        keyClick(Qt.Key_Escape)
        tryCompare(menu, "visible", false)
        compare(dismissed.count, 0)
        verify(player.isPlaying)
        tryCompare(chrome, "visible", false, 10000)
    }

    // The stream overlay is told where the picture lies, so that its badge
    // keeps to one side of the picture's edges: a 4:3 film fits the
    // screen's height, centred, and covers the screen when it fills it.
    function test_overlayKnowsWhereThePictureLies() {
        verify(ScreenFixture.playLocal(60, "Placed") !== "")
        const player = test.coordinator.player
        const screen = makeScreen()
        const overlay = findChild(screen, "streamOverlay")
        const fitted = screen.height * 4 / 3
        tryVerify(() => Math.abs(overlay.picture.width - fitted) < 0.5, 5000, "picture " + overlay.picture)
        fuzzyCompare(overlay.picture.x, (screen.width - fitted) / 2, 0.5)
        compare(overlay.picture.y, 0)
        compare(overlay.picture.height, screen.height)
        player.aspect = VideoPlayerManager.Fill
        compare(overlay.picture, Qt.rect(0, 0, screen.width, screen.height))
        player.aspect = VideoPlayerManager.Fit
    }

    function test_keyboardShortcuts() {
        verify(ScreenFixture.playLocal(60, "Keys") !== "")
        const player = test.coordinator.player
        const screen = makeScreen()
        // Paused, so the time moves only with the seeks; each seek lands
        // before the next key, as mpv reports the new place.
        player.toggle()
        tryCompare(player, "isPlaying", false)
        player.seek(30)
        tryVerify(() => Math.abs(player.currentTime - 30) < 0.5 && !player.isStartPending)
        wait(0)
        keyClick(Qt.Key_Right)
        tryVerify(() => Math.abs(player.currentTime - 40) < 0.5, 10000, "right arrow: " + player.currentTime)
        keyClick(Qt.Key_Left)
        tryVerify(() => Math.abs(player.currentTime - 30) < 0.5, 10000, "left arrow: " + player.currentTime)
        keyClick(Qt.Key_Left)
        tryVerify(() => Math.abs(player.currentTime - 20) < 0.5, 10000, "left arrow: " + player.currentTime)
        player.volume = 0.5
        keyClick(Qt.Key_Up)
        fuzzyCompare(player.volume, 0.6, 0.001)
        keyClick(Qt.Key_Down)
        keyClick(Qt.Key_Down)
        fuzzyCompare(player.volume, 0.4, 0.001)
        keyClick(Qt.Key_M)
        verify(player.isMuted)
        keyClick(Qt.Key_M)
        verify(!player.isMuted)
        keyClick(Qt.Key_Space)
        tryCompare(player, "isPlaying", true)
        keyClick(Qt.Key_Space)
        tryCompare(player, "isPlaying", false)
        keyClick(Qt.Key_Space)
        tryCompare(player, "isPlaying", true)
        const window = screen.Window.window
        keyClick(Qt.Key_F)
        tryCompare(window, "visibility", Window.FullScreen)
        keyClick(Qt.Key_F)
        tryVerify(() => window.visibility !== Window.FullScreen)
        keyClick(Qt.Key_Escape)
        compare(dismissed.count, 1)
        // Leaving the screen keeps playing.
        verify(player.isPlaying)
        verify(test.coordinator.nowPlaying !== null)
    }

    function test_backButtonLeavesTheScreen() {
        verify(ScreenFixture.playLocal(20, "Back") !== "")
        const screen = makeScreen()
        mouseClick(findChild(screen, "backButton"))
        compare(dismissed.count, 1)
        verify(test.coordinator.player.isPlaying)
    }

    function test_singleClickTogglesPlayback() {
        verify(ScreenFixture.playLocal(20, "Click") !== "")
        const screen = makeScreen()
        mouseClick(screen, screen.width / 2, screen.height / 2)
        tryCompare(test.coordinator.player, "isPlaying", false)
    }

    function test_errorPanelForAFailedFileAndItsClose() {
        const screen = makeScreen()
        const panel = findChild(screen, "errorPanel")
        verify(!panel.visible)
        ScreenFixture.playMissing()
        tryCompare(panel, "visible", true)
        verify(findChild(screen, "errorText").text !== "")
        mouseClick(findChild(screen, "errorCloseButton"))
        compare(dismissed.count, 1)
        compare(test.coordinator.nowPlaying, null)
        verify(!test.coordinator.player.hasItem)
    }
}
