import QtQuick
import QtTest
import Varmel.Ui
import Varmel.Playback
import Varmel.Test

TestCase {
    id: test

    name: "StreamOverlay"
    when: windowShown
    width: 980
    height: 640

    Component {
        id: overlayComponent

        StreamOverlay {
            width: test.width
            height: test.height
            stream: null
            choices: null
        }
    }

    SignalSpy {
        id: pickSpy
        signalName: "pick"
    }
    SignalSpy {
        id: cancelSpy
        signalName: "cancel"
    }
    SignalSpy {
        id: retrySpy
        signalName: "retry"
    }

    function init() {
        failOnWarning(failingWarnings)
        pickSpy.clear()
        cancelSpy.clear()
        retrySpy.clear()
    }

    function overlayWith(fields, rows) {
        const overlay = createTemporaryObject(overlayComponent, test.parent, {
            stream: Fixture.streamState(fields),
            choices: rows ? Fixture.choices(rows) : null
        })
        pickSpy.target = overlay
        cancelSpy.target = overlay
        retrySpy.target = overlay
        return overlay
    }

    function shown(overlay, name) {
        const item = findChild(overlay, name)
        return item !== null && item.visible
    }

    function test_freshStreamConnects() {
        const overlay = overlayWith({ stage: 0 })
        compare(findChild(overlay, "stageText").text, "Connecting to peers\u2026")
        compare(findChild(overlay, "stageDots").lit, 1)
        compare(findChild(overlay, "swarmLine").text, "0 peers \u00b7 \u2193 0 KB/s \u00b7 \u2191 0 KB/s")
        verify(!shown(overlay, "activityBadge"))
    }

    function test_stageTexts_data() {
        return [
            { tag: "metadata", stage: 1, progress: 0, text: "Fetching metadata\u2026", dots: 2 },
            { tag: "selecting", stage: 2, progress: 0, text: "Selecting file\u2026", dots: 3 },
            { tag: "buffering half", stage: 3, progress: 0.5, text: "Buffering 50%", dots: 4 },
            { tag: "buffering almost", stage: 3, progress: 0.999, text: "Buffering 99%", dots: 4 },
        ]
    }

    function test_stageTexts(data) {
        const overlay = overlayWith({ stage: data.stage, progress: data.progress })
        compare(findChild(overlay, "stageText").text, data.text)
        compare(findChild(overlay, "stageDots").lit, data.dots)
    }

    function test_onePeerIsSingularInTheCardAndPluralInTheBadge() {
        let overlay = overlayWith({ stage: 3, peers: 1, down: 1500000, up: 34000 })
        compare(findChild(overlay, "swarmLine").text, "1 peer \u00b7 \u2193 1.5 MB/s \u00b7 \u2191 34 KB/s")
        overlay = overlayWith({ stage: 4, peers: 1, down: 1500000, up: 34000, uploaded: 2000000 })
        verify(!findChild(overlay, "streamCard").visible)
        verify(shown(overlay, "activityBadge"))
        compare(findChild(overlay, "activityLine").text,
                "1 peers \u00b7 \u2193 1.5 MB/s \u00b7 \u2191 34 KB/s \u00b7 uploaded 2 MB")
        verify(!shown(overlay, "noticeLine"))
    }

    function test_changingFiguresKeepTheCardAndTheBadgeStill() {
        const overlay = overlayWith({ stage: 3, progress: 0.07, peers: 3, down: 120000, up: 9000 })
        const card = findChild(overlay, "streamCard")
        const swarm = findChild(overlay, "swarmLine")
        waitForRendering(overlay)
        const cardWidth = card.width
        const swarmWidth = swarm.width
        overlay.stream = Fixture.streamState({ stage: 3, progress: 0.64, peers: 17, down: 450000, up: 0 })
        waitForRendering(overlay)
        compare(swarm.text, "17 peers \u00b7 \u2193 450 KB/s \u00b7 \u2191 0 KB/s")
        compare(findChild(overlay, "stageText").text, "Buffering 64%")
        compare(swarm.width, swarmWidth)
        compare(card.width, cardWidth)

        const playing = overlayWith({ stage: 4, peers: 3, down: 120000, up: 9000, uploaded: 2000000 })
        const badge = findChild(playing, "activityBadge")
        const line = findChild(playing, "activityLine")
        waitForRendering(playing)
        const badgeX = badge.x
        const badgeWidth = badge.width
        playing.stream = Fixture.streamState({ stage: 4, peers: 11, down: 980000, up: 1000, uploaded: 7000000 })
        waitForRendering(playing)
        compare(line.text, "11 peers \u00b7 \u2193 980 KB/s \u00b7 \u2191 1 KB/s \u00b7 uploaded 7 MB")
        compare(badge.width, badgeWidth)
        compare(badge.x, badgeX)
        // The line is right-aligned in the badge, as wide as its widest figures.
        verify(line.width >= line.implicitWidth)
    }

    function test_noticeAddsAnOrangeLine() {
        const overlay = overlayWith({ stage: 4, peers: 3, notice: "Waiting for data from peers" })
        const notice = findChild(overlay, "noticeLine")
        verify(notice.visible)
        compare(notice.text, "Waiting for data from peers")
        compare(notice.color, Theme.notice)
    }

    function test_chooserPicksTheRowsId() {
        const overlay = overlayWith({ stage: 2, choices: 2 },
                                    [{ id: 7, name: "Episode 1.mkv", size: 700000000 },
                                     { id: 3, name: "Episode 2.mkv", size: -1 }])
        verify(!findChild(overlay, "stageText"))
        const list = findChild(overlay, "choiceList")
        verify(list)
        tryCompare(list, "count", 2)
        tryVerify(() => list.itemAtIndex(1) !== null)
        const second = list.itemAtIndex(1)
        mouseClick(second)
        compare(pickSpy.count, 1)
        compare(pickSpy.signalArguments[0][0], 3)
        mouseClick(findChild(overlay, "cancelButton"))
        compare(cancelSpy.count, 1)
    }

    function test_failureWinsOverChoices() {
        const overlay = overlayWith({ stage: 2, choices: 2, failure: "stalled" })
        compare(findChild(overlay, "failureText").text,
                "The stream stalled and no peers are connected. The swarm may be dead.")
        verify(!findChild(overlay, "choiceList"))
        verify(!shown(overlay, "activityBadge"))
    }

    function test_retryOnlyWhereItMayHelp_data() {
        return [
            { tag: "other", failure: "other", retry: true },
            { tag: "disk", failure: "disk", retry: false },
            { tag: "noMetadata", failure: "noMetadata", retry: true },
            { tag: "noVideo", failure: "noVideo", retry: false },
            { tag: "stalled", failure: "stalled", retry: true },
            { tag: "unsupported", failure: "unsupported", retry: true },
        ]
    }

    function test_retryOnlyWhereItMayHelp(data) {
        const overlay = overlayWith({ stage: 4, failure: data.failure, failureText: "Not enough disk space." })
        verify(findChild(overlay, "streamCard").visible)
        compare(findChild(overlay, "retryButton").visible, data.retry)
        verify(findChild(overlay, "closeButton").visible)
        if (data.retry) {
            mouseClick(findChild(overlay, "retryButton"))
            compare(retrySpy.count, 1)
        }
        mouseClick(findChild(overlay, "closeButton"))
        compare(cancelSpy.count, 1)
    }

    function test_playingCardLetsClicksThrough() {
        const overlay = overlayWith({ stage: 4 })
        verify(!findChild(overlay, "streamCard").visible)
    }
}
