import QtQuick
import QtTest
import Varmel.Ui

TestCase {
    name: "Theme"
    when: windowShown

    function init() {
        failOnWarning(failingWarnings)
    }

    function test_windowColours_data() {
        return [
            { tag: "background", colour: Theme.background, r: 0.07, g: 0.07, b: 0.09 },
            { tag: "panel", colour: Theme.panel, r: 0.11, g: 0.11, b: 0.14 },
            { tag: "accent", colour: Theme.accent, r: 0.95, g: 0.35, b: 0.40 },
        ]
    }

    function test_windowColours(data) {
        fuzzyCompare(data.colour.r, data.r, 0.002)
        fuzzyCompare(data.colour.g, data.g, 0.002)
        fuzzyCompare(data.colour.b, data.b, 0.002)
        compare(data.colour.a, 1)
    }

    function test_insetAndTextSizes() {
        compare(Theme.inset, 24)
        verify(Theme.bodySize > Theme.captionSize)
        verify(Theme.titleSize > Theme.bodySize)
    }
}
