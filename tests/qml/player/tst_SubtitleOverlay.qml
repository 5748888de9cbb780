import QtQuick
import QtTest
import Varmel.Ui
import Varmel.Playback
import Varmel.Test

// A cue of any length, without a space to wrap at, is laid out as a few lines
// above the control bar: the label holds it cut and draws no more than its
// line cap.
TestCase {
    id: test

    name: "SubtitleOverlay"
    when: windowShown
    width: 980
    height: 640

    // Any picture the backdrop darkens.
    readonly property color videoColour: "steelblue"

    Component {
        id: overlayComponent

        Rectangle {
            property alias overlay: overlay

            width: test.width
            height: test.height
            color: test.videoColour

            SubtitleOverlay {
                id: overlay

                anchors.fill: parent
                subtitles: Fixture.subtitles
            }
        }
    }

    SignalSpy {
        id: loaded

        target: Fixture.subtitles
        signalName: "loadFinished"
    }

    FontMetrics {
        id: metrics
    }

    function init() {
        failOnWarning(failingWarnings)
        Fixture.offerSubtitles([])
        loaded.clear()
    }

    function test_cue_is_cut_and_capped_data() {
        return [
            {tag: "SubRip, a megabyte", file: "long.srt", length: 1024 * 1024, cut: true},
            {tag: "ASS, a megabyte", file: "long.ass", length: 1024 * 1024, cut: true},
            {tag: "a short cue", file: "short.srt", length: 5, cut: false},
        ]
    }

    function test_cue_is_cut_and_capped(data) {
        const frame = createTemporaryObject(overlayComponent, test.parent)
        verify(frame)
        Fixture.subtitles.addLocal(Fixture.writeUnbrokenCue(data.file, data.length))
        loaded.wait(20000)
        compare(Fixture.subtitles.error, "")
        Fixture.showSubtitlesAt(1)
        const label = findChild(frame.overlay, "subtitleText")
        verify(label.visible)

        // What makes it quick: a bounded text and a bounded number of lines.
        compare(label.text.length, data.cut ? Fixture.maxCueChars + 1 : data.length)
        compare(label.text.endsWith("\u2026"), data.cut)
        verify(label.lineCount <= Theme.subtitleMaxLines, "lines: " + label.lineCount)
        compare(label.truncated, data.cut)
        metrics.font = label.font
        verify(label.height <= Theme.subtitleMaxLines * Math.ceil(metrics.lineSpacing)
               + label.topPadding + label.bottomPadding + 1, "height: " + label.height)

        // Drawn inside the window, and nothing of it above its box.
        const box = label.mapToItem(frame, 0, 0, label.width, label.height)
        verify(box.x >= 0 && box.y >= 0 && box.x + box.width <= frame.width && box.y + box.height <= frame.height,
               JSON.stringify(box))
        const image = grabImage(frame)
        const middle = Math.round(box.x + box.width / 2)
        for (let y = 0; y < Math.floor(box.y); y += 4)
            verify(Qt.colorEqual(image.pixel(middle, y), test.videoColour), "drawn at y " + y)
        verify(!Qt.colorEqual(image.pixel(middle, Math.round(box.y + box.height / 2)), test.videoColour), "subtitle drawn")
    }
}
