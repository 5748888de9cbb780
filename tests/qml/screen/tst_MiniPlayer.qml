import QtQuick
import QtTest
import Varmel.Ui
import Varmel.Playback
import Varmel.Shell
import Varmel.Test

TestCase {
    id: test

    name: "MiniPlayer"
    when: windowShown
    width: 980
    height: 640

    readonly property PlaybackCoordinator coordinator: ScreenFixture.coordinator

    Component {
        id: miniComponent

        MiniPlayer {
            width: test.width
            coordinator: test.coordinator
        }
    }

    SignalSpy {
        id: expanded
        signalName: "expanded"
    }

    function init() {
        failOnWarning(failingWarnings)
        ScreenFixture.reset()
        expanded.clear()
    }

    function makeMini() {
        const mini = createTemporaryObject(miniComponent, test.parent)
        expanded.target = mini
        return mini
    }

    function test_titleTimesAndButtons() {
        verify(ScreenFixture.playLocal(60, "Small Film") !== "")
        const player = test.coordinator.player
        const mini = makeMini()
        compare(findChild(mini, "miniTitle").text, "Small Film")
        player.seek(4)
        mouseClick(findChild(mini, "miniBack10"))
        compare(player.currentTime, 0)
        mouseClick(findChild(mini, "miniPlayPause"))
        tryCompare(player, "isPlaying", false)
        compare(findChild(mini, "miniPlayPause").iconName, "play.fill")
        player.seek(65)
        tryCompare(findChild(mini, "miniStatus"), "text", "1:00 / 1:00")
        mouseClick(findChild(mini, "miniExpand"))
        compare(expanded.count, 1)
    }

    function test_theDurationKeepsItsPlaceWhileThePositionCounts() {
        verify(ScreenFixture.playLocal(60, "Counting") !== "")
        const player = test.coordinator.player
        const mini = makeMini()
        mouseClick(findChild(mini, "miniPlayPause"))
        tryCompare(player, "isPlaying", false)
        const time = findChild(mini, "miniTime")
        const duration = findChild(mini, "miniDuration")
        tryCompare(duration, "text", "1:00")
        verify(time.visible)
        verify(!findChild(mini, "miniNote").visible)
        waitForRendering(mini)
        const durationX = duration.x
        for (const seconds of [4, 11, 33, 58]) {
            player.seek(seconds)
            compare(time.text, PlayerFormat.time(seconds))
            waitForRendering(mini)
            compare(duration.x, durationX)
        }
        compare(findChild(mini, "miniStatus").text, "0:58 / 1:00")
    }

    function test_closeStoresThePositionAndStops() {
        const key = ScreenFixture.playLocal(60, "Closing")
        verify(key !== "")
        const player = test.coordinator.player
        const mini = makeMini()
        player.toggle()
        tryCompare(player, "isPlaying", false)
        player.seek(25)
        tryVerify(() => Math.abs(player.currentTime - 25) < 0.5)
        mouseClick(findChild(mini, "miniClose"))
        compare(test.coordinator.nowPlaying, null)
        verify(!player.hasItem)
        verify(Math.abs(ScreenFixture.storedPosition(key) - 25) < 1, ScreenFixture.storedPosition(key))
    }
}
