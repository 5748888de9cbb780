import QtQuick
import QtTest

// Must fail: a binding error while the test file loads, outside any test
// function, where failOnWarning does not reach.
TestCase {
    name: "WarningOutside"
    when: windowShown
    property int broken: noSuchObject.width

    function test_nothing() {
        verify(true)
    }
}
