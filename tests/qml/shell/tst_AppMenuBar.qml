import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Varmel.Shell

TestCase {
    id: testCase

    name: "AppMenuBar"
    when: windowShown
    width: 980
    height: 640

    Component {
        id: menuComponent

        Item {
            property alias bar: bar
            property alias field: field

            width: testCase.width
            height: testCase.height

            AppMenuBar {
                id: bar

                window: testCase.Window.window
                width: parent.width
            }

            TextField {
                id: field

                y: bar.height
                width: 300
                text: "hello world"
            }
        }
    }

    SignalSpy {
        id: spy

        signalName: "triggered"
    }

    property var menu: null

    function init() {
        failOnWarning(failingWarnings)
        menu = createTemporaryObject(menuComponent, testCase)
        verify(menu)
        testCase.forceActiveFocus()
        spy.clear()
    }

    function test_playbackItemsInOrder() {
        const playback = menu.bar.menuAt(1)
        compare(playback.title, "Playback")
        const texts = []
        for (let i = 0; i < playback.count; ++i) {
            const item = playback.itemAt(i)
            texts.push(item.text === undefined ? "-" : item.text)
        }
        compare(texts, ["Play / Pause", "Skip Back 10s", "Skip Forward 10s", "Volume Up", "Volume Down",
                        "Mute", "Full Screen", "-", "Stop"])
    }

    function test_shortcuts_data() {
        return [
            { tag: "play", action: "playPauseAction", key: Qt.Key_P, modifiers: Qt.ControlModifier },
            { tag: "back", action: "skipBackAction", key: Qt.Key_Left, modifiers: Qt.ControlModifier },
            { tag: "forward", action: "skipForwardAction", key: Qt.Key_Right, modifiers: Qt.ControlModifier },
            { tag: "up", action: "volumeUpAction", key: Qt.Key_Up, modifiers: Qt.ControlModifier },
            { tag: "down", action: "volumeDownAction", key: Qt.Key_Down, modifiers: Qt.ControlModifier },
            { tag: "mute", action: "muteAction", key: Qt.Key_M, modifiers: Qt.ControlModifier | Qt.ShiftModifier },
            { tag: "stop", action: "stopAction", key: Qt.Key_Period, modifiers: Qt.ControlModifier },
        ]
    }

    function test_shortcuts(data) {
        spy.target = menu.bar[data.action]
        keyClick(data.key, data.modifiers)
        compare(spy.count, 1)
    }

    function test_stopLeavesThePlayer() {
        AppState.showPlayer = true
        keyClick(Qt.Key_Period, Qt.ControlModifier)
        compare(AppState.showPlayer, false)
    }

    function test_fullScreenIsF11() {
        compare(menu.bar.fullScreenAction.shortcut, "F11")
    }

    function test_textFieldKeepsWordMovement() {
        spy.target = menu.bar.skipBackAction
        menu.field.forceActiveFocus()
        menu.field.cursorPosition = menu.field.text.length
        keyClick(Qt.Key_Left, Qt.ControlModifier)
        compare(menu.field.cursorPosition, 6)
        compare(spy.count, 0)
    }
}
