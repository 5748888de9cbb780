import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Varmel.Ui
import Varmel.Playback
import Varmel.Test
import "../support/file_dialog_input.js" as FileDialogInput
import "../support/items.js" as Items

TestCase {
    id: test

    name: "PlayerControls"
    when: windowShown
    width: 980
    height: 640

    Component {
        id: controlsComponent

        Rectangle {
            id: frame

            property alias controls: controls
            property alias scrub: scrub

            width: test.width
            height: test.height
            color: "black"

            ScrubState {
                id: scrub
            }
            PlayerControls {
                id: controls

                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: Theme.playerBarPadding
                player: Fixture.player
                subtitles: Fixture.subtitles
                folders: Fixture.folders
                scrub: scrub
            }
        }
    }

    // The controls in a window dressed as the program's: its font, and the
    // palette roles that Qt's own file dialog reads.
    Component {
        id: windowComponent

        ApplicationWindow {
            property alias controls: controls

            visible: true
            width: test.width
            height: test.height
            color: Theme.playerBackground
            font: Theme.controlFont
            palette.window: Theme.background
            palette.light: Theme.separator
            palette.midlight: Theme.separator
            palette.mid: Theme.panel
            palette.dark: Theme.background
            palette.shadow: Theme.background
            palette.windowText: Theme.text
            palette.text: Theme.text
            palette.buttonText: Theme.text
            palette.button: Theme.panel
            palette.base: Theme.panel
            palette.highlight: Theme.accent
            palette.placeholderText: Theme.tertiaryText

            ScrubState {
                id: windowScrub
            }
            PlayerControls {
                id: controls

                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: Theme.playerBarPadding
                player: Fixture.player
                subtitles: Fixture.subtitles
                folders: Fixture.folders
                scrub: windowScrub
            }
        }
    }

    function init() {
        failOnWarning(failingWarnings)
        Fixture.player.stop()
        Fixture.player.setRate(1)
        Fixture.player.volume = 1
        Fixture.player.isMuted = false
        Fixture.offerSubtitles([])
    }

    function menuTexts(menu) {
        const texts = []
        for (let i = 0; i < menu.count; ++i) {
            const item = menu.itemAt(i)
            if (item.text !== undefined && item.visible)
                texts.push(item.text)
        }
        return texts
    }

    // The texts of the menu's checked items: its choice in force.
    function checkedTexts(menu) {
        const texts = []
        for (let i = 0; i < menu.count; ++i) {
            const item = menu.itemAt(i)
            if (item.checked && item.visible)
                texts.push(item.text)
        }
        return texts
    }

    function openMenu(frame, buttonName, menuName) {
        mouseClick(findChild(frame, buttonName))
        const menu = findChild(frame, menuName)
        tryCompare(menu, "opened", true)
        return menu
    }

    function test_menusOpenAboveTheirButtonsInsideTheWindow_data() {
        return [
            { tag: "subtitles", button: "subtitleButton", menu: "subtitleMenu" },
            { tag: "speed", button: "speedButton", menu: "speedMenu" },
            { tag: "aspect", button: "aspectButton", menu: "aspectMenu" },
        ]
    }

    function test_menusOpenAboveTheirButtonsInsideTheWindow(data) {
        const frame = createTemporaryObject(controlsComponent, test.parent)
        // As with a torrent's own subtitles: the track arrives after the menu is made.
        Fixture.offerSubtitles(["A subtitle track with a rather long name.srt"])
        const button = findChild(frame, data.button)
        const menu = openMenu(frame, data.button, data.menu)
        tryVerify(() => menu.height > 0 && menu.contentItem.height > 0)
        const buttonTop = button.mapToItem(frame, 0, 0).y
        const menuBox = menu.contentItem.mapToItem(frame, 0, 0)
        verify(menuBox.y + menu.contentItem.height <= buttonTop, "the menu covers its button")
        verify(menuBox.y >= 0, "the menu runs off the top")
        verify(menuBox.x + menu.contentItem.width <= frame.width, "the menu runs off the right edge")
        menu.close()
    }

    function test_speedMenuSetsTheRate() {
        const frame = createTemporaryObject(controlsComponent, test.parent)
        const button = findChild(frame, "speedButton")
        compare(button.text, "1x")
        const menu = openMenu(frame, "speedButton", "speedMenu")
        compare(menuTexts(menu), ["0.5x", "0.75x", "1.0x", "1.25x", "1.5x", "2.0x"])
        compare(checkedTexts(menu), ["1.0x"])
        mouseClick(menu.itemAt(4))
        tryCompare(Fixture.player, "rate", 1.5)
        compare(button.text, "1.5x")
        // Choosing the speed in force again leaves it marked.
        for (let again = 0; again < 2; ++again) {
            tryCompare(menu, "visible", false)
            openMenu(frame, "speedButton", "speedMenu")
            compare(checkedTexts(menu), ["1.5x"])
            mouseClick(menu.itemAt(4))
        }
        compare(Fixture.player.rate, 1.5)
    }

    function test_aspectMenuMarksAndSetsTheMode() {
        const frame = createTemporaryObject(controlsComponent, test.parent)
        const menu = openMenu(frame, "aspectButton", "aspectMenu")
        compare(menuTexts(menu), ["Fit", "Fill", "Stretch"])
        compare(checkedTexts(menu), ["Fit"])
        mouseClick(menu.itemAt(1))
        compare(Fixture.player.aspect, VideoPlayerManager.Fill)
        Fixture.player.aspect = VideoPlayerManager.Fit
    }

    // Icon buttons under `item`, found by the name a screen reader says.
    function iconButtons(item, found) {
        for (let i = 0; i < item.children.length; ++i) {
            const child = item.children[i]
            if (child.accessibleName !== undefined && child.iconName !== undefined)
                found.push(child)
            iconButtons(child, found)
        }
        return found
    }

    function test_everyIconButtonHasANameForScreenReaders() {
        const frame = createTemporaryObject(controlsComponent, test.parent)
        const buttons = iconButtons(frame, [])
        verify(buttons.length >= 8, buttons.length)
        for (const button of buttons)
            verify(button.accessibleName !== "", button.objectName + " has no accessible name")
        compare(findChild(frame, "playPauseButton").accessibleName, "Play")
        compare(findChild(frame, "backButton10").accessibleName, "Back 10 seconds")
        Fixture.player.isMuted = true
        compare(findChild(frame, "muteButton").accessibleName, "Unmute")
    }

    function test_subtitleMenuListsOffTracksAndTheFileChoice() {
        Fixture.offerSubtitles(["English.srt", "Deutsch.srt"])
        const frame = createTemporaryObject(controlsComponent, test.parent)
        let menu = openMenu(frame, "subtitleButton", "subtitleMenu")
        compare(menuTexts(menu), ["Off", "English.srt", "Deutsch.srt", "Choose File\u2026"])
        compare(checkedTexts(menu), ["Off"])
        mouseClick(menu.itemAt(2))
        compare(Fixture.subtitles.selectedName, "Deutsch.srt")
        tryCompare(Fixture.subtitles, "loading", false)
        menu = openMenu(frame, "subtitleButton", "subtitleMenu")
        compare(menuTexts(menu), ["Off", "English.srt", "Deutsch.srt", "Choose File\u2026"])
        compare(checkedTexts(menu), ["Deutsch.srt"])
        mouseClick(menu.itemAt(0))
        verify(!Fixture.subtitles.hasSelection)
    }

    // "Choose File…" on a window in the program's dark look: Qt's own dialog
    // draws its path bar dark with light text, names the filter as a user
    // writes it and lists subtitle files of any case.
    function test_subtitleFileDialogInTheWindowsLook() {
        const window = createTemporaryObject(windowComponent, test.parent)
        const loud = Fixture.writeFile("LOUD FILM.SRT", "1\n00:00:00,000 --> 00:00:01,000\nHi\n")
        Fixture.writeFile("quiet film.vtt", "WEBVTT\n")
        Fixture.writeFile("notes.txt", "notes")
        const dialog = findChild(window.controls, "subtitleFileDialog")
        dialog.currentFolder = loud.toString().replace(/\/[^\/]*$/, "")
        const menu = openMenu(window.controls, "subtitleButton", "subtitleMenu")
        mouseClick(findChild(window.controls, "subtitleChooseFile"))
        tryCompare(dialog, "visible", true)
        // Qt's dialog is drawn in the window's overlay, above its content.
        const list = findChild(window.contentItem.parent, "fileDialogListView")
        verify(list, "Qt's own dialog shows")
        const names = () => {
            const shown = []
            for (let i = 0; i < list.model.count; ++i)
                shown.push(list.model.get(i, "fileName"))
            return shown
        }
        // The listing is read again as the filter and the any-case rule arrive.
        const filtered = () => names().includes("LOUD FILM.SRT") && names().includes("quiet film.vtt") && !names().includes("notes.txt")
        for (let waited = 0; !filtered() && waited < 5000; waited += 50)
            wait(50)
        verify(filtered(), "listed: " + names().join(", "))

        const page = list.parent
        const bar = Items.findItem(page, item => item.upButton !== undefined && item.textField !== undefined)
        verify(bar, "the path bar")
        // Once the dialog has been placed and drawn; measured on the whole
        // window, where the overlay is drawn too.
        const looks = () => {
            const image = grabImage(window.contentItem)
            const box = bar.mapToItem(window.contentItem, 0, 0)
            const left = Math.round(box.x), top = Math.round(box.y)
            const ground = image.pixel(left + bar.width - 4, top + Math.round(bar.height / 2))
            let bright = 0
            for (let y = top; y < top + bar.height; ++y)
                for (let x = left; x < left + bar.width; ++x) {
                    const p = image.pixel(x, y)
                    if (p.r > 0.7 && p.g > 0.7 && p.b > 0.7)
                        ++bright
                }
            return { dark: ground.r < 0.3 && ground.g < 0.3 && ground.b < 0.3, ground: ground, bright: bright }
        }
        let seen = looks()
        for (let waited = 0; !(seen.dark && seen.bright > 20) && waited < 5000; waited += 100) {
            wait(100)
            seen = looks()
        }
        verify(seen.dark, "the path bar is dark: " + seen.ground)
        verify(seen.bright > 20, "its path reads in light text: " + seen.bright)

        const filter = Items.findItem(page, item => item.displayText !== undefined && item.popup !== undefined)
        compare(filter.displayText, "Subtitles (*.srt *.vtt)")
        dialog.close()
        tryCompare(dialog, "visible", false)
    }

    // "Choose File…" in `window` (or the dialog open there already, with
    // `shown`) up to Qt's own dialog listing `fileName`, if one is given.
    function chooseFileListing(window, fileName, shown) {
        const dialog = findChild(window.controls, "subtitleFileDialog")
        if (!shown) {
            openMenu(window.controls, "subtitleButton", "subtitleMenu")
            mouseClick(findChild(window.controls, "subtitleChooseFile"))
        }
        tryCompare(dialog, "visible", true)
        const list = findChild(window.contentItem.parent, "fileDialogListView")
        verify(list, "Qt's own dialog shows")
        if (fileName === null)
            return { dialog: dialog, list: list, row: -1 }
        let row = -1
        tryVerify(() => {
            row = -1
            for (let i = 0; i < list.model.count; ++i) {
                if (list.model.get(i, "fileName") === fileName)
                    row = i
            }
            return row >= 0
        }, 5000, fileName + " listed in " + dialog.currentFolder)
        return { dialog: dialog, list: list, row: row }
    }

    // "Choose File…" opens where a subtitle file was last chosen: again in
    // the same controls, in controls made afresh (as the player screen is
    // each time it shows), and no more once that folder is gone.
    function test_subtitleFileDialogKeepsTheFolderLastUsed() {
        const folder = Fixture.makeFolder("Kept Sub Folder").toString()
        Fixture.writeFile("Kept Sub Folder/Sintel.en.srt", "1\n00:00:00,000 --> 00:00:01,000\nHi\n")
        const first = createTemporaryObject(windowComponent, test.parent)
        const before = findChild(first.controls, "subtitleFileDialog")
        verify(before.currentFolder.toString() !== folder, "already at " + folder)
        // The user walks to the folder, as its path bar does, and
        // double-clicks the file.
        let open = chooseFileListing(first, null)
        const bar = FileDialogInput.pathBar(open.list)
        bar.dialog.currentFolder = folder
        open = chooseFileListing(first, "Sintel.en.srt", true)
        mouseDoubleClickSequence(findChild(open.list, "fileDialogDelegate" + open.row))
        tryCompare(open.dialog, "visible", false)
        tryCompare(Fixture.subtitles, "selectedName", "Sintel.en.srt")
        open = chooseFileListing(first, "Sintel.en.srt")
        compare(open.dialog.currentFolder.toString(), folder)
        open.dialog.close()
        tryCompare(open.dialog, "visible", false)
        first.close()
        first.destroy()

        const second = createTemporaryObject(windowComponent, test.parent)
        open = chooseFileListing(second, "Sintel.en.srt")
        compare(open.dialog.currentFolder.toString(), folder)
        open.dialog.close()
        tryCompare(open.dialog, "visible", false)

        verify(Fixture.removeFolder("Kept Sub Folder"))
        open = chooseFileListing(second, null)
        verify(open.dialog.currentFolder.toString() !== folder, "still at the folder removed")
        compare(open.dialog.currentFolder, Fixture.folders.subtitles.startFolder)
        open.dialog.close()
        tryCompare(open.dialog, "visible", false)
    }

    // In Qt's own dialog, the path bar marks where one folder name ends and
    // the next begins: "Torrents Sub" then "Folder", not one name.
    function test_pathBarSeparatesFolderNames() {
        const window = createTemporaryObject(windowComponent, test.parent)
        const folder = Fixture.makeFolder("Torrents Sub/Folder")
        const dialog = findChild(window.controls, "subtitleFileDialog")
        dialog.currentFolder = folder
        openMenu(window.controls, "subtitleButton", "subtitleMenu")
        mouseClick(findChild(window.controls, "subtitleChooseFile"))
        tryCompare(dialog, "visible", true)
        const page = findChild(window.contentItem.parent, "fileDialogListView").parent
        const bar = Items.findItem(page, item => item.upButton !== undefined && item.textField !== undefined)
        verify(bar, "the path bar")
        // The crumbs: a button per folder name, a separator between two.
        const crumbs = () => {
            const found = { names: [], separators: [] }
            const items = bar.contentItem.contentItem.children
            for (let i = 0; i < items.length; ++i) {
                if (!items[i].visible)
                    continue
                if (items[i].text !== undefined)
                    found.names.push(items[i])
                else if (String(items[i].source).indexOf("crumb-separator") >= 0)
                    found.separators.push(items[i])
            }
            found.names.sort((a, b) => a.x - b.x)
            found.separators.sort((a, b) => a.x - b.x)
            return found
        }
        tryVerify(() => {
            const names = crumbs().names
            return names.length >= 2 && names[names.length - 1].text === "Folder"
                && names[names.length - 2].text === "Torrents Sub"
        }, 5000, "the crumbs of " + dialog.currentFolder)
        const separators = crumbs().separators
        const last = separators[separators.length - 1]
        const before = crumbs().names[crumbs().names.length - 2]
        verify(last.x > before.x, "a separator after \"Torrents Sub\"")

        const ground = bar.background.color
        const apart = (a, b) => Math.max(Math.abs(a.r - b.r), Math.abs(a.g - b.g), Math.abs(a.b - b.b))
        verify(apart(last.color, ground) > 0.2, "the separator's colour " + last.color + " on the bar's " + ground)
        // Drawn: pixels of the separator's box stand out from the bar.
        const seen = () => {
            const image = grabImage(window.contentItem)
            const at = last.mapToItem(window.contentItem, 0, 0)
            const groundPixel = image.pixel(Math.round(at.x) - 2, Math.round(at.y + last.height / 2))
            let count = 0
            for (let y = Math.ceil(at.y); y < Math.floor(at.y + last.height); ++y)
                for (let x = Math.ceil(at.x); x < Math.floor(at.x + last.width); ++x) {
                    if (apart(image.pixel(x, y), groundPixel) > 0.15)
                        ++count
                }
            return count
        }
        tryVerify(() => seen() >= 4, 5000, "separator pixels drawn: " + seen())
        dialog.close()
        tryCompare(dialog, "visible", false)
    }

    // A file chosen with "Choose File…" joins the tracks while the menu is
    // closed: the menu opens again without a binding loop, listing it.
    function test_menuOpensAgainAfterAFileWasChosen() {
        const folder = Fixture.makeFolder("Chosen").toString()
        Fixture.writeFile("Chosen/Came Later.srt", "1\n00:00:00,000 --> 00:00:01,000\nHi\n")
        const window = createTemporaryObject(windowComponent, test.parent)
        let open = chooseFileListing(window, null)
        const bar = FileDialogInput.pathBar(open.list)
        bar.dialog.currentFolder = folder
        open = chooseFileListing(window, "Came Later.srt", true)
        mouseDoubleClickSequence(findChild(open.list, "fileDialogDelegate" + open.row))
        tryCompare(open.dialog, "visible", false)
        tryCompare(Fixture.subtitles, "selectedName", "Came Later.srt")
        const menu = openMenu(window.controls, "subtitleButton", "subtitleMenu")
        compare(menuTexts(menu), ["Off", "Came Later.srt", "Choose File\u2026"])
        compare(checkedTexts(menu), ["Came Later.srt"])
        menu.close()
    }

    // A subtitle file whose one cue, from the start on, is `text`.
    function writeCue(path, text) {
        return Fixture.writeFile(path, "1\n00:00:00,000 --> 00:10:00,000\n" + text + "\n")
    }

    // The file chosen in "Choose File…" is the one opened, with no failure,
    // and its folder is where the dialog opens next, whichever way it was
    // chosen. The file's folder holds a folder and another subtitle file
    // listed before it, which Qt's dialog selects when it moves there.
    function test_chosenSubtitleFileIsOpened_data() {
        return [
            { tag: "typed path, another folder", how: FileDialogInput.typed, elsewhere: true },
            { tag: "double click, another folder", how: FileDialogInput.doubleClick, elsewhere: true },
            { tag: "click and Open, another folder", how: FileDialogInput.clickOpen, elsewhere: true },
            { tag: "typed path, start folder", how: FileDialogInput.typed, elsewhere: false },
            { tag: "double click, start folder", how: FileDialogInput.doubleClick, elsewhere: false },
        ]
    }

    function test_chosenSubtitleFileIsOpened(data) {
        const place = "Picked " + data.tag.replace(",", "")
        const start = place + "/Start"
        const where = data.elsewhere ? place + "/Elsewhere" : start
        for (const folder of [start, where]) {
            Fixture.makeFolder(folder + "/p")
            writeCue(folder + "/a.srt", "Not this one")
        }
        const file = writeCue(where + "/Picked.en.srt", "The picked one")
        // The dialog opens at the start folder, as after a file chosen there.
        const before = writeCue(start + "/Before.srt", "Before")
        Fixture.folders.subtitles.keep(before)
        const window = createTemporaryObject(windowComponent, test.parent)
        window.requestActivate()
        tryVerify(() => window.active, 5000, "the window is active, as for a user's keys")
        let open = chooseFileListing(window, "a.srt")
        compare(FileDialogInput.localPath(open.dialog.currentFolder),
                FileDialogInput.folderOf(FileDialogInput.localPath(before)))

        FileDialogInput.choose(test, open.dialog, open.list, file, data.how)
        tryCompare(open.dialog, "visible", false)
        tryCompare(Fixture.subtitles, "selectedName", "Picked.en.srt")
        tryCompare(Fixture.subtitles, "loading", false)
        verify(!Fixture.subtitles.hasError, Fixture.subtitles.error)
        Fixture.showSubtitlesAt(1)
        compare(Fixture.subtitles.currentText, "The picked one")
        const menu = openMenu(window.controls, "subtitleButton", "subtitleMenu")
        compare(menuTexts(menu), ["Off", "Picked.en.srt", "Choose File\u2026"])
        compare(checkedTexts(menu), ["Picked.en.srt"])
        menu.close()
        tryCompare(menu, "visible", false)

        open = chooseFileListing(window, "Picked.en.srt")
        compare(FileDialogInput.localPath(open.dialog.currentFolder),
                FileDialogInput.folderOf(FileDialogInput.localPath(file)))
        open.dialog.close()
        tryCompare(open.dialog, "visible", false)
    }

    function test_subtitleErrorIsTheLastInactiveItem() {
        Fixture.offerSubtitles(["gone.srt"])
        Fixture.subtitles.addLocal(Qt.resolvedUrl("file:///nonexistent/missing.srt"))
        tryCompare(Fixture.subtitles, "hasError", true)
        const frame = createTemporaryObject(controlsComponent, test.parent)
        const menu = openMenu(frame, "subtitleButton", "subtitleMenu")
        const texts = menuTexts(menu)
        compare(texts[texts.length - 1], "Subtitles failed: The file does not exist.")
        verify(!findChild(frame, "subtitleError").enabled)
    }

    // Once the menu's listing has the height of its shown items: an item
    // shown as the menu opens is laid out a frame later.
    function settle(menu) {
        tryVerify(() => {
            let bottom = 0
            for (let i = 0; i < menu.count; ++i) {
                const item = menu.itemAt(i)
                if (item.visible)
                    bottom = Math.max(bottom, item.y + item.height)
            }
            return menu.contentItem.width > 0 && bottom > 0 && Math.abs(menu.contentItem.height - bottom) < 1
        }, 5000, "the menu's height")
    }

    // `item`'s box in `root`'s coordinates.
    function box(item, root) {
        const at = item.mapToItem(root, 0, 0)
        return { x: at.x, y: at.y, width: item.width, height: item.height }
    }

    // Whether a grabbed pixel is of about `colour`.
    function shows(pixel, colour) {
        return Math.abs(pixel.r - colour.r) < 0.03 && Math.abs(pixel.g - colour.g) < 0.03
            && Math.abs(pixel.b - colour.b) < 0.03
    }

    // Pixels of about the text's colour in the part of `area` that lies in `within`.
    function textPixels(image, area, within) {
        const left = Math.max(Math.ceil(area.x), Math.ceil(within.x))
        const right = Math.min(Math.floor(area.x + area.width), Math.floor(within.x + within.width))
        const top = Math.max(Math.ceil(area.y), Math.ceil(within.y))
        const bottom = Math.min(Math.floor(area.y + area.height), Math.floor(within.y + within.height))
        let count = 0
        for (let y = top; y < bottom; ++y)
            for (let x = left; x < right; ++x) {
                const p = image.pixel(x, y)
                if (p.r > 0.6 && p.g > 0.6 && p.b > 0.6)
                    ++count
            }
        return count
    }

    // Two tracks of one film that differ only in their language, and two
    // titled sound tracks: each item of every menu reads whole, inside the
    // menu and the window, and the mark of the current choice is drawn.
    readonly property var subtitleNames: ["Sintel.2010.1080p.BluRay.x264.en.srt", "Sintel.2010.1080p.BluRay.x264.de.srt"]
    readonly property var audioTitles: ["Original Stereo Mix", "Director's Commentary"]

    function test_menuItemsReadWhole_data() {
        const rows = []
        for (const size of [[980, 640], [1920, 1080]]) {
            for (const menu of [["subtitles", "subtitleButton", "subtitleMenu"], ["audio", "audioButton", "audioMenu"],
                                ["speed", "speedButton", "speedMenu"], ["aspect", "aspectButton", "aspectMenu"]])
                rows.push({ tag: menu[0] + " " + size[0] + "x" + size[1], width: size[0], height: size[1],
                            button: menu[1], menu: menu[2] })
        }
        return rows
    }

    // The menu of `data` open in a window of its size, with two subtitle
    // tracks (the second chosen) and two sound tracks, once laid out.
    function openFilledMenu(data) {
        verify(Fixture.playClipWithAudio(60, test.audioTitles))
        Fixture.offerSubtitles(test.subtitleNames)
        Fixture.subtitles.selectIndex(1)
        tryCompare(Fixture.subtitles, "loading", false)
        const window = createTemporaryObject(windowComponent, test.parent, { width: data.width, height: data.height })
        const menu = openMenu(window.controls, data.button, data.menu)
        settle(menu)
        return { window: window, content: window.contentItem, menu: menu }
    }

    function test_menuItemsReadWhole(data) {
        const open = openFilledMenu(data)
        const content = open.content, menu = open.menu
        const listing = box(menu.contentItem, content)
        verify(listing.x >= 0 && listing.x + listing.width <= data.width, "the menu runs off the window's side")
        verify(listing.y >= 0 && listing.y + listing.height <= data.height, "the menu runs off the window's top or bottom")
        for (let i = 0; i < menu.count; ++i) {
            const item = menu.itemAt(i)
            const label = item.contentItem
            if (!item.visible || label.truncated === undefined)
                continue
            verify(!label.truncated, "cut short: " + label.text)
            const at = box(label, content)
            const textLeft = at.x + label.leftPadding
            verify(textLeft >= listing.x && textLeft + label.contentWidth <= listing.x + listing.width,
                   "outside the menu: " + label.text)
        }
        menu.close()
        // The next tests start with no sound tracks, as with nothing loaded.
        verify(Fixture.playClip(60))
    }

    // Every menu of the bar marks its choice in force one way: a check mark
    // drawn in a column of its own before the texts, which all start at one
    // place, so that no text moves with the mark. Screen readers hear the
    // names and which one is checked.
    function test_menusMarkTheChoiceBeforeTheTexts_data() {
        return test_menuItemsReadWhole_data()
    }

    function test_menusMarkTheChoiceBeforeTheTexts(data) {
        const open = openFilledMenu(data)
        const content = open.content, menu = open.menu
        const listing = box(menu.contentItem, content)
        const image = grabImage(content)
        const starts = []
        let marked = 0
        for (let i = 0; i < menu.count; ++i) {
            const item = menu.itemAt(i)
            const label = item.contentItem
            if (!item.visible || label.truncated === undefined)
                continue
            verify(label.text.indexOf("\u2713") < 0, "the mark is part of the text: " + label.text)
            compare(item.Accessible.name, label.text)
            compare(item.Accessible.checked, item.checked)
            const at = box(label, content)
            const textLeft = at.x + label.leftPadding
            starts.push(textLeft)
            const mark = item.indicator
            compare(mark.visible, item.checked, "the mark of " + label.text)
            if (!item.checked)
                continue
            ++marked
            const markBox = box(mark, content)
            verify(markBox.x >= listing.x && markBox.x + markBox.width <= textLeft,
                   "the mark of " + label.text + " is not in the column before the text")
            verify(markBox.y >= at.y && markBox.y + markBox.height <= at.y + at.height,
                   "the mark of " + label.text + " lies outside its row")
            verify(textPixels(image, markBox, listing) >= 4, "the mark of " + label.text + " is not drawn in the menu")
        }
        compare(marked, 1)
        verify(starts.length >= 2, "rows: " + starts.length)
        for (const start of starts)
            compare(start, starts[0], "a text starts apart from the others")
        menu.close()
        verify(Fixture.playClip(60))
    }

    // A file without cues: its message, shown nowhere else, reads whole in
    // the menu, over more lines where the window is narrower than it.
    function test_subtitleErrorReadsWhole_data() {
        const name = "Sintel.2010.1080p.BluRay.x264.Director's.Commentary.en.srt"
        return [
            { tag: "980x640", width: 980, height: 640, name: name },
            { tag: "1920x1080", width: 1920, height: 1080, name: name },
            { tag: "longer than the window", width: 980, height: 640, name: "Sintel ".repeat(30) + "en.srt" },
        ]
    }

    function test_subtitleErrorReadsWhole(data) {
        const file = Fixture.writeFile(data.name, "no cues here\n")
        Fixture.offerSubtitles([])
        Fixture.subtitles.addLocal(file)
        tryCompare(Fixture.subtitles, "hasError", true)
        compare(Fixture.subtitles.error, "No subtitle cues found in " + data.name)
        const window = createTemporaryObject(windowComponent, test.parent, { width: data.width, height: data.height })
        const content = window.contentItem
        const menu = openMenu(window.controls, "subtitleButton", "subtitleMenu")
        settle(menu)
        const listing = box(menu.contentItem, content)
        const label = findChild(window.controls, "subtitleError").contentItem
        compare(label.text, Fixture.subtitles.error)
        verify(!label.truncated, "cut short")
        const at = box(label, content)
        verify(at.x + label.leftPadding >= listing.x
               && at.x + label.leftPadding + label.contentWidth <= listing.x + listing.width, "wider than the menu")
        verify(at.y >= listing.y && at.y + label.contentHeight <= listing.y + listing.height, "below the menu's end")
        verify(listing.x >= 0 && listing.x + listing.width <= data.width, "the menu runs off the window's side")
        menu.close()
    }

    // A season's torrent: a subtitle file per episode, more than the window
    // holds. The menu opens in the room above its button and scrolls inside
    // itself, so the pointer left on the button rests on no row.
    readonly property int manyTracks: 36

    function episodeTrack(episode) {
        return "Series.S01E" + String(episode).padStart(2, "0") + ".1080p.WEB.x264.en.srt"
    }

    function offerManySubtitles() {
        const names = []
        for (let episode = 1; episode <= test.manyTracks; ++episode)
            names.push(episodeTrack(episode))
        Fixture.offerSubtitles(names)
    }

    // The controls in a window of `size`, made the active window so that
    // the keyboard reaches it, with the subtitle menu opened by a click on
    // its button; the pointer stays there.
    function openTallMenu(size) {
        offerManySubtitles()
        const window = createTemporaryObject(windowComponent, test.parent, { width: size.width, height: size.height })
        window.requestActivate()
        // Active, and its focus arrived: keys go to its focused item.
        tryVerify(() => window.active && window.activeFocusItem !== null, 5000, "the window is active")
        const menu = openMenu(window.controls, "subtitleButton", "subtitleMenu")
        settleList(menu)
        return { window: window, menu: menu, list: menu.contentItem }
    }

    // Once the menu's list has been placed and laid out in it.
    function settleList(menu) {
        const list = menu.contentItem
        tryVerify(() => list.height > 0 && list.count === menu.count
                  && Math.abs(list.height - menu.availableHeight) < 1, 5000, "the menu's list")
    }

    // Turns the wheel over `list` by `delta`, a notch at a time, each once
    // the list has come to rest, until `reached()`.
    function wheelUntil(list, delta, reached, message) {
        for (let notches = 0; !reached() && notches < 100; ++notches) {
            mouseWheel(list, list.width / 2, list.height / 2, 0, delta)
            tryVerify(() => !list.moving, 5000, "the list comes to rest")
        }
        verify(reached(), message)
    }

    // The index of the menu's item named `name`.
    function rowNamed(menu, name) {
        for (let i = 0; i < menu.count; ++i) {
            if (menu.itemAt(i).objectName === name)
                return i
        }
        return -1
    }

    // Whether `row` lies whole inside the list's view.
    function inView(row, list) {
        const top = row.mapToItem(list, 0, 0).y
        return top >= -0.5 && top + row.height <= list.height + 0.5
    }

    function test_tallMenuOpensAboveItsButtonAndScrolls_data() {
        return [
            { tag: "980x640", width: 980, height: 640 },
            { tag: "1920x1080", width: 1920, height: 1080 },
        ]
    }

    function test_tallMenuOpensAboveItsButtonAndScrolls(data) {
        const open = openTallMenu(data)
        const content = open.window.contentItem
        const menu = open.menu, list = open.list
        const panel = box(menu.background, content)
        const button = box(findChild(open.window.controls, "subtitleButton"), content)
        verify(panel.x >= 0 && panel.x + panel.width <= data.width, "the menu runs off the window's side")
        verify(panel.y >= 0, "the menu runs off the window's top")
        verify(panel.y + panel.height <= button.y, "the menu covers its button")
        verify(list.contentHeight > list.height, "the rows all fit: no scrolling to test")
        compare(menu.currentIndex, -1)

        // The menu shows that it scrolls before it is scrolled: its indicator
        // is drawn apart from the panel, clear of the rows' texts.
        const indicator = list.ScrollIndicator.vertical
        verify(indicator && indicator.visible, "no scroll indicator")
        const thumb = box(indicator.contentItem, content)
        verify(thumb.width >= 1 && thumb.height >= 1, "the indicator has no size")
        tryVerify(() => {
            const pixel = grabImage(content).pixel(Math.round(thumb.x + thumb.width / 2),
                                                   Math.round(thumb.y + thumb.height / 2))
            return !shows(pixel, Theme.panel)
        }, 5000, "the scroll indicator is drawn in the panel's own colour")
        for (let i = 0; i < menu.count; ++i) {
            const label = menu.itemAt(i).contentItem
            if (label.text === undefined)
                continue // a separator
            const textEnd = box(label, content).x + label.width - label.rightPadding
            verify(textEnd <= thumb.x, "row " + i + "'s text ends at " + textEnd
                   + ", under the scroll indicator at " + thumb.x)
        }

        // Down through every row; the list keeps the highlighted one in view.
        const last = rowNamed(menu, "subtitleChooseFile")
        for (let presses = 0; menu.currentIndex !== last && presses <= menu.count; ++presses) {
            const before = menu.currentIndex
            keyClick(Qt.Key_Down)
            verify(menu.currentIndex > before, "Down stopped at row " + before)
            tryVerify(() => inView(menu.itemAt(menu.currentIndex), list), 5000,
                      "row " + menu.currentIndex + " out of view")
        }
        compare(menu.currentIndex, last)
        verify(menu.itemAt(last).highlighted)

        // The last row is drawn inside the menu.
        const row = menu.itemAt(last)
        const rowBox = box(row, content)
        const listing = box(list, content)
        verify(rowBox.y >= listing.y - 0.5 && rowBox.y + rowBox.height <= listing.y + listing.height + 0.5,
               "the last row lies outside the menu")
        const label = row.contentItem
        const at = box(label, content)
        const textArea = { x: at.x + label.leftPadding, y: at.y, width: label.contentWidth, height: at.height }
        tryVerify(() => textPixels(grabImage(content), textArea, listing) >= 20, 5000,
                  "\"Choose File\u2026\" is not drawn in the menu")

        // The wheel scrolls the list to its top and back to its end; the
        // menu keeps its place and size.
        const placed = box(menu.background, content)
        wheelUntil(list, 120, () => list.atYBeginning, "the wheel does not reach the first row")
        wheelUntil(list, -120, () => list.atYEnd, "the wheel does not reach the last row")
        compare(box(menu.background, content), placed)
        menu.close()
    }

    // Home and End go to the first and last row; PageUp and PageDown move by
    // the rows the menu shows at once, no further than the ends; the
    // separator and the inactive message are passed over.
    function test_menuKeysMoveToTheEndsAndByPages_data() {
        const rows = []
        const cases = [
            { tag: "End", keys: [Qt.Key_End], row: (page, last) => last },
            { tag: "End after Down", keys: [Qt.Key_Down, Qt.Key_End], row: (page, last) => last },
            { tag: "Home after End", keys: [Qt.Key_End, Qt.Key_Home], row: () => 0 },
            { tag: "PageDown with nothing highlighted", keys: [Qt.Key_PageDown], row: page => page - 1 },
            { tag: "PageDown", keys: [Qt.Key_Down, Qt.Key_PageDown], row: page => page },
            { tag: "PageDown then PageUp", keys: [Qt.Key_Down, Qt.Key_PageDown, Qt.Key_PageUp], row: () => 0 },
            { tag: "PageUp from the end", keys: [Qt.Key_End, Qt.Key_PageUp], row: (page, last) => last - page },
            { tag: "PageDown at the end", keys: [Qt.Key_End, Qt.Key_PageDown], row: (page, last) => last },
            { tag: "PageUp near the top", keys: [Qt.Key_Down, Qt.Key_Down, Qt.Key_PageUp], row: () => 0 },
            { tag: "PageUp with nothing highlighted", keys: [Qt.Key_PageUp], row: () => 0 },
            { tag: "Up after End", keys: [Qt.Key_End, Qt.Key_Up], row: (page, last) => last - 2 },
            { tag: "Down past the view's end", keys: [Qt.Key_PageDown, Qt.Key_Down], row: page => page },
            { tag: "PageDown onto the separator", keys: [Qt.Key_End, Qt.Key_PageUp, Qt.Key_Up, Qt.Key_PageDown],
              row: (page, last) => last },
        ]
        for (const size of [[980, 640], [1920, 1080]]) {
            for (const c of cases)
                rows.push({ tag: c.tag + " " + size[0] + "x" + size[1], width: size[0], height: size[1],
                            keys: c.keys, row: c.row })
        }
        return rows
    }

    // The keys show the row they highlight at once: it lies in the list's
    // view, drawn highlighted, right after the key, before any frame of an
    // animation could have moved the list.
    function test_menuKeysMoveToTheEndsAndByPages(data) {
        const open = openTallMenu(data)
        const menu = open.menu, list = open.list
        const last = rowNamed(menu, "subtitleChooseFile")
        // A page: the rows the menu shows whole at once.
        const page = Math.floor(list.height / menu.itemAt(0).height)
        verify(page >= 2 && page < last, "a page of " + page + " rows")
        for (const key of data.keys)
            keyClick(key)
        compare(menu.currentIndex, data.row(page, last))
        const row = menu.itemAt(menu.currentIndex)
        verify(row.highlighted)
        verify(inView(row, list), "row " + menu.currentIndex + " out of view after the key")
        verify(drawnHighlighted(open.window, row, list), "row " + menu.currentIndex + " is not drawn highlighted")
        menu.close()
    }

    // Whether `row` shows the highlight's colour beside its text, inside
    // the list's view, in a grab of `window`.
    function drawnHighlighted(window, row, list) {
        const content = window.contentItem
        const rowBox = box(row, content)
        const listing = box(list, content)
        const x = Math.round(rowBox.x + row.leftInset + Theme.menuPadding)
        const y = Math.round(rowBox.y + rowBox.height / 2)
        if (y < listing.y || y >= listing.y + listing.height)
            return false
        return shows(grabImage(content).pixel(x, y), window.palette.light)
    }

    // The pointer left resting on the menu keeps no say over the highlight
    // while the keys move the list under it: the row that arrives under the
    // still pointer is not highlighted, and Return chooses the keys' row.
    function test_restingPointerLeavesTheHighlightToTheKeys_data() {
        const rows = []
        const cases = [
            { tag: "End", keys: [Qt.Key_End], row: (page, last) => last },
            { tag: "End then Home", keys: [Qt.Key_End, Qt.Key_Home], row: () => 0 },
            { tag: "End then PageUp", keys: [Qt.Key_End, Qt.Key_PageUp], row: (page, last) => last - page },
            { tag: "PageDown twice", keys: [Qt.Key_PageDown, Qt.Key_PageDown],
              row: (page, last, pointed) => Math.min(pointed + 2 * page, last) },
        ]
        for (const size of [[980, 640], [1920, 1080]]) {
            for (const c of cases)
                rows.push({ tag: c.tag + " " + size[0] + "x" + size[1], width: size[0], height: size[1],
                            keys: c.keys, row: c.row })
        }
        return rows
    }

    function test_restingPointerLeavesTheHighlightToTheKeys(data) {
        const open = openTallMenu(data)
        const menu = open.menu, list = open.list
        const last = rowNamed(menu, "subtitleChooseFile")
        const page = Math.floor(list.height / menu.itemAt(0).height)
        // A track chosen before, so that choosing "Off" shows.
        Fixture.subtitles.selectIndex(0)
        tryCompare(Fixture.subtitles, "loading", false)

        // The pointer moves onto the row in the middle of the view and
        // rests there: moving, it takes the highlight.
        const pointed = list.indexAt(list.width / 2, list.contentY + list.height / 2)
        verify(pointed > 0, "no row under the middle of the list")
        mouseMove(list, list.width / 2, list.height / 2)
        tryCompare(menu, "currentIndex", pointed)

        // Each key, once the list has come to rest where it shows the
        // highlighted row and has been drawn there, with the hover Qt Quick
        // sends each frame for the still pointer.
        for (const key of data.keys) {
            keyClick(key)
            const keyed = menu.currentIndex
            tryVerify(() => !list.moving && inView(menu.itemAt(menu.currentIndex), list), 10000,
                      "row " + menu.currentIndex + " out of view")
            waitForRendering(list, 1000)
            compare(menu.currentIndex, keyed, "the row under the resting pointer took the highlight")
        }
        const target = data.row(page, last, pointed)
        compare(menu.currentIndex, target)
        verify(drawnHighlighted(open.window, menu.itemAt(target), list), "row " + target + " is not drawn highlighted")

        if (target === last) {
            menu.close()
            return
        }
        keyClick(Qt.Key_Return)
        tryCompare(menu, "visible", false)
        if (target === 0)
            verify(!Fixture.subtitles.hasSelection, "still chosen: " + Fixture.subtitles.selectedName)
        else
            compare(Fixture.subtitles.selectedName, episodeTrack(target))
    }

    function test_noDurationDisablesTheScrubber() {
        const frame = createTemporaryObject(controlsComponent, test.parent)
        const slider = findChild(frame, "scrubSlider")
        verify(!slider.enabled)
        compare(slider.from, 0)
        compare(slider.to, 1)
        compare(findChild(frame, "bufferedBar").width, 0)
        compare(findChild(frame, "positionLabel").text, "0:00")
        verify(!findChild(frame, "audioButton").visible)
    }

    function test_volumeZeroShowsTheSlashedSpeaker() {
        const frame = createTemporaryObject(controlsComponent, test.parent)
        const mute = findChild(frame, "muteButton")
        compare(mute.iconName, "speaker.wave.2.fill")
        Fixture.player.volume = 0
        compare(mute.iconName, "speaker.slash.fill")
        Fixture.player.isMuted = true
        const volume = findChild(frame, "volumeSlider")
        mouseClick(volume, volume.width * 0.75, volume.height / 2)
        verify(Fixture.player.volume > 0.5)
        verify(!Fixture.player.isMuted)
        compare(mute.iconName, "speaker.wave.2.fill")
        mouseClick(mute)
        verify(Fixture.player.isMuted)
        compare(mute.iconName, "speaker.slash.fill")
    }

    function test_scrubberSeeksOnReleaseNotWhileDragging() {
        verify(Fixture.playClip(60))
        const frame = createTemporaryObject(controlsComponent, test.parent)
        const slider = findChild(frame, "scrubSlider")
        tryCompare(slider, "enabled", true)
        const y = slider.height / 2
        mousePress(slider, slider.width * 0.05, y)
        for (let step = 1; step <= 10; ++step)
            mouseMove(slider, slider.width * (0.05 + step * 0.045), y)
        verify(frame.scrub.active)
        const dragged = frame.scrub.value
        verify(dragged > 25 && dragged < 35, dragged)
        compare(findChild(frame, "positionLabel").text, PlayerFormat.time(dragged))
        // The player plays on from where it was.
        verify(Fixture.player.currentTime < 15)
        mouseRelease(slider, slider.width * 0.5, y)
        verify(!frame.scrub.active)
        tryVerify(() => Math.abs(Fixture.player.currentTime - dragged) < 1, 10000, "after release: " + Fixture.player.currentTime)
    }

    function test_skipButtons() {
        verify(Fixture.playClip(60, 20))
        const frame = createTemporaryObject(controlsComponent, test.parent)
        const before = Fixture.player.currentTime
        mouseClick(findChild(frame, "forwardButton10"))
        tryVerify(() => Fixture.player.currentTime >= before + 9.5, 10000, "forward: " + Fixture.player.currentTime)
        mouseClick(findChild(frame, "backButton10"))
        mouseClick(findChild(frame, "backButton10"))
        tryVerify(() => Fixture.player.currentTime < before, 10000, "back: " + Fixture.player.currentTime)
        mouseClick(findChild(frame, "playPauseButton"))
        tryCompare(Fixture.player, "isPlaying", false)
        compare(findChild(frame, "playPauseButton").iconName, "play.fill")
    }
}
