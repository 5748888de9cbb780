import QtQuick
import QtTest
import Varmel.Ui

Item {
    id: root

    width: 200
    height: 200

    Component {
        id: iconComponent

        Icon {}
    }

    Component {
        id: imageComponent

        Image {}
    }

    // A symbol on the window's colour, and the same file drawn black by a
    // plain image at the same size on white, for comparison.
    Component {
        id: groundComponent

        Rectangle {
            property alias icon: icon
            property alias reference: reference

            width: 80
            height: 40
            color: Theme.background

            Icon {
                id: icon

                x: 4
                y: 4
                tint: Theme.text
            }

            Rectangle {
                x: 40
                width: 40
                height: 40
                color: "white"
            }

            Image {
                id: reference

                x: 44
                y: 4
                width: icon.size
                height: icon.size
                sourceSize: Qt.size(icon.size, icon.size)
                source: Theme.symbolSource(icon.name)
            }
        }
    }

    TestCase {
        name: "Icon"
        when: windowShown

        function init() {
            failOnWarning(failingWarnings)
        }

        function image(icon) {
            return findChild(icon, "symbolImage")
        }

        // The smallest rectangle of pixels, within `size` from (x, y), that
        // differ from the ground at (x - 2, y - 2).
        function inkBox(grab, x, y, size) {
            const ground = grab.pixel(x - 2, y - 2)
            let left = size, top = size, right = -1, bottom = -1
            for (let j = 0; j < size; ++j) {
                for (let i = 0; i < size; ++i) {
                    if (Qt.colorEqual(grab.pixel(x + i, y + j), ground))
                        continue
                    left = Math.min(left, i)
                    right = Math.max(right, i)
                    top = Math.min(top, j)
                    bottom = Math.max(bottom, j)
                }
            }
            return { left: left, top: top, width: right - left + 1, height: bottom - top + 1 }
        }

        // Every name the views use is a bundled file that loads.
        function test_bundledSymbolsLoad_data() {
            return ["info.circle", "play.fill", "chevron.left", "xmark.octagon.fill", "house", "picture.ratio",
                    "checkmark.seal"].map(name => ({ tag: name, name: name }))
        }

        function test_bundledSymbolsLoad(data) {
            const icon = createTemporaryObject(iconComponent, root, { name: data.name })
            verify(image(icon).source.toString().endsWith("/icons/" + data.name + ".svg"))
            tryCompare(image(icon), "status", Image.Ready)
            const plain = createTemporaryObject(imageComponent, root, { source: image(icon).source })
            tryCompare(plain, "status", Image.Ready)
        }

        function test_emptyNameShowsNothing() {
            const icon = createTemporaryObject(iconComponent, root)
            compare(image(icon).source.toString(), "")
            compare(icon.implicitWidth, Theme.iconSize)
        }

        // A symbol covers its whole size: its ink is exactly where the
        // file's own drawing at that size puts it (a button would shrink
        // it by its padding).
        function test_drawnAtItsSize_data() {
            return [
                { tag: "play 14", name: "play.fill", size: 14 },
                { tag: "seal 14", name: "checkmark.seal", size: 14 },
                { tag: "grid 14", name: "square.grid.2x2", size: 14 },
                { tag: "xmark 28", name: "xmark", size: 28 },
            ]
        }

        function test_drawnAtItsSize(data) {
            const ground = createTemporaryObject(groundComponent, root)
            ground.icon.name = data.name
            ground.icon.size = data.size
            compare(ground.icon.width, data.size)
            compare(ground.icon.height, data.size)
            tryCompare(image(ground.icon), "status", Image.Ready)
            tryCompare(ground.reference, "status", Image.Ready)
            compare(image(ground.icon).paintedWidth, data.size)
            compare(image(ground.icon).paintedHeight, data.size)
            waitForRendering(ground)
            const grab = grabImage(ground)
            const drawn = inkBox(grab, 4, 4, data.size)
            const wanted = inkBox(grab, 44, 4, data.size)
            verify(wanted.width > data.size / 2, "the reference drew " + JSON.stringify(wanted))
            fuzzyCompare(drawn.width, wanted.width, 1)
            fuzzyCompare(drawn.height, wanted.height, 1)
            fuzzyCompare(drawn.left, wanted.left, 1)
            fuzzyCompare(drawn.top, wanted.top, 1)
            // Tinted: the ink is the tint, not the file's black.
            const centre = grab.pixel(4 + drawn.left + Math.floor(drawn.width / 2),
                                      4 + drawn.top + Math.floor(drawn.height / 2))
            verify(!Qt.colorEqual(centre, "black"))
        }

        // A symbol is a picture to screen readers: a named graphic when it
        // says something, else left out; never a button.
        function test_accessibleAsAPicture() {
            const plain = createTemporaryObject(iconComponent, root, { name: "film" })
            compare(plain.Accessible.role, Accessible.Graphic)
            verify(plain.Accessible.ignored)
            const named = createTemporaryObject(iconComponent, root, { name: "checkmark.seal", description: "Licensed" })
            compare(named.Accessible.role, Accessible.Graphic)
            compare(named.Accessible.name, "Licensed")
            verify(!named.Accessible.ignored)
            // Nothing to press or focus.
            verify(named.clicked === undefined)
            verify(!named.activeFocusOnTab)
        }
    }
}
