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

    // The player screen's area at 980x640 with a film drawn where the
    // surface shows it, bars of black around it, and the overlay above.
    Component {
        id: filmComponent

        Rectangle {
            property alias film: film
            property alias overlay: overlay

            width: 790
            height: 600
            color: "black"

            Rectangle {
                id: film

                color: "#3cb4ff"
            }
            StreamOverlay {
                id: overlay

                anchors.fill: parent
                stream: null
                choices: null
                picture: Qt.rect(film.x, film.y, film.width, film.height)
            }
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

    // The badge's backdrop lies wholly on the film or wholly on the black
    // bar beside it, never across the film's edge: a wide film leaves it on
    // the bar above, a film whose edge would cut it takes it. A film too
    // narrow to hold it leaves it in its corner.
    function test_badgeBackdropKeepsToOneSideOfTheFilmsEdge_data() {
        return [
            { tag: "16:9 at 980x640", film: Qt.rect(0, 77.8, 790, 444.4), place: "film" },
            { tag: "2.39:1 at 980x640", film: Qt.rect(0, 134.7, 790, 330.5), place: "bar" },
            { tag: "filling the area", film: Qt.rect(0, 0, 790, 600), place: "film" },
            { tag: "a 5:4 film pillarboxed", film: Qt.rect(20, 0, 750, 600), place: "film" },
            { tag: "a tall film narrower than the badge", film: Qt.rect(227.5, 0, 337.5, 600), place: "corner" },
        ]
    }

    function test_badgeBackdropKeepsToOneSideOfTheFilmsEdge(data) {
        const frame = createTemporaryObject(filmComponent, test.parent)
        frame.film.x = data.film.x
        frame.film.y = data.film.y
        frame.film.width = data.film.width
        frame.film.height = data.film.height
        frame.overlay.stream = Fixture.streamState({ stage: 4, peers: 1, down: 843000, up: 0, uploaded: 0 })
        const badge = findChild(frame.overlay, "activityBadge")
        const line = findChild(frame.overlay, "activityLine")
        // Once its line has been laid out in it.
        tryVerify(() => badge.visible && line.width > 0 && badge.width >= line.width + 2 * Theme.badgePadding)
        const at = badge.mapToItem(frame, 0, 0)
        const box = Qt.rect(at.x, at.y, badge.width, badge.height)
        verify(box.x >= 0 && box.x + box.width <= frame.width && box.y >= 0, "the badge leaves the area")
        if (data.place === "corner") {
            verify(data.film.width < box.width, "the film holds the badge")
            compare(Qt.point(box.x + box.width, box.y), Qt.point(frame.width - Theme.badgeRight, Theme.badgeTop))
            return
        }
        const film = data.film
        const inside = box.x >= film.x && box.y >= film.y && box.x + box.width <= film.x + film.width
            && box.y + box.height <= film.y + film.height
        const apart = box.x >= film.x + film.width || box.x + box.width <= film.x
            || box.y >= film.y + film.height || box.y + box.height <= film.y
        verify(inside || apart, "the badge at " + JSON.stringify(box) + " straddles the film's edge")
        compare(inside, data.place === "film")

        // Drawn: the backdrop's edge columns, clear of its rounded corners
        // and its text, show the film darkened, or black, all the way down.
        const image = grabImage(frame)
        const bottom = Math.floor(box.y + box.height - Theme.badgeRadius)
        let onFilm = 0, onBar = 0
        for (const x of [Math.ceil(box.x) + 1, Math.floor(box.x + box.width) - 2]) {
            for (let y = Math.ceil(box.y + Theme.badgeRadius); y < bottom; ++y) {
                const p = image.pixel(x, y)
                if (Math.max(p.r, p.g, p.b) > 0.15)
                    ++onFilm
                else
                    ++onBar
            }
        }
        verify(onFilm === 0 || onBar === 0, "the backdrop lies on the film at " + onFilm + " and on the bar at "
               + onBar + " of its edge's pixels")
        compare(onFilm > 0, data.place === "film")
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
