import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Varmel.Ui

// The shared icon button tints its icon itself, which no palette reaches: a
// disabled one is dimmed as a whole. (Stock controls draw disabled from the
// window's palette: tst_MainWindow.)
Item {
    id: root

    width: 200
    height: 200

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    Component {
        id: iconComponent

        IconButton {
            iconName: "gearshape"
            tint: Theme.text
            accessibleName: "Settings"
        }
    }

    TestCase {
        name: "DisabledControls"
        when: windowShown

        function init() {
            failOnWarning(failingWarnings)
        }

        // Pixels brighter than dimmed ink ever is.
        function brightCount(grab) {
            let count = 0
            for (let y = 0; y < grab.height; ++y)
                for (let x = 0; x < grab.width; ++x) {
                    const p = grab.pixel(x, y)
                    if (p.r > 0.7 && p.g > 0.7 && p.b > 0.7)
                        ++count
                }
            return count
        }

        function test_disabledIconButtonIsDimmed() {
            const on = createTemporaryObject(iconComponent, root, { x: 10, y: 10 })
            const off = createTemporaryObject(iconComponent, root, { x: 10, y: 100, enabled: false })
            verify(on && off)
            waitForRendering(root)
            const onImage = grabImage(on)
            const offImage = grabImage(off)
            verify(!offImage.equals(onImage), "a disabled icon button looks like an enabled one")
            const onBright = brightCount(onImage)
            verify(onBright > 20, "the enabled one shows bright ink: " + onBright)
            compare(brightCount(offImage), 0)
        }
    }
}
