import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Varmel.Shell
import Varmel.ShellTest

TestCase {
    id: testCase

    name: "ZeroSeedAlert"
    when: windowShown
    width: 980
    height: 640

    Component {
        id: rootComponent

        // The alert alone: the player screen it leads to is tested with the player.
        Item {
            width: testCase.width
            height: testCase.height

            ZeroSeedAlert {}
        }
    }

    property var root: null

    function init() {
        failOnWarning(failingWarnings)
        root = createTemporaryObject(rootComponent, testCase)
        verify(root)
    }

    function cleanup() {
        AppState.stopPlayback()
    }

    function alert() {
        const a = findChild(root, "zeroSeedAlert")
        verify(a)
        return a
    }

    function test_textsAndButtons() {
        ShellFixture.raiseZeroSeedPrompt()
        tryCompare(alert(), "opened", true)
        compare(alert().title, "No seeders reported")
        compare(alert().contentItem.text,
                "This torrent reports 0 seeders, so streaming may never start. You can try anyway.")
        compare(findChild(alert().footer, "tryAnywayButton").text, "Try anyway")
        compare(findChild(alert().footer, "zeroSeedCancelButton").text, "Cancel")
    }

    function test_tryAnywayStreamsWithoutAskingAgain() {
        ShellFixture.raiseZeroSeedPrompt()
        tryCompare(alert(), "opened", true)
        mouseClick(findChild(alert().footer, "tryAnywayButton"))
        tryCompare(AppState, "hasZeroSeedPrompt", false)
        // Both flags set: the stream starts and no new question is raised.
        tryCompare(AppState, "hasNowPlaying", true)
        compare(AppState.showPlayer, true)
        tryCompare(alert(), "visible", false)
        wait(100)
        compare(AppState.hasZeroSeedPrompt, false)
    }

    function test_cancelClearsThePrompt() {
        ShellFixture.raiseZeroSeedPrompt()
        tryCompare(alert(), "opened", true)
        mouseClick(findChild(alert().footer, "zeroSeedCancelButton"))
        tryCompare(AppState, "hasZeroSeedPrompt", false)
        compare(AppState.hasNowPlaying, false)
    }

    function test_escapeCancels() {
        ShellFixture.raiseZeroSeedPrompt()
        tryCompare(alert(), "opened", true)
        keyClick(Qt.Key_Escape)
        tryCompare(AppState, "hasZeroSeedPrompt", false)
        compare(AppState.hasNowPlaying, false)
    }
}
