import QtQuick
import QtTest

// Must fail: a binding error raised inside a test function.
TestCase {
    name: "WarningInTest"
    when: windowShown

    Component {
        id: broken
        Item { property int width2: noSuchObject.width }
    }

    function init() {
        failOnWarning(failingWarnings)
    }

    function test_bindingError() {
        createTemporaryObject(broken, this)
    }
}
