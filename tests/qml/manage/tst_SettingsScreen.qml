import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Varmel.Ui
import Varmel.Playback
import Varmel.Shell
import Varmel.Screens
import ManageTest

// The Settings screen on the application's own settings store: what each
// control shows, what the user's change stores (read back by a fresh store
// from disk), and that showing the screen stores nothing.
Item {
    id: root

    width: Theme.minimumWindowWidth - Theme.sidebarWidth
    height: Theme.minimumWindowHeight

    Component {
        id: stageComponent

        Item {
            anchors.fill: parent
        }
    }

    FontMetrics {
        id: metrics
    }

    FontMetrics {
        id: editorMetrics

        font.family: Theme.monospaceFamily
        font.pointSize: Theme.bodySize
    }

    SignalSpy {
        id: measuredSpy

        target: Cache
        signalName: "measured"
    }

    Component {
        id: screenComponent

        SettingsScreen {
            anchors.fill: parent
            settings: Settings
            cache: Cache
            registry: Registry
            library: Library
        }
    }

    TestCase {
        name: "SettingsScreen"
        when: windowShown

        function init() {
            failOnWarning(failingWarnings)
            Bench.reset()
        }

        // A test may widen the window; the next starts at the smallest.
        function cleanup() {
            root.width = Theme.minimumWindowWidth - Theme.sidebarWidth
        }

        function makeScreen() {
            const screen = createTemporaryObject(screenComponent, root)
            verify(screen)
            return screen
        }

        // Scrolls the form until the item is laid out and wholly in view.
        function reveal(screen, item) {
            const flick = findChild(screen, "settingsFlickable")
            tryVerify(() => {
                const y = item.mapToItem(flick.contentItem, 0, 0).y
                flick.contentY = Math.max(0, Math.min(y - 40, flick.contentHeight - flick.height))
                const top = item.mapToItem(flick, 0, 0).y
                return item.width > 0 && top >= 0 && top + item.height <= flick.height
            }, 5000, "item in view")
        }

        // Layouts size their items when the window polishes them, before
        // the next frame: until then a label added just now has its natural
        // width, one line and nothing elided.
        function waitForLayout(item) {
            tryVerify(() => {
                for (let p = item; p; p = p.parent) {
                    if (isPolishScheduled(p))
                        return false
                }
                return true
            }, 5000, "laid out")
        }

        function click(screen, item) {
            reveal(screen, item)
            mouseClick(item)
        }

        function stepper(screen, name) {
            return findChild(findChild(screen, name), "stepper")
        }

        function stepperLabel(screen, name) {
            return findChild(findChild(screen, name), "stepperLabel").text
        }

        function step(screen, name, up) {
            const box = stepper(screen, name)
            reveal(screen, box)
            mouseClick(box, up ? box.width - Theme.stepperButtonWidth / 2 : Theme.stepperButtonWidth / 2,
                       box.height / 2)
        }

        function typeInto(field, text) {
            field.forceActiveFocus()
            field.selectAll()
            if (text === "") {
                keyClick(Qt.Key_Delete)
                return
            }
            for (const character of text) {
                if (character === "\n")
                    keyClick(Qt.Key_Return)
                else
                    keyClick(character)
            }
        }

        function providerRow(screen, name) {
            const rows = findChild(screen, "providerRows")
            for (let i = 0; i < rows.count; ++i) {
                if (rows.itemAt(i).row.name === name)
                    return rows.itemAt(i)
            }
            fail("no provider row " + name)
        }

        function test_showing_the_screen_writes_nothing() {
            Bench.useTestProviders()
            const screen = makeScreen()
            const row = providerRow(screen, "Indexer")
            click(screen, findChild(row, "editButton"))
            verify(findChild(row, "providerEditor").visible)
            compare(findChild(row, "baseField").text, Bench.torznabAddress())
            wait(50)
            compare(Bench.settingsWrites, 0)
        }

        // Closing the full-window player shows the screen again without
        // making it anew: the cache is measured again all the same.
        function test_showing_again_after_the_player_measures_the_cache() {
            const stage = createTemporaryObject(stageComponent, root)
            measuredSpy.clear()
            const screen = createTemporaryObject(screenComponent, stage)
            verify(screen)
            measuredSpy.wait(10000)
            stage.visible = false
            wait(0)
            const hidden = measuredSpy.count
            stage.visible = true
            tryVerify(() => measuredSpy.count > hidden, 10000, "measured again")
        }

        function test_defaults() {
            const screen = makeScreen()
            compare(stepperLabel(screen, "cacheLimitStepper"), "Cache limit: 1024 MB")
            compare(stepperLabel(screen, "autoCleanStepper"), "Auto-clean cache older than 14 days")
            compare(stepperLabel(screen, "uploadLimitStepper"), "Upload rate limit: unlimited")
            compare(findChild(screen, "qualityPicker").currentText, "1080p")
            compare(findChild(screen, "qualityPicker").count, 4)
            verify(findChild(screen, "stopSeedingSwitch").checked)
            verify(!findChild(screen, "keepDataSwitch").checked)
            compare(findChild(screen, "aboutText").text,
                    "archive.org content is streamed directly from archive.org. Licensing is shown when the catalog provides it; don't assume an item is public domain.")
            verify(/^Cache in use: .+ · Free disk space: .+$/.test(findChild(screen, "cacheUsage").text))
        }

        // One step from a start value: the label, and the value a fresh
        // store reads back. Large numbers are never digit-grouped.
        function test_steppers_data() {
            return [
                { tag: "cache limit to its top", stepper: "cacheLimitStepper", key: "cacheLimitMB", start: 51072,
                  up: true, value: 51200, label: "Cache limit: 51200 MB" },
                { tag: "cache limit stays at its top", stepper: "cacheLimitStepper", key: "cacheLimitMB", start: 51200,
                  up: true, value: 51200, label: "Cache limit: 51200 MB" },
                { tag: "cache limit stays at its bottom", stepper: "cacheLimitStepper", key: "cacheLimitMB", start: 128,
                  up: false, value: 128, label: "Cache limit: 128 MB" },
                { tag: "cache limit down a step", stepper: "cacheLimitStepper", key: "cacheLimitMB", start: 1024,
                  up: false, value: 896, label: "Cache limit: 896 MB" },
                { tag: "auto-clean to never", stepper: "autoCleanStepper", key: "autoCleanDays", start: 1,
                  up: false, value: 0, label: "Auto-clean cache: never" },
                { tag: "auto-clean stays at never", stepper: "autoCleanStepper", key: "autoCleanDays", start: 0,
                  up: false, value: 0, label: "Auto-clean cache: never" },
                { tag: "auto-clean one day", stepper: "autoCleanStepper", key: "autoCleanDays", start: 0,
                  up: true, value: 1, label: "Auto-clean cache older than 1 days" },
                { tag: "auto-clean stays at 90", stepper: "autoCleanStepper", key: "autoCleanDays", start: 90,
                  up: true, value: 90, label: "Auto-clean cache older than 90 days" },
                { tag: "upload limit first step", stepper: "uploadLimitStepper", key: "uploadLimitKBps", start: 0,
                  up: true, value: 50, label: "Upload rate limit: 50 KB/s" },
                { tag: "upload limit to its top", stepper: "uploadLimitStepper", key: "uploadLimitKBps", start: 19950,
                  up: true, value: 20000, label: "Upload rate limit: 20000 KB/s" },
                { tag: "upload limit back to unlimited", stepper: "uploadLimitStepper", key: "uploadLimitKBps",
                  start: 50, up: false, value: 0, label: "Upload rate limit: unlimited" },
            ]
        }

        function test_steppers(data) {
            Settings[data.key] = data.start
            const screen = makeScreen()
            step(screen, data.stepper, data.up)
            compare(stepperLabel(screen, data.stepper), data.label)
            compare(Bench.storedSettings()[data.key], data.value)
        }

        function test_switches_and_picker_store_the_users_choice() {
            const screen = makeScreen()
            click(screen, findChild(screen, "stopSeedingSwitch"))
            click(screen, findChild(screen, "keepDataSwitch"))
            const picker = findChild(screen, "qualityPicker")
            reveal(screen, picker)
            picker.forceActiveFocus()
            keyClick(Qt.Key_Up)
            compare(picker.currentText, "720p")
            const stored = Bench.storedSettings()
            compare(stored.stopSeedingOnClose, false)
            compare(stored.keepAfterPlayback, true)
            compare(stored.preferredQuality, "720p")
            compare(Bench.settingsWrites, 3)
        }

        // A folder picked in the chooser is stored; a cancelled chooser
        // changes nothing.
        function test_folder_choosers_data() {
            return [
                { tag: "cache", row: "cacheFolderRow", chooser: "cacheFolderChooser", key: "cachePath" },
                { tag: "downloads", row: "downloadsFolderRow", chooser: "downloadsFolderChooser", key: "downloadsPath" },
            ]
        }

        // Without a desktop chooser (none offscreen) "Choose…" shows the
        // chooser in the window's look: it opens at the folder now set,
        // makes a folder, and only "Choose" changes the setting.
        function test_folder_choosers(data) {
            const start = Bench.makeFolder("Start " + data.tag).toString().replace("file://", "")
            Settings[data.key] = start
            const screen = makeScreen()
            const writes = Bench.settingsWrites
            const row = findChild(screen, data.row)
            compare(findChild(row, "folderPath").text, start)
            const chooser = findChild(screen, data.chooser)

            click(screen, findChild(row, "chooseButton"))
            tryCompare(chooser, "opened", true)
            compare(chooser.browser.folder, start)
            compare(findChild(chooser.contentItem, "chooserPath").text, start)
            mouseClick(findChild(chooser.contentItem, "chooserCancelButton"))
            tryCompare(chooser, "visible", false)
            compare(Settings[data.key], start)
            compare(Bench.settingsWrites, writes)

            click(screen, findChild(row, "chooseButton"))
            tryCompare(chooser, "opened", true)
            verify(findChild(chooser.contentItem, "noSubfolders").visible)
            mouseClick(findChild(chooser.contentItem, "newFolderButton"))
            const name = findChild(chooser.contentItem, "newFolderName")
            tryVerify(() => name.visible && name.activeFocus)
            for (const character of "a/b")
                keyClick(character)
            mouseClick(findChild(chooser.contentItem, "createFolderButton"))
            compare(findChild(chooser.contentItem, "chooserError").text, "A folder name can’t contain “/”.")
            verify(findChild(chooser.contentItem, "chooserError").visible)
            compare(chooser.browser.folder, start)

            name.forceActiveFocus()
            name.selectAll()
            for (const character of "Films")
                keyClick(character)
            verify(!findChild(chooser.contentItem, "chooserError").visible, "typing clears the complaint")
            keyClick(Qt.Key_Return)
            tryCompare(chooser.browser, "folder", start + "/Films")
            verify(!name.visible)

            const up = findChild(chooser.contentItem, "upButton")
            mouseClick(up)
            compare(chooser.browser.folder, start)
            const list = findChild(chooser.contentItem, "chooserFolders")
            tryCompare(list, "count", 1)
            mouseClick(list.itemAtIndex(0))
            compare(chooser.browser.folder, start + "/Films")

            mouseClick(findChild(chooser.contentItem, "chooseFolderButton"))
            tryCompare(chooser, "visible", false)
            compare(Settings[data.key], start + "/Films")
            compare(findChild(row, "folderPath").text, start + "/Films")
        }

        // What is still typed when "Choose" is pressed is not dropped: a new
        // folder's name is made and chosen, a refused one keeps the chooser
        // open with its reason; a typed path is gone to, and a hidden
        // folder is listed.
        function test_folder_chooser_takes_what_is_typed() {
            const start = Bench.makeFolder("Typed").toString().replace("file://", "")
            const hidden = Bench.makeFolder("Typed/.hidden").toString().replace("file://", "")
            Settings.cachePath = start
            const screen = makeScreen()
            const row = findChild(screen, "cacheFolderRow")
            const chooser = findChild(screen, "cacheFolderChooser")
            click(screen, findChild(row, "chooseButton"))
            tryCompare(chooser, "opened", true)
            const list = findChild(chooser.contentItem, "chooserFolders")
            tryCompare(list, "count", 1)
            compare(list.itemAtIndex(0).text, ".hidden")

            mouseClick(findChild(chooser.contentItem, "newFolderButton"))
            const name = findChild(chooser.contentItem, "newFolderName")
            tryVerify(() => name.visible && name.activeFocus)
            for (const character of "../x")
                keyClick(character)
            mouseClick(findChild(chooser.contentItem, "chooseFolderButton"))
            compare(findChild(chooser.contentItem, "chooserError").text, "A folder name can’t contain “/”.")
            verify(chooser.opened)
            compare(Settings.cachePath, start)

            name.forceActiveFocus()
            name.selectAll()
            for (const character of "Made")
                keyClick(character)
            mouseClick(findChild(chooser.contentItem, "chooseFolderButton"))
            tryCompare(chooser, "visible", false)
            compare(Settings.cachePath, start + "/Made")
            compare(findChild(row, "folderPath").text, start + "/Made")

            click(screen, findChild(row, "chooseButton"))
            tryCompare(chooser, "opened", true)
            const path = findChild(chooser.contentItem, "chooserPath")
            compare(path.text, start + "/Made")
            path.forceActiveFocus()
            path.selectAll()
            for (const character of hidden)
                keyClick(character)
            keyClick(Qt.Key_Return)
            compare(chooser.browser.folder, hidden)
            path.selectAll()
            for (const character of start + "/Gone")
                keyClick(character)
            mouseClick(findChild(chooser.contentItem, "chooseFolderButton"))
            compare(findChild(chooser.contentItem, "chooserError").text, "There is no folder at “" + start + "/Gone”.")
            verify(chooser.opened)
            mouseClick(findChild(chooser.contentItem, "chooserCancelButton"))
            tryCompare(chooser, "visible", false)
            compare(Settings.cachePath, start + "/Made")
        }

        // The chooser is drawn in the window's colours: its path bar is light
        // text on a dark panel, not the light fallback's grey on white.
        function test_folder_chooser_is_dark() {
            const screen = makeScreen()
            const chooser = findChild(screen, "cacheFolderChooser")
            click(screen, findChild(findChild(screen, "cacheFolderRow"), "chooseButton"))
            tryCompare(chooser, "opened", true)
            const path = findChild(chooser.contentItem, "chooserPath")
            compare(path.color, Theme.text)
            compare(path.background.color, Theme.panel)
            waitForRendering(chooser.contentItem)
            const image = grabImage(chooser.contentItem)
            const point = path.background.mapToItem(chooser.contentItem, 4, path.background.height / 2)
            const backdrop = image.pixel(Math.round(point.x), Math.round(point.y))
            verify(backdrop.r < 0.3 && backdrop.g < 0.3 && backdrop.b < 0.3, "path bar is dark: " + backdrop)
            chooser.close()
            tryCompare(chooser, "visible", false)
        }

        function test_clear_watch_history_asks_first() {
            Bench.addHistory("local|a.mp4", "A", 0, 0)
            const screen = makeScreen()
            const confirmation = findChild(screen, "clearWatchHistoryConfirmation")
            click(screen, findChild(screen, "clearWatchHistoryButton"))
            tryCompare(confirmation, "opened", true)
            mouseClick(findChild(confirmation.footer, "confirmCancelButton"))
            tryCompare(confirmation, "visible", false)
            compare(Bench.historyKeys(), ["local|a.mp4"])

            click(screen, findChild(screen, "clearWatchHistoryButton"))
            tryCompare(confirmation, "opened", true)
            mouseClick(findChild(confirmation.footer, "confirmActionButton"))
            tryCompare(confirmation, "visible", false)
            compare(Bench.historyKeys(), [])
        }

        function test_provider_rows() {
            Bench.useTestProviders()
            const screen = makeScreen()
            compare(findChild(screen, "providerRows").count, 2)
            const catalogue = providerRow(screen, "archive.org")
            compare(findChild(catalogue, "providerCaption").text, "archive.org")
            verify(!findChild(catalogue, "editButton").visible)
            verify(findChild(catalogue, "trashButton").visible)
            const indexer = providerRow(screen, "Indexer")
            compare(findChild(indexer, "providerCaption").text, "Torznab (Jackett/Prowlarr) · " + Bench.torznabAddress())
            compare(findChild(indexer, "editButton").text, "Edit")
            verify(!findChild(indexer, "providerEditor").visible)

            click(screen, findChild(indexer, "providerToggle"))
            compare(Bench.provider("Indexer").enabled, false)
        }

        function test_editor_saves_only_valid_addresses() {
            Bench.useTestProviders()
            const screen = makeScreen()
            const row = providerRow(screen, "Indexer")
            click(screen, findChild(row, "editButton"))
            compare(findChild(row, "editButton").text, "Done")
            const base = findChild(row, "baseField")
            reveal(screen, base)

            typeInto(base, "ftp://example")
            verify(findChild(row, "invalidBaseWarning").visible)
            verify(!findChild(row, "plainHttpWarning").visible)
            compare(Bench.provider("Indexer").baseURL, Bench.torznabAddress())

            typeInto(base, " HTTP://127.0.0.1:9/api")
            verify(!findChild(row, "invalidBaseWarning").visible)
            verify(!findChild(row, "plainHttpWarning").visible)
            compare(Bench.provider("Indexer").baseURL, "HTTP://127.0.0.1:9/api")
            compare(base.text, " HTTP://127.0.0.1:9/api")

            typeInto(base, "HTTP://127.0.0.1:9/api")
            verify(findChild(row, "plainHttpWarning").visible)
            compare(findChild(row, "plainHttpWarning").text, "Plain http is less private and may be blocked. Prefer https.")

            const mirrors = findChild(row, "mirrorsEditor")
            typeInto(mirrors, "  https://a.example  \n\nnot an address\nhttps://b.example")
            compare(Bench.provider("Indexer").mirrors, ["https://a.example", "https://b.example"])
            compare(findChild(row, "invalidMirrors").text, "Ignored (not valid http(s) addresses): not an address")
            compare(mirrors.text, "  https://a.example  \n\nnot an address\nhttps://b.example")

            typeInto(base, "")
            compare(Bench.provider("Indexer").baseURL, "")
            compare(findChild(row, "providerCaption").text, "Torznab (Jackett/Prowlarr) · no address set")
        }

        function test_api_key_is_stored_and_shown_only_in_its_field() {
            Bench.useTestProviders()
            const screen = makeScreen()
            const row = providerRow(screen, "Indexer")
            click(screen, findChild(row, "editButton"))
            const key = findChild(row, "apiKeyField")
            verify(key.visible)
            compare(key.echoMode, TextInput.Password)
            reveal(screen, key)
            typeInto(key, "s3cret")
            compare(Bench.provider("Indexer").apiKey, "s3cret")
            verify(findChild(row, "providerCaption").text.indexOf("s3cret") < 0)
            compare(key.displayText.length, 6)
            verify(key.displayText.indexOf("s") < 0)
            secretStaysUnread(key, "s3cret")
        }

        // A password field says it is one and reads out nothing of its key.
        function secretStaysUnread(field, key) {
            const read = Bench.accessibleTexts(field)
            verify(read.editable)
            verify(read.passwordEdit)
            compare(read.value, "")
            compare(read.text, "")
            verify(read.name.indexOf(key) < 0)
            verify(read.description.indexOf(key) < 0)
            compare(read.description, "API key (optional)")
            // Qt 6.4 names no password field; the group around it carries
            // the title a screen reader announces as focus enters.
            compare(read.groupName, "API key (optional)")
            compare(field.text, "")
        }

        function test_saved_api_key_is_not_read_out() {
            Bench.useTestProviders()
            const screen = makeScreen()
            const row = providerRow(screen, "Indexer")
            findChild(row, "apiKeyField").secretEdited("0123456789abcdef0123456789abcdef")
            click(screen, findChild(row, "editButton"))
            const key = findChild(row, "apiKeyField")
            compare(key.length, 32)
            secretStaysUnread(key, "0123456789abcdef")
            // Typing at the end keeps the saved key and adds to it.
            key.forceActiveFocus()
            key.cursorPosition = key.length
            keyClick("x")
            compare(Bench.provider("Indexer").apiKey, "0123456789abcdef0123456789abcdefx")

            const sheet = openAddSheet(screen)
            const added = findChild(sheet.contentItem, "keyField")
            typeInto(added, "k3y")
            secretStaysUnread(added, "k3y")
        }

        function test_connection_test_lists_each_address() {
            Bench.useTestProviders()
            const screen = makeScreen()
            const row = providerRow(screen, "Indexer")
            click(screen, findChild(row, "editButton"))
            const button = findChild(row, "testButton")
            compare(button.text, "Test Connection")
            click(screen, button)
            const results = findChild(row, "testResults")
            tryCompare(results, "count", 1, 15000)
            tryVerify(() => button.enabled)
            verify(!findChild(row, "testSpinner").visible)
            compare(findChild(results.itemAt(0), "resultUrl").text, Bench.torznabAddress())
            verify(/ · \d+ ms$/.test(findChild(results.itemAt(0), "resultDetail").text),
                   findChild(results.itemAt(0), "resultDetail").text)
            // Only a search records a working address; a test does not.
            verify(!findChild(row, "lastWorking").visible)
        }

        // An index whose error text is a megabyte without a space: the row
        // holds it cut and lays it out in a few lines that fit the form.
        function test_connection_test_shows_a_long_error_in_a_few_lines() {
            Bench.serveIndexerError("/unbroken", 1024 * 1024)
            Bench.useTestProviders("/unbroken")
            const screen = makeScreen()
            const row = providerRow(screen, "Indexer")
            click(screen, findChild(row, "editButton"))
            const button = findChild(row, "testButton")
            click(screen, button)
            const results = findChild(row, "testResults")
            tryCompare(results, "count", 1, 15000)
            tryVerify(() => button.enabled)
            const detail = findChild(results.itemAt(0), "resultDetail")
            waitForLayout(detail)
            verify(detail.text.startsWith("Failed: WWW"), detail.text.slice(0, 40))
            verify(detail.text.length <= Bench.shownTextChars + 40, "length " + detail.text.length)
            verify(detail.text.includes("W\u2026"))
            verify(detail.lineCount <= Theme.resultDetailLines, "lines: " + detail.lineCount)
            verify(detail.truncated)
            metrics.font = detail.font
            verify(detail.height <= Theme.resultDetailLines * Math.ceil(metrics.lineSpacing) + 1,
                   "height: " + detail.height)
            // The whole message fits the form's view, and it is drawn.
            reveal(screen, detail)
            const image = grabImage(detail)
            let drawn = false
            for (let x = 0; x < image.width && !drawn; x += 2)
                drawn = !Qt.colorEqual(image.pixel(x, Math.floor(detail.height / 2)),
                                       image.pixel(image.width - 1, image.height - 1))
            verify(drawn, "message drawn")
        }

        function test_connection_test_can_be_cancelled() {
            Bench.useTestProviders()
            // An index that sends its headers and nothing more.
            Bench.serveFile("/stalled", 1000, 0)
            const screen = makeScreen()
            const row = providerRow(screen, "Indexer")
            click(screen, findChild(row, "editButton"))
            const base = findChild(row, "baseField")
            reveal(screen, base)
            typeInto(base, Bench.torznabAddress().replace("/torznab", "/stalled"))
            const button = findChild(row, "testButton")
            const cancel = findChild(row, "cancelTestButton")
            verify(!cancel.visible)
            click(screen, button)
            tryVerify(() => Bench.requestCount("/stalled") === 1, 15000)
            verify(cancel.visible)
            compare(cancel.text, "Cancel")
            // While its test runs the button is drawn disabled, its bolt too.
            verify(!button.enabled)
            verify(Qt.colorEqual(button.icon.color, Theme.disabledText), button.icon.color)
            click(screen, cancel)
            tryVerify(() => button.enabled)
            verify(!cancel.visible)
            verify(!findChild(row, "testSpinner").visible)
            // The probe cut short gets no row (a time-out would have one).
            compare(findChild(row, "testResults").count, 0)
        }

        function test_delete_provider_asks_first() {
            Bench.useTestProviders()
            const screen = makeScreen()
            const confirmation = findChild(screen, "deleteProviderConfirmation")
            click(screen, findChild(providerRow(screen, "Indexer"), "trashButton"))
            tryCompare(confirmation, "opened", true)
            compare(confirmation.title, "Delete \u201cIndexer\u201d?")
            mouseClick(findChild(confirmation.footer, "confirmCancelButton"))
            tryCompare(confirmation, "visible", false)
            compare(Bench.providerNames(), ["archive.org", "Indexer"])

            click(screen, findChild(providerRow(screen, "Indexer"), "trashButton"))
            tryCompare(confirmation, "opened", true)
            mouseClick(findChild(confirmation.footer, "confirmActionButton"))
            tryCompare(confirmation, "visible", false)
            compare(Bench.providerNames(), ["archive.org"])
            compare(findChild(screen, "providerRows").count, 1)
        }

        // A label of a few lines at most whose text ends in "…", drawn no
        // taller than those lines.
        function verifyFewLines(label, lines) {
            waitForLayout(label)
            verify(label.lineCount <= lines, "lines: " + label.lineCount)
            verify(label.truncated)
            metrics.font = label.font
            verify(label.contentHeight <= lines * Math.ceil(metrics.lineSpacing) + 1,
                   "height: " + label.contentHeight)
        }

        function test_delete_confirmation_keeps_a_long_name_to_a_few_lines() {
            Bench.useTestProviders()
            Bench.setIndexer("W".repeat(1024 * 1024), [])
            const screen = makeScreen()
            const row = findChild(screen, "providerRows").itemAt(1)
            verify(row.row.name.length <= Bench.shownTextChars + 1, "name " + row.row.name.length)
            const confirmation = findChild(screen, "deleteProviderConfirmation")
            click(screen, findChild(row, "trashButton"))
            tryCompare(confirmation, "opened", true)
            verify(confirmation.title.startsWith("Delete \u201cWWW"))
            verify(confirmation.title.endsWith("W\u2026\u201d?"))
            verifyFewLines(findChild(confirmation.header, "confirmTitle"), Theme.alertTitleLines)
            // The buttons stay in the window.
            const cancel = findChild(confirmation.footer, "confirmCancelButton")
            const bottom = cancel.mapToItem(root, 0, cancel.height).y
            verify(bottom <= root.height, "buttons at " + bottom)
            mouseClick(cancel)
            tryCompare(confirmation, "visible", false)
            compare(Bench.providerNames().length, 2)
        }

        // Whatever it is given, the alert keeps to a few lines.
        function test_confirmation_caps_any_title_and_message() {
            const screen = makeScreen()
            const confirmation = findChild(screen, "deleteProviderConfirmation")
            confirmation.title = "Delete " + "word ".repeat(2000) + "?"
            confirmation.message = "gone ".repeat(2000)
            confirmation.open()
            tryCompare(confirmation, "opened", true)
            verifyFewLines(findChild(confirmation.header, "confirmTitle"), Theme.alertTitleLines)
            verifyFewLines(findChild(confirmation.contentItem, "confirmMessage"), Theme.alertMessageLines)
            confirmation.close()
            tryCompare(confirmation, "visible", false)
        }

        // A window shown with Settings as its first screen takes its size
        // after the screen and its alerts were made, narrower than an alert
        // until then: each alert follows the window's width, then asks at
        // that width, its texts whole.
        function test_alerts_made_before_the_window_has_its_size_data() {
            return [{tag: "980x640", width: Theme.minimumWindowWidth - Theme.sidebarWidth},
                    {tag: "1920x1080", width: 1920 - Theme.sidebarWidth}]
        }

        function test_alerts_made_before_the_window_has_its_size(data) {
            Bench.useTestProviders()
            root.width = 0
            tryVerify(() => root.Window.width < Theme.alertWidth, 5000, "a narrow window")
            const screen = makeScreen()
            const history = findChild(screen, "clearWatchHistoryConfirmation")
            const deletion = findChild(screen, "deleteProviderConfirmation")
            tryVerify(() => history.width < Theme.alertWidth && deletion.width < Theme.alertWidth, 5000,
                      "alerts narrower than their width")
            root.width = data.width
            tryVerify(() => history.width === Theme.alertWidth && deletion.width === Theme.alertWidth, 5000,
                      "alerts at their width")
            const asks = [{alert: history, button: () => findChild(screen, "clearWatchHistoryButton")},
                          {alert: deletion, button: () => findChild(providerRow(screen, "Indexer"), "trashButton")}]
            for (const ask of asks) {
                click(screen, ask.button())
                tryCompare(ask.alert, "opened", true)
                compare(ask.alert.width, Theme.alertWidth)
                for (const label of [findChild(ask.alert.header, "confirmTitle"),
                                     findChild(ask.alert.contentItem, "confirmMessage")]) {
                    waitForLayout(label)
                    verify(label.text.length > 0 && !label.truncated, label.text)
                    verify(label.width <= ask.alert.width, label.text + ": " + label.width)
                }
                mouseClick(findChild(ask.alert.footer, "confirmCancelButton"))
                tryCompare(ask.alert, "visible", false)
            }
            compare(Bench.providerNames(), ["archive.org", "Indexer"])
        }

        function test_a_long_invalid_mirror_shows_in_a_few_lines() {
            Bench.useTestProviders()
            const huge = "ftp://" + "W".repeat(1024 * 1024)
            Bench.setIndexer("Indexer", [huge, "not an address"])
            const screen = makeScreen()
            const row = providerRow(screen, "Indexer")
            click(screen, findChild(row, "editButton"))
            const invalid = findChild(row, "invalidMirrors")
            tryVerify(() => invalid.visible)
            verify(invalid.text.startsWith("Ignored (not valid http(s) addresses): ftp://WWW"))
            verify(invalid.text.length <= Bench.shownTextChars + 1, "length " + invalid.text.length)
            verifyFewLines(invalid, Theme.invalidMirrorsLines)
            // The text stays whole; the editor shows the long line's start.
            verify(row.row.mirrorsText === huge + "\nnot an address", "the text kept whole")
            compare(findChild(row, "mirrorsEditor").text,
                    huge.slice(0, Bench.heldMirrorLineChars - 1) + "\u2026\nnot an address")
        }

        function test_a_long_typed_invalid_mirror_shows_in_a_few_lines() {
            Bench.useTestProviders()
            const screen = makeScreen()
            const row = providerRow(screen, "Indexer")
            click(screen, findChild(row, "editButton"))
            findChild(row, "mirrorsEditor").text = "ftp://" + "W".repeat(Bench.heldMirrorLineChars - 6)
            const invalid = findChild(row, "invalidMirrors")
            tryVerify(() => invalid.visible)
            verify(invalid.text.length <= Bench.shownTextChars + 1, "length " + invalid.text.length)
            verifyFewLines(invalid, Theme.invalidMirrorsLines)
        }

        function openMirrorsEditor(screen, row) {
            click(screen, findChild(row, "editButton"))
            const editor = findChild(row, "mirrorsEditor")
            reveal(screen, editor)
            editor.forceActiveFocus()
            return editor
        }

        function typeKeys(text) {
            for (const character of text)
                keyClick(character === "\n" ? Qt.Key_Return : character)
        }

        // A line of a megabyte in the store: the editor lays out, draws and
        // reads out its start only, keys go where they are typed, and the
        // line stays whole in the row while the user adds a mirror below.
        function test_typing_beside_a_long_mirror_line() {
            Bench.useTestProviders()
            const huge = "ftp://" + "W".repeat(1024 * 1024)
            Bench.setIndexer("Indexer", [huge, "https://a.example"])
            const screen = makeScreen()
            const row = providerRow(screen, "Indexer")
            const editor = openMirrorsEditor(screen, row)
            const start = huge.slice(0, Bench.heldMirrorLineChars - 1) + "\u2026"
            compare(editor.text, start + "\nhttps://a.example")
            verify(editor.contentWidth <= editorMetrics.advanceWidth(start) + 20, "laid out " + editor.contentWidth)
            // (The text interface reads the line break as a paragraph separator.)
            const read = Bench.accessibleTexts(editor).text
            verify(read.startsWith(start) && read.endsWith("https://a.example"), "read out " + read.length)
            compare(read.length, (start + "\nhttps://a.example").length)
            const image = grabImage(editor)
            verify(image.width > 0 && image.width <= editor.width, "drawn " + image.width)

            keyClick(Qt.Key_End, Qt.ControlModifier)
            typeKeys("\nhttps://m")
            compare(editor.text, start + "\nhttps://a.example\nhttps://m")
            verify(row.row.mirrorsText === huge + "\nhttps://a.example\nhttps://m", "the line kept whole")
            compare(Bench.provider("Indexer").mirrors, ["https://a.example", "https://m"])
            verify(findChild(row, "invalidMirrors").text.startsWith("Ignored (not valid http(s) addresses): ftp://WWW"))
        }

        // The row and the editor agree again once a refused edit is taken back.
        function settled(row, editor) {
            tryVerify(() => editor.text === row.row.mirrorsEditorText, 5000, "the editor took the edit back")
        }

        function diskMirrors() {
            const disk = Bench.providerOnDisk("Indexer")
            verify(disk.readable, "the settings file reads back")
            compare(disk.keptAside, 0)
            return disk.mirrors
        }

        // A long stored line is kept or deleted whole: Delete at its end,
        // twice, then an undo (Qt merges the two into one step), or a cut and
        // paste to move it, leave it whole in the file.
        function test_a_long_line_stays_whole_through_deletes_undo_and_moves() {
            Bench.useTestProviders()
            const address = "https://a.example/" + "a".repeat(1024 * 1024)
            Bench.setIndexer("Indexer", [address, "https://b.example"])
            const screen = makeScreen()
            const row = providerRow(screen, "Indexer")
            const editor = openMirrorsEditor(screen, row)
            const shown = editor.text
            const form = shown.split("\n")[0]
            compare(form, address.slice(0, Bench.heldMirrorLineChars - 1) + "\u2026")

            keyClick(Qt.Key_Home, Qt.ControlModifier)
            keyClick(Qt.Key_End)
            keyClick(Qt.Key_Left)
            for (let i = 0; i < 2; ++i) {
                keyClick(Qt.Key_Delete)
                settled(row, editor)
                compare(editor.text, shown)
                verify(findChild(row, "mirrorsMessage").visible)
            }
            keyClick(Qt.Key_Z, Qt.ControlModifier)
            settled(row, editor)
            compare(editor.text, shown)
            verify(Bench.provider("Indexer").mirrors[0] === address, "kept whole")

            // Cut the line, put it below the other one.
            keyClick(Qt.Key_Home, Qt.ControlModifier)
            keyClick(Qt.Key_Down, Qt.ShiftModifier)
            keyClick(Qt.Key_X, Qt.ControlModifier)
            keyClick(Qt.Key_End, Qt.ControlModifier)
            keyClick(Qt.Key_Return)
            keyClick(Qt.Key_V, Qt.ControlModifier)
            settled(row, editor)
            compare(editor.text, "https://b.example\n" + form + "\n")
            const stored = diskMirrors()
            compare(stored.length, 2)
            compare(stored[0], "https://b.example")
            verify(stored[1] === address, "moved whole")
            verify(!findChild(row, "mirrorsMessage").visible)
        }

        // A valid address of a megabyte stays stored byte for byte while
        // other lines are edited; typing into its start is refused, with the
        // reason under the editor.
        function test_a_long_stored_mirror_stays_stored_whole() {
            Bench.useTestProviders()
            const address = "https://a.example/" + "a".repeat(1024 * 1024)
            Bench.setIndexer("Indexer", [address, "https://b.example"])
            const screen = makeScreen()
            const row = providerRow(screen, "Indexer")
            const editor = openMirrorsEditor(screen, row)
            keyClick(Qt.Key_End, Qt.ControlModifier)
            typeKeys("\nhttps://c")
            let stored = diskMirrors()
            compare(stored.length, 3)
            verify(stored[0] === address, "the long address stored whole")
            compare(stored.slice(1), ["https://b.example", "https://c"])

            const shown = editor.text
            keyClick(Qt.Key_Home, Qt.ControlModifier)
            for (let i = 0; i < "https://".length; ++i)
                keyClick(Qt.Key_Right)
            keyClick("x")
            settled(row, editor)
            compare(editor.text, shown)
            const message = findChild(row, "mirrorsMessage")
            compare(message.text, "An address longer than 1000 characters can only be kept or deleted whole: "
                    + "select its whole line to delete it.")
            waitForLayout(message)
            verify(message.visible && message.lineCount <= 3 && message.width <= editor.width + 1)
            verify(diskMirrors()[0] === address, "still whole")
        }

        // A paste that would make a line or the text too long is refused
        // before the editor lays it out; the file keeps what it held.
        function test_a_long_paste_is_refused_where_it_is_entered_data() {
            const line = "https://m.example/" + "m".repeat(7 * 1024 * 1024)
            return [
                {tag: "a line of 7 MB", pasted: line,
                 message: "The paste was not taken. A mirror address can be at most 1000 characters long."},
                {tag: "a line too long among short ones", pasted: "https://n.example\n" + line.slice(0, 1001)
                     + "\nhttps://o.example",
                 message: "The paste was not taken. A mirror address can be at most 1000 characters long."},
                {tag: "7 MB of short lines", pasted: "https://m.example/\n".repeat(400000),
                 message: "The paste was not taken. The mirrors can take at most 100000 characters."},
            ]
        }

        function test_a_long_paste_is_refused_where_it_is_entered(data) {
            Bench.useTestProviders()
            Bench.setIndexer("Indexer", ["https://a.example"])
            const screen = makeScreen()
            const row = providerRow(screen, "Indexer")
            const editor = openMirrorsEditor(screen, row)
            keyClick(Qt.Key_End, Qt.ControlModifier)
            typeKeys("\nhttps://b")
            const shown = editor.text
            const writes = Bench.settingsWrites
            Bench.setClipboardText(data.pasted)
            keyClick(Qt.Key_V, Qt.ControlModifier)
            compare(editor.text, shown)
            compare(findChild(row, "mirrorsMessage").text, data.message)
            compare(Bench.settingsWrites, writes)
            compare(diskMirrors(), ["https://a.example", "https://b"])
            // The editor goes on as before.
            typeKeys("x")
            compare(diskMirrors(), ["https://a.example", "https://bx"])
            verify(!findChild(row, "mirrorsMessage").visible)
        }

        // A long line put in by other means than a key is taken back, also
        // when the editor has nothing to undo (a text given whole).
        function test_a_long_line_put_in_otherwise_is_taken_back() {
            Bench.useTestProviders()
            const screen = makeScreen()
            const row = providerRow(screen, "Indexer")
            const editor = openMirrorsEditor(screen, row)
            const shown = editor.text
            editor.insert(editor.length, "\nftp://" + "P".repeat(200000))
            settled(row, editor)
            compare(editor.text, shown)
            compare(findChild(row, "mirrorsMessage").text, "A mirror address can be at most 1000 characters long.")

            typeKeys("https://a")
            const typed = editor.text
            editor.text = typed + "\n" + "Q".repeat(Bench.heldMirrorLineChars + 1)
            tryCompare(editor, "text", typed)
            compare(Bench.provider("Indexer").mirrors, ["https://a"])
        }

        // At the settings file's limit the key the store has no room for is
        // taken back alone: the keys stored before it stay in the editor
        // and in the file. So is a deletion that would make a line an
        // address too long to store, however many deletions went before it.
        function test_a_change_the_store_refuses_takes_back_only_itself() {
            Bench.useTestProviders()
            Bench.setIndexer("Indexer", ["https://a.example", "https://b.example"])
            verify(Bench.leaveSettingsRoom(24) <= 24)
            AppState.dismissNotice()
            const screen = makeScreen()
            const row = providerRow(screen, "Indexer")
            const editor = openMirrorsEditor(screen, row)
            const start = editor.text
            keyClick(Qt.Key_End, Qt.ControlModifier)
            keyClick(Qt.Key_Return)
            const address = "https://new.example/" + "abcdefghijklmnopqrstuvwxyz".repeat(3)
            let typed = ""
            for (const character of address) {
                keyClick(character)
                settled(row, editor)
                if (editor.text !== start + "\n" + typed + character)
                    break
                typed += character
            }
            verify(typed.length > "https://n".length && typed.length < address.length, "stored up to " + typed)
            compare(editor.text, start + "\n" + typed)
            compare(diskMirrors(), ["https://a.example", "https://b.example", typed])
            compare(AppState.notice, "Not saved: with this change the settings would take more than 8 MB.")
            AppState.dismissNotice()

            // A line that is no address takes no room; deleting what makes
            // it none would store it. Qt's undo makes one step of the two
            // deletions.
            editor.forceActiveFocus()
            keyClick(Qt.Key_End, Qt.ControlModifier)
            typeKeys("\nxy " + address)
            const invalid = editor.text
            compare(diskMirrors(), ["https://a.example", "https://b.example", typed])
            keyClick(Qt.Key_Home)
            keyClick(Qt.Key_Delete)
            keyClick(Qt.Key_Delete)
            settled(row, editor)
            compare(editor.text, start + "\n" + typed + "\ny " + address)
            compare(diskMirrors(), ["https://a.example", "https://b.example", typed])
            compare(AppState.notice, "Not saved: with this change the settings would take more than 8 MB.")
            AppState.dismissNotice()
            // The next undo takes back the Backspace that was kept.
            editor.forceActiveFocus()
            keyClick(Qt.Key_Z, Qt.ControlModifier)
            settled(row, editor)
            compare(editor.text, invalid)
            compare(diskMirrors(), ["https://a.example", "https://b.example", typed])
        }

        // A held line changed in part is refused with the reason, whatever
        // is left of it and whatever it is made to look like: the file keeps
        // every address whole.
        function test_a_held_line_changed_in_part_is_refused_data() {
            const held = "https://a.example/" + "a".repeat(1982)
            return [
                {tag: "its tail deleted", stored: [held, "https://b.example"], right: 400, select: Qt.Key_End,
                 key: Qt.Key_Delete, modifiers: Qt.NoModifier, message: ""},
                {tag: "its tail and the line below cut", stored: [held, "https://b.example"], right: 900,
                 select: Qt.Key_Down, key: Qt.Key_X, modifiers: Qt.ControlModifier, message: ""},
                {tag: "made the form of the line below", stored: [held + "a1", held + "a2"], right: -5,
                 select: Qt.Key_End, key: Qt.Key_V, modifiers: Qt.ControlModifier, pasted: "\u2026 (2)",
                 message: "The paste was not taken. "},
            ]
        }

        function test_a_held_line_changed_in_part_is_refused(data) {
            Bench.useTestProviders()
            Bench.setIndexer("Indexer", data.stored)
            const screen = makeScreen()
            const row = providerRow(screen, "Indexer")
            const editor = openMirrorsEditor(screen, row)
            const shown = editor.text
            const writes = Bench.settingsWrites
            keyClick(Qt.Key_Home, Qt.ControlModifier)
            if (data.right < 0)
                keyClick(Qt.Key_End)
            for (let i = 0; i < Math.abs(data.right); ++i)
                keyClick(data.right < 0 ? Qt.Key_Left : Qt.Key_Right)
            keyClick(data.select, Qt.ShiftModifier)
            if (data.pasted)
                Bench.setClipboardText(data.pasted)
            keyClick(data.key, data.modifiers)
            settled(row, editor)
            compare(editor.text, shown)
            compare(findChild(row, "mirrorsMessage").text, data.message + "An address longer than 1000 characters "
                    + "can only be kept or deleted whole: select its whole line to delete it.")
            compare(Bench.settingsWrites, writes)
            const disk = diskMirrors()
            verify(disk.length === 2 && disk[0] === data.stored[0] && disk[1] === data.stored[1], "kept whole")
        }

        // The reason under the editor was for an edit made before: it does
        // not greet the editor when it opens again.
        function test_the_reason_goes_with_the_editor() {
            Bench.useTestProviders()
            Bench.setIndexer("Indexer", ["https://a.example/" + "a".repeat(2000)])
            const screen = makeScreen()
            const row = providerRow(screen, "Indexer")
            const editor = openMirrorsEditor(screen, row)
            keyClick(Qt.Key_End, Qt.ControlModifier)
            keyClick("x")
            const message = findChild(row, "mirrorsMessage")
            verify(message.visible)
            click(screen, findChild(row, "editButton"))
            click(screen, findChild(row, "editButton"))
            verify(findChild(row, "providerEditor").visible)
            verify(!message.visible)
        }

        // The editor shows three whole lines before it scrolls, at the
        // window's smallest size and at a large one.
        function test_the_mirrors_editor_shows_whole_lines_data() {
            return [{tag: "980x640", width: Theme.minimumWindowWidth - Theme.sidebarWidth},
                    {tag: "1920x1080", width: 1920 - Theme.sidebarWidth}]
        }

        function test_the_mirrors_editor_shows_whole_lines(data) {
            root.width = data.width
            Bench.useTestProviders()
            Bench.setIndexer("Indexer", ["https://a.example", "https://b.example", "https://c.example",
                                         "https://d.example"])
            const screen = makeScreen()
            const row = providerRow(screen, "Indexer")
            const editor = openMirrorsEditor(screen, row)
            const scroller = findChild(row, "mirrorsScroller")
            waitForLayout(scroller)
            keyClick(Qt.Key_Home, Qt.ControlModifier)
            const third = editor.positionToRectangle(editor.text.indexOf("https://c"))
            const fourth = editor.positionToRectangle(editor.text.indexOf("https://d"))
            const bottom = scroller.height - editor.bottomPadding
            verify(third.y + third.height <= bottom, "third line ends at " + (third.y + third.height) + " of " + bottom)
            verify(fourth.y + fourth.height > bottom, "a fourth line scrolls")
        }

        // A provider the settings file has no room for: the sheet stays
        // open with the reason and all that was typed; once there is room,
        // the same Add adds it.
        function test_add_provider_at_the_limit_keeps_the_sheet() {
            Bench.useTestProviders()
            verify(Bench.leaveSettingsRoom(40) <= 40)
            AppState.dismissNotice()
            const screen = makeScreen()
            const sheet = openAddSheet(screen)
            typeInto(findChild(sheet.contentItem, "nameField"), "Mine")
            typeInto(findChild(sheet.contentItem, "urlField"), "https://mine.example/api")
            typeInto(findChild(sheet.contentItem, "keyField"), "k3y")
            mouseClick(findChild(sheet.contentItem, "addButton"))
            wait(50)
            verify(screen.addSheet && screen.addSheet.opened, "the sheet stays open")
            const message = findChild(sheet.contentItem, "addMessage")
            compare(message.text, "Not saved: with this change the settings would take more than 8 MB.")
            verify(message.visible)
            // The reason and the buttons stay inside the sheet and the window.
            const add = findChild(sheet.contentItem, "addButton")
            waitForLayout(add)
            verify(message.mapToItem(add, 0, message.height).y <= 0, "the reason above the buttons")
            verify(add.mapToItem(root, 0, add.height).y <= root.height, "the buttons in the window")
            verify(add.mapToItem(sheet.contentItem, 0, add.height).y <= sheet.contentItem.height + 1,
                   "the buttons in the sheet")
            compare(findChild(sheet.contentItem, "nameField").text, "Mine")
            compare(findChild(sheet.contentItem, "urlField").text, "https://mine.example/api")
            compare(sheet.form.key, "k3y")
            compare(Bench.providerNames(), ["archive.org", "Indexer", "Bulky"])
            AppState.dismissNotice()

            Bench.removeProvider("Bulky")
            mouseClick(findChild(sheet.contentItem, "addButton"))
            tryVerify(() => !screen.addSheet)
            compare(Bench.providerNames(), ["archive.org", "Indexer", "Mine"])
            compare(Bench.providerOnDisk("Mine").apiKey, "k3y")
        }

        // A stored base or key longer than a text field takes keeps its tail:
        // one Backspace takes one character.
        function test_a_long_stored_base_and_key_keep_their_tails() {
            Bench.useTestProviders()
            const base = Bench.torznabAddress() + "?q=" + "p".repeat(40000)
            const key = "k".repeat(40000)
            Bench.setIndexerAddress(base, key)
            const screen = makeScreen()
            const row = providerRow(screen, "Indexer")
            click(screen, findChild(row, "editButton"))
            const baseField = findChild(row, "baseField")
            reveal(screen, baseField)
            compare(baseField.length, base.length)
            baseField.forceActiveFocus()
            keyClick(Qt.Key_End)
            keyClick(Qt.Key_Backspace)
            verify(Bench.providerOnDisk("Indexer").baseURL === base.slice(0, -1), "the base lost one character")

            const keyField = findChild(row, "apiKeyField")
            compare(keyField.length, key.length)
            keyField.forceActiveFocus()
            keyClick(Qt.Key_End)
            keyClick(Qt.Key_Backspace)
            verify(Bench.providerOnDisk("Indexer").apiKey === key.slice(0, -1), "the key lost one character")

            // What a Backspace took can be typed back.
            keyClick("k")
            verify(Bench.providerOnDisk("Indexer").apiKey === key, "the key whole again")
            baseField.forceActiveFocus()
            keyClick(Qt.Key_End)
            keyClick("p")
            verify(Bench.providerOnDisk("Indexer").baseURL === base, "the base whole again")
        }

        // Random keys, undo, redo, cut, copy and paste over long and short
        // lines: after each, the file holds what the editor shows, each line
        // in the form a stored line was shown in standing for that line
        // whole, and nothing else. Among them, a held line's shown tail
        // deleted or cut at a random length, and one held line's tail
        // pasted over so that it shows as another's: each is refused, and
        // the editor and the file stay as they were.
        function test_random_edits_keep_what_the_user_did_not_change() {
            const firstSeed = Bench.testSeed || 4
            let seed = firstSeed
            const random = () => {
                seed = (seed + 0x6D2B79F5) | 0
                let t = Math.imul(seed ^ (seed >>> 15), 1 | seed)
                t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t
                return ((t ^ (t >>> 14)) >>> 0) / 4294967296
            }
            const pick = list => list[Math.floor(random() * list.length)]
            const stored = ["https://a.example/" + "a".repeat(300000), "https://b.example",
                            "https://c.example/" + "c".repeat(5000), "https://d.example/\u00a0x", "not an address",
                            "https://a.example/" + "a".repeat(299999) + "e"]
            const same = (a, b) => a.length === b.length && a.every((line, i) => line === b[i])
            const shortened = lines => JSON.stringify(lines.map(
                line => line.length > 40 ? line.slice(0, 40) + "\u2026 (" + line.length + ")" : line))
            const moves = [Qt.Key_Up, Qt.Key_Down, Qt.Key_Left, Qt.Key_Right, Qt.Key_Home, Qt.Key_End]
            let heldLinesEdited = 0
            // Rounds from the stored text: the long lines soon go in a round.
            for (let round = 0; round < 4; ++round) {
                Bench.useTestProviders()
                Bench.setIndexer("Indexer", stored)
                const screen = makeScreen()
                const row = providerRow(screen, "Indexer")
                const editor = openMirrorsEditor(screen, row)
                const initial = editor.text
                const forms = new Map()
                initial.split("\n").forEach((form, i) => forms.set(form, stored[i]))
                compare(forms.size, stored.length)
                const expected = text => {
                    let addresses = []
                    for (const line of text.split("\n"))
                        addresses = addresses.concat(Bench.mirrorAddresses(forms.has(line) ? forms.get(line) : line))
                    return addresses.filter(address => Bench.isValidMirror(address))
                }
                const heldForms = [...forms.keys()].filter(form => forms.get(form).length > Bench.heldMirrorLineChars)
                // Where the held lines are in the editor's text now.
                const heldLines = () => {
                    const found = []
                    let at = 0
                    for (const line of editor.text.split("\n")) {
                        if (heldForms.includes(line))
                            found.push({start: at, form: line})
                        at += line.length + 1
                    }
                    return found
                }
                for (let step = 0; step < 60; ++step) {
                    const action = random()
                    const held = heldLines()
                    const textBefore = editor.text
                    const diskBefore = diskMirrors()
                    let did
                    let refused = false
                    // The text with no trace of the line edited: a deletion
                    // that joined what is left of it to a line that starts
                    // the same way leaves what deleting it whole leaves.
                    let wholeGone = null
                    if (action < 0.12 && held.length > 0) {
                        const line = pick(held)
                        wholeGone = textBefore.slice(0, line.start) + textBefore.slice(line.start + line.form.length + 1)
                        const left = 1 + Math.floor(random() * (line.form.length - 1))
                        editor.cursorPosition = line.start + left
                        keyClick(random() < 0.7 ? Qt.Key_End : Qt.Key_Down, Qt.ShiftModifier)
                        const key = pick([Qt.Key_Delete, Qt.Key_Backspace, Qt.Key_X])
                        keyClick(key, key === Qt.Key_X ? Qt.ControlModifier : Qt.NoModifier)
                        did = "a held line cut to " + left + " characters with " + key
                        refused = true
                    } else if (action < 0.2 && held.length > 0) {
                        const line = pick(held)
                        const other = pick(heldForms.filter(form => form !== line.form))
                        let common = 0
                        while (common < Math.min(other.length, line.form.length) - 1
                               && other[common] === line.form[common])
                            ++common
                        const from = 1 + Math.floor(random() * common)
                        editor.select(line.start + from, line.start + line.form.length)
                        Bench.setClipboardText(other.slice(from))
                        keyClick(Qt.Key_V, Qt.ControlModifier)
                        did = "a held line's tail from " + from + " pasted over with another's"
                        refused = true
                    } else if (action < 0.3) {
                        const key = pick(moves)
                        const modifiers = (random() < 0.4 ? Qt.ShiftModifier : 0)
                            | (random() < 0.2 ? Qt.ControlModifier : 0)
                        keyClick(key, modifiers)
                        did = "move " + key + "/" + modifiers
                    } else if (action < 0.45) {
                        const character = pick(["h", "t", ":", "/", ".", "x", "\n"])
                        keyClick(character === "\n" ? Qt.Key_Return : character)
                        did = "type " + JSON.stringify(character)
                    } else if (action < 0.6) {
                        const key = pick([Qt.Key_Backspace, Qt.Key_Delete])
                        keyClick(key)
                        did = "delete " + key
                    } else if (action < 0.75) {
                        keyClick(Qt.Key_Z, random() < 0.7 ? Qt.ControlModifier : Qt.ControlModifier | Qt.ShiftModifier)
                        did = "undo or redo"
                    } else if (action < 0.9) {
                        const key = pick([Qt.Key_X, Qt.Key_C, Qt.Key_V])
                        keyClick(key, Qt.ControlModifier)
                        did = "clipboard " + key
                    } else {
                        keyClick(Qt.Key_Home)
                        keyClick(random() < 0.5 ? Qt.Key_End : Qt.Key_Down, Qt.ShiftModifier)
                        did = "select a line"
                    }
                    settled(row, editor)
                    const disk = diskMirrors()
                    const text = editor.text
                    const unedited = text === initial && same(disk, stored)
                    const where = "seed " + firstSeed + ", round " + round + ", step " + step + " (" + did + ")"
                    verify(unedited || same(disk, expected(text)),
                           where + ": the file holds " + shortened(disk) + " for " + shortened(text.split("\n")))
                    if (refused) {
                        ++heldLinesEdited
                        verify((text === textBefore && same(disk, diskBefore)) || text === wholeGone,
                               where + ": not refused; the editor holds " + shortened(text.split("\n"))
                               + " after " + shortened(textBefore.split("\n")))
                        verify(text === wholeGone || findChild(row, "mirrorsMessage").visible, where + ": no reason shown")
                    }
                }
                screen.destroy()
            }
            verify(heldLinesEdited > 0, "no held line was edited in part")
        }

        // Line breaks and spaces the editor reads back otherwise stay as
        // stored in lines the user does not edit; showing them writes nothing.
        function test_mirror_lines_keep_their_own_characters() {
            Bench.useTestProviders()
            const odd = ["https://a.example/\u00a0x", "https://b.example\u2028https://c.example",
                         "\ufdd0x", "v\u000bw\r\nz", "https://d.example\u2029"]
            Bench.setIndexer("Indexer", odd)
            const writes = Bench.settingsWrites
            const screen = makeScreen()
            const row = providerRow(screen, "Indexer")
            const editor = openMirrorsEditor(screen, row)
            wait(50)
            compare(Bench.settingsWrites, writes)
            compare(editor.text, "https://a.example/ x\nhttps://b.example\nhttps://c.example\n\ufffdx\nv\u000bw\nz"
                    + "\nhttps://d.example\n")
            keyClick(Qt.Key_End, Qt.ControlModifier)
            typeKeys("https://e")
            verify(row.row.mirrorsText === odd.join("\n") + "https://e", "kept: " + JSON.stringify(row.row.mirrorsText))
            compare(Bench.provider("Indexer").mirrors,
                    ["https://b.example", "https://c.example", "https://d.example", "https://e"])
        }

        function openAddSheet(screen) {
            click(screen, findChild(screen, "addProviderButton"))
            tryVerify(() => screen.addSheet && screen.addSheet.opened)
            return screen.addSheet
        }

        function test_add_provider_sheet() {
            const screen = makeScreen()
            let sheet = openAddSheet(screen)
            const add = findChild(sheet.contentItem, "addButton")
            const picker = findChild(sheet.contentItem, "kindPicker")
            compare(picker.currentText, "Torznab (Jackett/Prowlarr)")
            compare(picker.model, ["archive.org", "ApiBay-compatible JSON", "YTS-compatible JSON",
                                   "Torznab (Jackett/Prowlarr)"])
            verify(findChild(sheet.contentItem, "keyField").visible)
            verify(!add.enabled)

            typeInto(findChild(sheet.contentItem, "nameField"), " ")
            verify(!add.enabled)
            typeInto(findChild(sheet.contentItem, "urlField"), " http://127.0.0.1:9117/api ")
            verify(add.enabled, "a blank is a name; blanks around the address pass")
            typeInto(findChild(sheet.contentItem, "keyField"), "k3y")
            picker.forceActiveFocus()
            keyClick(Qt.Key_Up)
            compare(picker.currentText, "YTS-compatible JSON")
            verify(!findChild(sheet.contentItem, "keyField").visible)

            mouseClick(add)
            tryVerify(() => !screen.addSheet)
            const stored = Bench.provider(" ")
            compare(stored.baseURL, " http://127.0.0.1:9117/api ")
            compare(stored.apiKey, "k3y")
            compare(stored.enabled, true)
            compare(stored.mirrors, [])
            compare(findChild(screen, "providerRows").count, 4)

            // Each opening starts afresh; Cancel adds nothing.
            sheet = openAddSheet(screen)
            compare(findChild(sheet.contentItem, "nameField").text, "")
            compare(findChild(sheet.contentItem, "kindPicker").currentText, "Torznab (Jackett/Prowlarr)")
            mouseClick(findChild(sheet.contentItem, "cancelButton"))
            tryVerify(() => !screen.addSheet)
            compare(Bench.providerNames().length, 4)
        }
    }
}
