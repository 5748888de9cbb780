import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Varmel.Ui

// A confirmation made before its window has its size (the screen holding it
// made first) follows the window's width once it has it, and then asks at
// that width with its texts whole. Its width changing binds nothing in a
// loop: the run fails on the warning.
Item {
    id: root

    width: 1920
    height: 1080

    // What the alert spans, as the window's overlay does: narrower than an
    // alert until the test gives it the window's width.
    Item {
        id: stage

        height: root.height
    }

    Component {
        id: alertComponent

        ConfirmationAlert {
            parent: stage
            title: "Clear Watch History?"
            message: "Every entry of the watch history is removed, with its resume position."
            actionText: "Clear Watch History"
        }
    }

    SignalSpy {
        id: rejectedSpy

        signalName: "rejected"
    }

    TestCase {
        name: "ConfirmationAlert"
        when: windowShown

        function init() {
            failOnWarning(failingWarnings)
            stage.width = 0
        }

        // Layouts size their items when the window polishes them.
        function waitForLayout(item) {
            tryVerify(() => {
                for (let p = item; p; p = p.parent) {
                    if (isPolishScheduled(p))
                        return false
                }
                return true
            }, 5000, "laid out")
        }

        function test_follows_the_window_width_data() {
            return [{tag: "980x640", width: Theme.minimumWindowWidth},
                    {tag: "1920x1080", width: 1920}]
        }

        function test_follows_the_window_width(data) {
            const alert = createTemporaryObject(alertComponent, root)
            verify(alert)
            verify(alert.width < Theme.alertWidth, "made at " + alert.width)
            stage.width = data.width
            compare(alert.width, Theme.alertWidth)

            alert.open()
            tryCompare(alert, "opened", true)
            for (const label of [findChild(alert.header, "confirmTitle"), findChild(alert.contentItem, "confirmMessage")]) {
                waitForLayout(label)
                verify(label.lineCount >= 1 && !label.truncated, label.text + ": " + label.lineCount)
                verify(label.width <= alert.width, label.text + ": " + label.width)
            }
            rejectedSpy.target = alert
            rejectedSpy.clear()
            mouseClick(findChild(alert.footer, "confirmCancelButton"))
            tryCompare(alert, "visible", false)
            compare(rejectedSpy.count, 1)
        }
    }
}
