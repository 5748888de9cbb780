import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Varmel.Ui
import Varmel.Playback
import Varmel.Shell
import Varmel.Screens
import ManageTest

// The Library screen on the application's own history and downloads folder.
Item {
    id: root

    width: Theme.minimumWindowWidth - Theme.sidebarWidth
    height: Theme.minimumWindowHeight

    Component {
        id: stageComponent

        Item {
            anchors.fill: parent
        }
    }

    Component {
        id: screenComponent

        LibraryScreen {
            anchors.fill: parent
            library: Library
            downloads: Downloads
            playback: Playback
        }
    }

    SignalSpy {
        id: playerSpy

        signalName: "playerRequested"
    }

    TestCase {
        name: "LibraryScreen"
        when: windowShown

        function init() {
            failOnWarning(failingWarnings)
            Bench.reset()
            tryVerify(() => Bench.savedCount() === 0)
        }

        function makeScreen() {
            const screen = createTemporaryObject(screenComponent, root)
            verify(screen)
            // The list makes its header when it first lays out.
            tryVerify(() => findChild(screen, "historyEmptyText") !== null)
            playerSpy.clear()
            playerSpy.target = screen
            return screen
        }

        function historyCard(screen, row) {
            const list = findChild(screen, "historyList")
            list.positionViewAtIndex(row, ListView.Contain)
            tryVerify(() => list.itemAtIndex(row) !== null, 5000, "history row " + row)
            return list.itemAtIndex(row)
        }

        function savedCard(screen, row) {
            const repeater = findChild(screen, "savedFiles")
            tryVerify(() => repeater.count > row)
            return repeater.itemAt(row)
        }

        function test_empty() {
            const screen = makeScreen()
            const saved = findChild(screen, "savedEmptyText")
            verify(saved.visible)
            compare(saved.text, "Nothing saved yet. Download a file from an archive.org item to keep it here.")
            const history = findChild(screen, "historyEmptyText")
            verify(history.visible)
            compare(history.text, "Nothing watched yet.")
            verify(!findChild(screen, "clearHistoryButton").visible)
        }

        // The progress text and the button's label follow one rule: over
        // 10 s, and no duration or short of 95 %, both strict.
        function test_history_rows_data() {
            return [
                { tag: "10 s exactly", position: 10, duration: 100, progress: "", button: "Play" },
                { tag: "95 of 100", position: 95, duration: 100, progress: "", button: "Play" },
                { tag: "94.9 of 100", position: 94.9, duration: 100, progress: "1:34 / 1:40", button: "Resume" },
                { tag: "no duration", position: 700, duration: 0, progress: "11:40 / 0:00", button: "Resume" },
                { tag: "hours", position: 3725, duration: 7200, progress: "1:02:05 / 2:00:00", button: "Resume" },
            ]
        }

        function test_history_rows(data) {
            Bench.addHistory("local|film.mp4", "A Film", data.position, data.duration)
            const screen = makeScreen()
            verify(!findChild(screen, "historyEmptyText").visible)
            verify(findChild(screen, "clearHistoryButton").visible)
            const card = historyCard(screen, 0)
            const progress = findChild(card, "historyProgress")
            compare(progress.visible, data.progress !== "")
            if (data.progress !== "")
                compare(progress.text, data.progress)
            compare(findChild(card, "historyTitle").text, "A Film")
            compare(findChild(card, "historyPlayButton").text, data.button)
            compare(findChild(card, "historyDate").text, new Date().toLocaleDateString(Qt.locale(), Locale.ShortFormat))
        }

        // The position's text changes while its film plays: the text keeps
        // the width of its widest figures, so the date and the buttons
        // beside it stay where they are.
        function test_history_progress_keeps_its_width() {
            Bench.addHistory("local|a.mp4", "A", 11, 7200)
            Bench.addHistory("local|b.mp4", "B", 3725, 7200)
            const screen = makeScreen()
            const first = historyCard(screen, 0)
            const second = historyCard(screen, 1)
            const brief = findChild(first, "historyProgress")
            const longer = findChild(second, "historyProgress")
            verify(brief.text.length !== longer.text.length, brief.text + " | " + longer.text)
            compare(brief.width, longer.width)
            verify(longer.width >= longer.implicitWidth && brief.width >= brief.implicitWidth)
            compare(findChild(first, "historyDate").x, findChild(second, "historyDate").x)
            compare(findChild(first, "historyPlayButton").x, findChild(second, "historyPlayButton").x)
        }

        function test_saved_rows_show_name_without_extension_and_size() {
            Bench.writeSavedFile("a.b.mp4", 1500000)
            const screen = makeScreen()
            const card = savedCard(screen, 0)
            verify(!findChild(screen, "savedEmptyText").visible)
            compare(findChild(card, "savedSize").text, "1.5 MB")
            compare(findChild(card, "savedTitle").text, "a.b")
        }

        function test_play_saved_file_plays_it_and_shows_the_player() {
            Bench.writeSavedFile("clip.mp4", 2000)
            const screen = makeScreen()
            mouseClick(findChild(savedCard(screen, 0), "savedPlayButton"))
            compare(playerSpy.count, 1)
            compare(Bench.nowPlayingKey(), "local|clip.mp4")
            compare(Bench.historyKeys()[0], "local|clip.mp4")
        }

        function test_resume_and_play_both_resume() {
            Bench.addHistory("local|old.mp4", "Old", 5, 100)
            Bench.addHistory("local|new.mp4", "New", 50, 100)
            const screen = makeScreen()
            compare(findChild(historyCard(screen, 0), "historyPlayButton").text, "Resume")
            compare(findChild(historyCard(screen, 1), "historyPlayButton").text, "Play")
            mouseClick(findChild(historyCard(screen, 1), "historyPlayButton"))
            compare(playerSpy.count, 1)
            compare(Bench.nowPlayingKey(), "local|old.mp4")
        }

        function test_remove_takes_the_row_and_keeps_the_order() {
            Bench.addHistory("local|a.mp4", "A", 0, 0)
            Bench.addHistory("local|b.mp4", "B", 0, 0)
            Bench.addHistory("local|c.mp4", "C", 0, 0)
            const screen = makeScreen()
            mouseClick(findChild(historyCard(screen, 1), "historyRemoveButton"))
            compare(Bench.historyKeys(), ["local|c.mp4", "local|a.mp4"])
            compare(findChild(screen, "historyList").count, 2)
        }

        function test_clear_history_asks_first() {
            Bench.addHistory("local|a.mp4", "A", 0, 0)
            const screen = makeScreen()
            const confirmation = findChild(screen, "clearHistoryConfirmation")
            mouseClick(findChild(screen, "clearHistoryButton"))
            tryCompare(confirmation, "opened", true)
            mouseClick(findChild(confirmation.footer, "confirmCancelButton"))
            tryCompare(confirmation, "visible", false)
            compare(Bench.historyKeys(), ["local|a.mp4"])

            mouseClick(findChild(screen, "clearHistoryButton"))
            tryCompare(confirmation, "opened", true)
            compare(findChild(confirmation.footer, "confirmActionButton").text, "Clear History")
            mouseClick(findChild(confirmation.footer, "confirmActionButton"))
            tryCompare(confirmation, "visible", false)
            compare(Bench.historyKeys(), [])
            verify(findChild(screen, "historyEmptyText").visible)
            verify(!findChild(screen, "clearHistoryButton").visible)
        }

        // Each showing rescans the folder: a file written while the screen
        // was away is listed when it comes back.
        function test_each_showing_rescans_the_folder() {
            let screen = makeScreen()
            verify(findChild(screen, "savedEmptyText").visible)
            screen.destroy()
            Bench.writeSavedFile("late.mp4", 10)
            screen = makeScreen()
            savedCard(screen, 0)
            verify(!findChild(screen, "savedEmptyText").visible)
        }

        // The full-window player hides the section's screen without ending
        // it; closing the player shows it again, and that rescans too.
        function test_showing_again_after_the_player_rescans() {
            const stage = createTemporaryObject(stageComponent, root)
            const screen = createTemporaryObject(screenComponent, stage)
            tryVerify(() => findChild(screen, "savedEmptyText") !== null)
            verify(findChild(screen, "savedEmptyText").visible)
            stage.visible = false
            Bench.writeSavedFile("while playing.mp4", 10)
            stage.visible = true
            savedCard(screen, 0)
            verify(!findChild(screen, "savedEmptyText").visible)
        }
    }
}
