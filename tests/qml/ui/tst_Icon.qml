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

    TestCase {
        name: "Icon"
        when: windowShown

        function init() {
            failOnWarning(/.?/)
        }

        // Every name the views use is a bundled file that loads.
        function test_bundledSymbolsLoad_data() {
            return ["info.circle", "play.fill", "chevron.left", "xmark.octagon.fill", "house"].map(
                name => ({ tag: name, name: name }))
        }

        function test_bundledSymbolsLoad(data) {
            const icon = createTemporaryObject(iconComponent, root, { name: data.name })
            verify(icon.icon.source.toString().endsWith("/icons/" + data.name + ".svg"))
            const image = createTemporaryObject(imageComponent, root, { source: icon.icon.source })
            tryCompare(image, "status", Image.Ready)
        }

        function test_emptyNameShowsNothing() {
            const icon = createTemporaryObject(iconComponent, root)
            compare(icon.icon.source.toString(), "")
            compare(icon.implicitWidth, Theme.iconSize)
            verify(!icon.enabled)
        }
    }
}
