import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Varmel.Ui
import Varmel.Playback
import Varmel.Shell
import Varmel.Screens
import ScreensTest

Item {
    id: root

    width: 800
    height: 600

    FontMetrics {
        id: metrics
    }

    Component {
        id: sheetComponent

        WiredTorrentInspectorSheet {
            width: Theme.inspectorWidth
            height: Theme.inspectorHeight
        }
    }

    // The sheet with the window's control font.
    Component {
        id: windowFontSheetComponent

        Pane {
            property alias sheet: wired

            width: Theme.inspectorWidth
            height: Theme.inspectorHeight
            padding: 0
            font: Theme.controlFont

            WiredTorrentInspectorSheet {
                id: wired

                anchors.fill: parent
            }
        }
    }

    // Records the lines a label lays out, as it lays them out.
    Component {
        id: lineRecorder

        Connections {
            property var lines: []

            function onLineLaidOut(line) {
                lines.push({ number: line.number, width: line.implicitWidth, last: line.isLast })
            }
        }
    }

    Component {
        id: textMetrics

        TextMetrics {}
    }

    TestCase {
        name: "TorrentInspectorSheet"
        when: windowShown

        // Reading a torrent file and asking the desktop for a handler run in
        // the background, which a loaded machine can hold up well past the
        // usual five seconds.
        readonly property int kBackgroundWorkMs: 20000
        readonly property string hash: "0123456789abcdef0123456789abcdef01234567"
        readonly property string magnet: "magnet:?xt=urn:btih:" + hash + "&dn=Film&tr=udp%3A%2F%2F127.0.0.1%3A1%2Fannounce"

        function init() {
            failOnWarning(failingWarnings)
            Bench.setMagnetHandler("")
        }

        function cleanup() {
            AppState.dismissNotice()
            AppState.closeInspector()
        }

        function visibleButtons(sheet) {
            const row = findChild(sheet, "inspectorButtons")
            const texts = []
            for (let i = 0; i < row.children.length; ++i) {
                if (row.children[i].visible)
                    texts.push(row.children[i].text)
            }
            return texts
        }

        function test_magnetLink() {
            AppState.inspection.inspectMagnet(magnet)
            verify(AppState.hasInspector)
            const sheet = createTemporaryObject(sheetComponent, root)
            compare(findChild(sheet, "inspectorName").text, "Film")
            compare(findChild(sheet, "infoHashLine").text, "Info hash: " + hash)
            verify(findChild(sheet, "magnetNote").visible)
            compare(findChild(sheet, "magnetNote").text,
                    "Magnet links carry no file list; it's fetched by your torrent client once it joins the swarm.")
            verify(!findChild(sheet, "summaryLine").visible)
            verify(!findChild(sheet, "fileList").visible)
            compare(findChild(sheet, "trackerLine").text, "1 tracker(s)")
            compare(findChild(sheet, "handOffNote").text,
                    "\"Open in Torrent App\" hands the link to the BitTorrent client you've chosen on this computer. "
                    + "Use Play in the results list to stream with the built-in engine instead.")
            compare(visibleButtons(sheet), ["Open in Torrent App", "Copy Magnet"])

            Bench.setClipboardText("something else")
            mouseClick(findChild(sheet, "copyMagnetButton"))
            compare(Bench.clipboardText(), sheet.inspector.magnet.toString())
            verify(Bench.clipboardText().startsWith("magnet:?xt=urn:btih:" + hash))
            compare(Bench.clipboardFormats(), ["text/plain"])
            verify(AppState.hasInspector)
        }

        function test_openInTorrentApp() {
            AppState.inspection.inspectMagnet(magnet)
            const sheet = createTemporaryObject(sheetComponent, root)
            mouseClick(findChild(sheet, "openInTorrentAppButton"))
            tryCompare(AppState, "notice",
                       "No app on this computer is registered to open magnet links. Install a BitTorrent client to use it.",
                       kBackgroundWorkMs)
            AppState.dismissNotice()

            // This program is registered too, but never hands a link to itself.
            Bench.setMagnetHandler("varmel.desktop")
            mouseClick(findChild(sheet, "openInTorrentAppButton"))
            tryVerify(() => AppState.hasNotice, kBackgroundWorkMs)
            AppState.dismissNotice()

            Bench.setMagnetHandler("transmission-gtk.desktop")
            const before = Bench.openedUrls.length
            mouseClick(findChild(sheet, "openInTorrentAppButton"))
            tryCompare(Bench.openedUrls, "length", before + 1, kBackgroundWorkMs)
            verify(Bench.openedUrls[before].startsWith("magnet:?xt=urn:btih:" + hash))
            verify(!AppState.hasNotice)
            verify(AppState.hasInspector)
        }

        function test_torrentFile() {
            const url = Bench.writeTorrent("Film", ["Film/Film.MKV", "1500000000", "Film/Film.en.srt", "40000",
                                                    "Film/README", "1200"])
            Bench.inspectTorrentFile(url)
            tryVerify(() => AppState.hasInspector || AppState.hasNotice, kBackgroundWorkMs)
            verify(AppState.hasInspector, AppState.notice)
            const sheet = createTemporaryObject(sheetComponent, root)
            compare(findChild(sheet, "inspectorName").text, "Film")
            verify(!findChild(sheet, "magnetNote").visible)
            compare(findChild(sheet, "summaryLine").text, "3 file(s) \u00b7 1.5 GB \u00b7 1 video")
            compare(findChild(sheet, "trackerLine").text, "1 tracker(s)")
            compare(visibleButtons(sheet), ["Open in Torrent App", "Copy Magnet", "Open .torrent in App", "Reveal"])
            const list = findChild(sheet, "fileList")
            compare(list.count, 3)
            tryVerify(() => list.itemAtIndex(2) !== null)
            const symbols = []
            for (let i = 0; i < list.count; ++i)
                symbols.push(list.itemAtIndex(i).symbol)
            compare(symbols, ["film", "captions.bubble", "doc"])
            compare(list.itemAtIndex(0).sizeText, "1.5 GB")

            mouseClick(findChild(sheet, "openTorrentInAppButton"))
            tryCompare(AppState, "notice",
                       "No app on this computer is registered to open .torrent files. Install a BitTorrent client to use it.",
                       kBackgroundWorkMs)
        }

        // With all four buttons at the window's text size, everything stays
        // inside the sheet's padding: nothing runs past its right edge.
        function test_everythingInsideTheSheet() {
            const url = Bench.writeTorrent("A Film With A Long Name To Fill The Title Line Of The Sheet",
                                           ["Film/Film.mkv", "1500000000"])
            Bench.inspectTorrentFile(url)
            tryVerify(() => AppState.hasInspector || AppState.hasNotice, kBackgroundWorkMs)
            verify(AppState.hasInspector, AppState.notice)
            const pane = createTemporaryObject(windowFontSheetComponent, root)
            const sheet = pane.sheet
            waitForRendering(sheet)
            const names = ["inspectorCloseButton", "openInTorrentAppButton", "copyMagnetButton",
                           "openTorrentInAppButton", "revealButton", "handOffNote", "fileList"]
            for (const name of names) {
                const item = findChild(sheet, name)
                verify(item.visible, name)
                const at = item.mapToItem(sheet, 0, 0)
                verify(at.x >= Theme.inspectorPadding - 0.5, name + " at " + at.x)
                verify(at.x + item.width <= sheet.width - Theme.inspectorPadding + 0.5,
                       name + " ends at " + (at.x + item.width))
                verify(at.y + item.height <= sheet.height - Theme.inspectorPadding + 0.5,
                       name + " ends below at " + (at.y + item.height))
            }
        }

        // Whether a grabbed pixel is of about `colour`.
        function shows(pixel, colour) {
            return Math.abs(pixel.r - colour.r) < 0.03 && Math.abs(pixel.g - colour.g) < 0.03
                && Math.abs(pixel.b - colour.b) < 0.03
        }

        // Where `item` lies in `area`'s coordinates.
        function box(item, area) {
            const at = item.mapToItem(area, 0, 0)
            return { x: at.x, y: at.y, width: item.width, height: item.height }
        }

        // The file rows wholly in the list's view: their sizes end clear of
        // the scroll bar's thumb, which lies at `thumbX` in the sheet.
        function verifySizesClearOf(list, sheet, thumbX) {
            let shown = 0
            for (let i = 0; i < list.count; ++i) {
                const row = list.itemAtIndex(i)
                if (!row || row.y + row.height <= list.contentY || row.y >= list.contentY + list.height)
                    continue
                const size = findChild(row, "fileSize")
                const end = box(size, sheet).x + size.contentWidth
                verify(end <= thumbX, "row " + i + "'s size \"" + size.text + "\" ends at " + end
                       + ", under the scroll bar at " + thumbX)
                ++shown
            }
            verify(shown > 0, "no row shown")
        }

        // A torrent of many files at the window's text size: the list shows
        // that it scrolls while it is still, by a bar drawn apart from the
        // panel, and the bar covers no size, before and after scrolling.
        function test_manyFilesShowTheirScrollBarClearOfTheSizes() {
            const files = []
            for (let i = 1; i <= 37; ++i)
                files.push("Series/Episode " + i + ".mkv", String(1000000000 + i * 12345678))
            const url = Bench.writeTorrent("Series", files)
            Bench.inspectTorrentFile(url)
            tryVerify(() => AppState.hasInspector || AppState.hasNotice, kBackgroundWorkMs)
            verify(AppState.hasInspector, AppState.notice)
            const pane = createTemporaryObject(windowFontSheetComponent, root)
            const sheet = pane.sheet
            const list = findChild(sheet, "fileList")
            compare(list.count, 37)
            tryVerify(() => list.contentHeight > list.height, 5000,
                      "content " + list.contentHeight + " in a list " + list.height + " high")
            const bar = list.ScrollBar.vertical
            verify(bar && bar.visible, "no scroll bar")

            const thumbDrawn = () => {
                waitForRendering(sheet)
                const thumb = box(bar.contentItem, sheet)
                verify(thumb.width >= 1 && thumb.height >= 1, "the scroll bar's thumb has no size")
                const pixel = grabImage(sheet).pixel(Math.round(thumb.x + thumb.width / 2),
                                                     Math.round(thumb.y + thumb.height / 2))
                verify(!shows(pixel, Theme.panel), "the scroll bar is drawn in the panel's own colour, " + pixel)
                return thumb
            }
            verify(!list.moving)
            verifySizesClearOf(list, sheet, thumbDrawn().x)

            // Scrolled to the end by the wheel, and still again.
            for (let turns = 0; !list.atYEnd && turns < list.count; ++turns) {
                mouseWheel(list, list.width / 2, list.height / 2, 0, -120)
                tryVerify(() => !list.moving)
            }
            verify(list.atYEnd, "the wheel scrolls to the end")
            list.forceLayout()
            const last = list.itemAtIndex(36)
            verify(last, "the last row is made")
            const at = box(last, list)
            verify(at.y >= -0.5 && at.y + last.height <= list.height + 0.5, "the last row lies at " + at.y)
            verifySizesClearOf(list, sheet, thumbDrawn().x)
        }

        // A label of a few lines at most, its text cut, drawn no taller
        // than those lines.
        function verifyCut(label, lines) {
            verify(label.text.length <= Bench.shownTextChars + 1, label.objectName + " " + label.text.length)
            verify(label.text.endsWith("W\u2026"), label.text.slice(-8))
            verify(label.lineCount <= lines, label.objectName + " lines: " + label.lineCount)
            metrics.font = label.font
            verify(label.contentHeight <= lines * Math.ceil(metrics.lineSpacing) + 1,
                   label.objectName + " height: " + label.contentHeight)
        }

        // A .torrent may name itself and its files at any length (up to the
        // 32 MiB a torrent file may have): the sheet shows them cut.
        function test_longNamesAreCut() {
            const huge = "W".repeat(4 * 1024 * 1024)
            const url = Bench.writeTorrent(huge, [huge + ".mkv", "1500000000", "Extras/" + huge, "1"])
            Bench.inspectTorrentFile(url)
            tryVerify(() => AppState.hasInspector || AppState.hasNotice, kBackgroundWorkMs)
            verify(AppState.hasInspector, AppState.notice.slice(0, 100))
            verify(AppState.inspectorName.length <= Bench.shownTextChars + 1)
            const started = Date.now()
            const sheet = createTemporaryObject(sheetComponent, root)
            waitForRendering(sheet)
            const list = findChild(sheet, "fileList")
            tryVerify(() => list.itemAtIndex(1) !== null)
            // Measured, not asserted: the bench compares it with short names.
            console.info("inspector with 4 MiB names laid out in " + (Date.now() - started) + " ms")
            verifyCut(findChild(sheet, "inspectorName"), 2)
            for (let i = 0; i < 2; ++i) {
                const row = list.itemAtIndex(i)
                verify(row.path.length <= Bench.shownTextChars + 1, "path " + row.path.length)
                const path = findChild(row, "filePath")
                verify(path.lineCount <= 1)
                verify(path.truncated)
            }
            // What the file is comes from its whole name.
            compare(list.itemAtIndex(0).symbol, "film")
            compare(findChild(sheet, "summaryLine").text, "2 file(s) \u00b7 1.5 GB \u00b7 1 video")
            // The sheet's own lines stay in it.
            const close = findChild(sheet, "inspectorCloseButton")
            verify(close.mapToItem(sheet, 0, 0).x + close.width <= sheet.width)
        }

        // A magnet link names itself ("dn") at any length too.
        function test_longMagnetNameIsCut() {
            AppState.inspection.inspectMagnet("magnet:?xt=urn:btih:" + hash + "&dn=" + "W".repeat(4 * 1024 * 1024))
            verify(AppState.hasInspector)
            verify(AppState.inspectorName.length <= Bench.shownTextChars + 1)
            const sheet = createTemporaryObject(sheetComponent, root)
            waitForRendering(sheet)
            verifyCut(findChild(sheet, "inspectorName"), 2)
        }

        function inspectName(name) {
            AppState.inspection.inspectMagnet("magnet:?xt=urn:btih:" + hash + "&dn=" + encodeURIComponent(name))
            verify(AppState.hasInspector)
        }

        // The index where the first line of `label`, laid out `width` wide
        // (the natural width of its text), ends in its text: the prefix of
        // the nearest advance.
        function firstLineEnd(label, width) {
            const metrics = createTemporaryObject(textMetrics, root, { font: label.font })
            let best = 0
            let bestGap = Infinity
            for (let end = 1; end <= label.text.length; ++end) {
                metrics.text = label.text.slice(0, end).replace(/ +$/, "")
                const gap = Math.abs(metrics.advanceWidth - width)
                if (gap < bestGap) {
                    bestGap = gap
                    best = end
                }
            }
            return best
        }

        // A name with spaces breaks between its words at every width of the
        // sheet ("…Tromsø (1953) / Criterion Collection", never "C / riterion").
        function test_nameBreaksBetweenWords() {
            const name = "Kvinnen fra Tromsø (1953) Criterion Collection 1080p"
            inspectName(name)
            const sheet = createTemporaryObject(sheetComponent, root)
            const label = findChild(sheet, "inspectorName")
            const recorder = createTemporaryObject(lineRecorder, root, { target: label })
            for (let width = 500; width <= Theme.inspectorWidth; width += 20) {
                recorder.lines = []
                sheet.width = width
                waitForRendering(sheet)
                compare(label.lineCount, 2, "at " + width)
                verify(!label.truncated, "at " + width)
                const first = recorder.lines.filter(line => line.number === 0 && !line.last).pop()
                verify(first, "the first line laid out at " + width)
                const end = firstLineEnd(label, first.width)
                verify(end < name.length && name[end] === " ",
                       "at " + width + " the first line ends in \"" + name.slice(Math.max(0, end - 12), end)
                       + "\" before \"" + name.slice(end, end + 12) + "\"")
                verify(label.contentWidth <= label.width + 0.5)
            }
        }

        // A run longer than the line still breaks inside, and stays in the sheet.
        function test_aLongRunWithoutSpacesStillFits() {
            inspectName("Film " + "W".repeat(120) + " 1080p")
            const sheet = createTemporaryObject(sheetComponent, root)
            const label = findChild(sheet, "inspectorName")
            waitForRendering(sheet)
            compare(label.lineCount, 2)
            verify(label.contentWidth <= label.width + 0.5, label.contentWidth + " in " + label.width)
            const close = findChild(sheet, "inspectorCloseButton")
            verify(label.mapToItem(sheet, label.contentWidth, 0).x <= close.mapToItem(sheet, 0, 0).x)
        }

        // A name the two lines cut short reads whole in a tip; one that fits has none.
        function test_aCutNameShowsWholeInATip() {
            const name = "Kvinnen fra Tromsø (1953) Criterion Collection 1080p BluRay Remux AVC DTS-HD MA 2.0 "
                + "with the Norwegian and English Subtitles of the Restored Print from the National Library"
            inspectName(name)
            compare(AppState.inspectorName, name)
            const sheet = createTemporaryObject(sheetComponent, root)
            const label = findChild(sheet, "inspectorName")
            const tip = findChild(sheet, "inspectorNameToolTip")
            waitForRendering(sheet)
            verify(label.truncated)
            verify(!tip.visible)
            mouseMove(label, label.width / 2, label.height / 2)
            tryCompare(tip, "visible", true)
            compare(tip.text, name)
            compare(tip.contentItem.textFormat, Text.PlainText)
            mouseMove(root, 1, 1)
            tryCompare(tip, "visible", false)

            AppState.closeInspector()
            inspectName("Kvinnen fra Tromsø (1953)")
            waitForRendering(sheet)
            verify(!label.truncated)
            mouseMove(label, label.contentWidth / 2, label.height / 2)
            wait(Theme.toolTipDelayMs + 100)
            verify(!tip.visible)
            mouseMove(root, 1, 1)
        }

        // A name longer than the program shows: the tip holds the shown
        // (cut) text whole, not the name as the torrent gave it.
        function test_aNameLongerThanShownTipsItsShownText() {
            inspectName("Kvinnen fra Tromsø (1953) Criterion Collection ".repeat(400))
            const shown = AppState.inspectorName
            verify(shown.length <= Bench.shownTextChars + 1 && shown.endsWith("\u2026"), shown.length)
            const sheet = createTemporaryObject(sheetComponent, root)
            const label = findChild(sheet, "inspectorName")
            const tip = findChild(sheet, "inspectorNameToolTip")
            waitForRendering(sheet)
            verify(label.truncated)
            mouseMove(label, label.width / 2, label.height / 2)
            tryCompare(tip, "visible", true)
            compare(tip.text, shown)
            mouseMove(root, 1, 1)
            tryCompare(tip, "visible", false)
        }

        function test_notATorrentFile() {
            Bench.inspectTorrentFile(Qt.resolvedUrl("tst_TorrentInspectorSheet.qml"))
            tryCompare(AppState, "notice", "Couldn't read torrent: Not a valid .torrent file", kBackgroundWorkMs)
            verify(!AppState.hasInspector)
        }

        function test_closeButton() {
            AppState.inspection.inspectMagnet(magnet)
            const sheet = createTemporaryObject(sheetComponent, root)
            mouseClick(findChild(sheet, "inspectorCloseButton"))
            verify(!AppState.hasInspector)
        }
    }
}
