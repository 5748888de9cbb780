import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Varmel.Ui

// The window paints its stock dark role in the background colour; the
// shared spinner must still be seen on it.
Item {
    id: root

    width: 200
    height: 200

    Component {
        id: groundComponent

        Pane {
            property alias spinner: spinner

            width: 80
            height: 80
            padding: 0
            palette.window: Theme.background
            palette.dark: Theme.background
            background: Rectangle {
                color: Theme.background
            }

            Spinner {
                id: spinner

                x: 8
                y: 8
            }
        }
    }

    TestCase {
        name: "Spinner"
        when: windowShown

        function init() {
            failOnWarning(failingWarnings)
        }

        // Pixels of a rectangle that differ from the ground.
        function inkCount(grab, x, y, width, height) {
            const ground = grab.pixel(0, 0)
            let count = 0
            for (let j = y; j < y + height; ++j)
                for (let i = x; i < x + width; ++i)
                    if (!Qt.colorEqual(grab.pixel(i, j), ground))
                        ++count
            return count
        }

        function test_seenOnTheBackground_data() {
            return [
                { tag: "regular", size: Theme.regularSpinnerSize },
                { tag: "inline", size: Theme.inlineSpinnerSize },
                { tag: "small", size: Theme.smallIconSize },
            ]
        }

        function test_seenOnTheBackground(data) {
            const ground = createTemporaryObject(groundComponent, root)
            ground.spinner.size = data.size
            compare(ground.spinner.width, data.size)
            compare(ground.spinner.height, data.size)
            waitForRendering(ground)
            // The dots fade in as it starts running.
            tryVerify(() => inkCount(grabImage(ground), 8, 8, data.size, data.size) > data.size, 5000)
            // Nothing outside its size.
            const grab = grabImage(ground)
            compare(inkCount(grab, 8 + data.size, 0, 80 - 8 - data.size, 80), 0)
            compare(inkCount(grab, 0, 8 + data.size, 80, 80 - 8 - data.size), 0)
        }

        function test_stoppedShowsNothing() {
            const ground = createTemporaryObject(groundComponent, root)
            ground.spinner.running = false
            waitForRendering(ground)
            tryVerify(() => inkCount(grabImage(ground), 0, 0, 80, 80) === 0, 5000)
        }
    }
}
