import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Varmel.Ui
import Varmel.Playback
import Varmel.Shell
import Varmel.Screens
import ManageTest

// The Downloads screen on the application's own download manager, fed by a
// file server on 127.0.0.1, and its engine with sessions that reach nothing
// beyond 127.0.0.1.
Item {
    id: root

    width: Theme.minimumWindowWidth - Theme.sidebarWidth
    height: Theme.minimumWindowHeight

    Component {
        id: screenComponent

        DownloadsScreen {
            anchors.fill: parent
            downloads: Downloads
            cache: Cache
            engine: Engine
            playback: Playback
        }
    }

    // The screen inside the detail area, which the player covers.
    Component {
        id: coveredComponent

        Item {
            property alias screen: screen

            width: root.width
            height: root.height

            DownloadsScreen {
                id: screen

                anchors.fill: parent
                downloads: Downloads
                cache: Cache
                engine: Engine
                playback: Playback
            }
        }
    }

    SignalSpy {
        id: playerSpy

        signalName: "playerRequested"
    }

    TestCase {
        name: "DownloadsScreen"
        when: windowShown

        readonly property int transferTimeout: 15000

        function init() {
            failOnWarning(failingWarnings)
            Bench.reset()
        }

        function makeScreen() {
            const screen = createTemporaryObject(screenComponent, root)
            verify(screen)
            playerSpy.clear()
            playerSpy.target = screen
            return screen
        }

        function card(screen, repeaterName, row) {
            const repeater = findChild(screen, repeaterName)
            tryVerify(() => repeater.count > row, 5000, repeaterName + " row " + row)
            return repeater.itemAt(row)
        }

        // Which of the title row's controls the card shows.
        function controls(card) {
            return ["pauseButton", "resumeButton", "playButton", "cancelButton"]
                .filter(name => findChild(card, name).visible)
        }

        function test_empty() {
            const screen = makeScreen()
            verify(findChild(screen, "noDownloadsText").visible)
            compare(findChild(screen, "noDownloadsText").text, "No active downloads.")
            verify(!findChild(screen, "sessionsHeading").visible)
            verify(findChild(screen, "downloadsNote").visible)
            verify(/^Free space: .+ · Cache: .+$/.test(findChild(screen, "storageLine").text),
                   findChild(screen, "storageLine").text)
        }

        // A transfer paused mid-way and resumed ends with the served bytes,
        // asked for from where it stopped; Play then plays the saved file.
        function test_pause_resume_then_play() {
            Bench.serveFile("/film.mp4", 300000, 100000)
            compare(Bench.startDownload("Film", "/film.mp4", 300000), "")
            const screen = makeScreen()
            const task = card(screen, "downloadCards", 0)
            verify(!findChild(screen, "noDownloadsText").visible)
            compare(findChild(task, "downloadName").text, "film.mp4")
            tryCompare(findChild(task, "downloadStatus"), "text", "100 KB of 300 KB", transferTimeout)
            compare(controls(task), ["pauseButton", "cancelButton"])
            compare(findChild(task, "cancelButton").tip, "Cancel / remove")
            verify(findChild(task, "downloadProgress").visible)
            fuzzyCompare(findChild(task, "downloadProgress").value, 1 / 3, 0.001)

            mouseClick(findChild(task, "pauseButton"))
            tryCompare(findChild(task, "downloadStatus"), "text", "100 KB of 300 KB · paused")
            compare(controls(task), ["resumeButton", "cancelButton"])

            Bench.serveFile("/film.mp4", 300000)
            mouseClick(findChild(task, "resumeButton"))
            tryVerify(() => findChild(task, "downloadStatus").text.startsWith("Saved to "), transferTimeout)
            compare(findChild(task, "downloadStatus").text, "Saved to " + Bench.downloadsFolder())
            compare(controls(task), ["playButton", "cancelButton"])
            verify(!findChild(task, "downloadProgress").visible)
            compare(Bench.lastRangeHeader("/film.mp4"), "bytes=100000-")
            verify(Bench.savedBytesMatch("film.mp4", 300000))

            tryVerify(() => Bench.savedCount() === 1)
            mouseClick(findChild(task, "playButton"))
            compare(playerSpy.count, 1)
            compare(Bench.nowPlayingKey(), "local|film.mp4")
        }

        function test_failed_download_shows_its_message_in_red() {
            Bench.serveStatus("/gone.mp4", 404)
            Bench.startDownload("Gone", "/gone.mp4", 1000)
            const screen = makeScreen()
            const task = card(screen, "downloadCards", 0)
            tryVerify(() => findChild(task, "downloadStatus").text.startsWith("Failed: "), transferTimeout)
            compare(findChild(task, "downloadStatus").color, Theme.failure)
            compare(controls(task), ["cancelButton"])
        }

        function test_download_without_a_size() {
            Bench.serveUnsized("/nosize.mp4", 5000, 2000)
            Bench.startDownload("No size", "/nosize.mp4", 0)
            const screen = makeScreen()
            const task = card(screen, "downloadCards", 0)
            tryCompare(findChild(task, "downloadStatus"), "text", "2 KB of \u2014", transferTimeout)
            compare(findChild(task, "downloadProgress").value, 0)
        }

        function test_clear_finished_keeps_running_ones_and_cancel_removes() {
            Bench.serveFile("/done.mp4", 1000)
            Bench.startDownload("Done", "/done.mp4", 1000)
            tryVerify(() => Bench.firstTaskState() === "finished", transferTimeout)
            Bench.serveFile("/slow.mp4", 50000, 1000)
            Bench.startDownload("Slow", "/slow.mp4", 50000)
            const screen = makeScreen()
            const repeater = findChild(screen, "downloadCards")
            tryCompare(repeater, "count", 2)
            mouseClick(findChild(screen, "clearFinishedButton"))
            tryCompare(repeater, "count", 1)
            compare(findChild(repeater.itemAt(0), "downloadName").text, "slow.mp4")
            mouseClick(findChild(repeater.itemAt(0), "cancelButton"))
            tryCompare(repeater, "count", 0)
            verify(findChild(screen, "noDownloadsText").visible)
        }

        function test_sessions_streaming_and_seeding() {
            Bench.startSession("Seeded Film", false)
            Bench.startSession("Streamed Film", true)
            const screen = makeScreen()
            verify(findChild(screen, "sessionsHeading").visible)
            compare(findChild(screen, "sessionsHeading").text, "Torrent streams & seeding")
            // Sorted by title.
            const seeding = card(screen, "sessionCards", 0)
            const streaming = card(screen, "sessionCards", 1)
            compare(findChild(seeding, "sessionTitle").text, "Seeded Film")
            compare(findChild(streaming, "sessionTitle").text, "Streamed Film")
            verify(/^Seeding · 0 peers · ↓ .+\/s · ↑ .+\/s · uploaded .+$/.test(findChild(seeding, "sessionFigures").text),
                   findChild(seeding, "sessionFigures").text)
            verify(findChild(streaming, "sessionFigures").text.startsWith("Streaming · "))
            // Figures that change keep the width of their widest digits.
            const figures = findChild(seeding, "sessionFigures")
            compare(figures.widestText, PlayerFormat.widestFigures(figures.text))
            verify(figures.width >= figures.implicitWidth)
            // The seeding card keeps its bar's place, unseen.
            const hiddenBar = findChild(seeding, "sessionProgress")
            compare(hiddenBar.opacity, 0)
            verify(hiddenBar.visible && hiddenBar.height > 0)
            compare(findChild(streaming, "sessionProgress").opacity, 1)
        }

        // A card that goes while the player covers the screen, then a
        // narrower window: the screen's layouts once still held the freed
        // card and read it on that resize.
        function test_a_card_gone_while_covered_survives_a_resize() {
            Bench.startSession("First Film", false)
            Bench.startSession("Second Film", false)
            const holder = createTemporaryObject(coveredComponent, root)
            const screen = holder.screen
            const first = card(screen, "sessionCards", 0)
            card(screen, "sessionCards", 1)
            waitForRendering(screen)
            holder.visible = false
            first.stopClicked()
            tryCompare(findChild(screen, "sessionCards"), "count", 1)
            wait(0)
            for (const width of [500, 400, root.width]) {
                holder.width = width
                waitForRendering(root)
            }
            holder.visible = true
            const left = card(screen, "sessionCards", 0)
            compare(findChild(left, "sessionTitle").text, "Second Film")
            tryVerify(() => left.width > 0 && left.width <= holder.width)
        }

        function test_stop_ends_the_session() {
            Bench.startSession("Only One", false)
            const screen = makeScreen()
            const session = card(screen, "sessionCards", 0)
            mouseClick(findChild(session, "stopButton"))
            tryCompare(findChild(screen, "sessionCards"), "count", 0)
            compare(Bench.sessionCount(), 0)
            verify(!findChild(screen, "sessionsHeading").visible)
        }
    }
}
