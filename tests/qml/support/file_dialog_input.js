.pragma library
.import "items.js" as Items

// A user's input in Qt's own file dialog (Qt Quick Dialogs, Qt 6.4, shown
// where the desktop has no dialog of its own): the path bar's Ctrl+L field,
// a double click on a listed file, a click on it and Open. Each function takes
// the TestCase that sends the input and checks what it waits for; `list` is
// the dialog's listing ("fileDialogListView"), found in the window's overlay.

// The local path of a file: URL.
function localPath(url) {
    return decodeURIComponent(String(url).replace(/^file:\/\//, ""))
}

function folderOf(path) {
    return path.replace(/\/[^\/]*$/, "")
}

// The path bar above the listing, which Ctrl+L turns into a text field.
function pathBar(list) {
    return Items.findItem(list.parent, item => item.upButton !== undefined && item.textField !== undefined)
}

// Ctrl+L, then `path` typed whole over the folder the field shows, then
// Return: a folder's path moves the dialog there, a file's path chooses it.
function typePath(test, list, path) {
    const bar = pathBar(list)
    test.verify(bar, "the path bar")
    test.keyClick(Qt.Key_L, Qt.ControlModifier)
    test.tryVerify(() => bar.textField.visible && bar.textField.activeFocus, 5000, "the path field after Ctrl+L")
    // The field opens with the folder shown, all selected: typing replaces it.
    for (const character of path)
        test.keyClick(character)
    test.compare(bar.textField.text, path)
    test.keyClick(Qt.Key_Return)
}

// Waits until the dialog shows a row for `fileName`; that row. The row
// is made a little after the listing has the file.
function rowFor(test, dialog, list, fileName) {
    let row = null
    test.tryVerify(() => {
        row = Items.findItem(list.contentItem, item => item.fileName === fileName && item.fileIsDir !== undefined)
        return row !== null && row.visible && row.height > 0
    }, 5000, fileName + " shown in " + dialog.currentFolder)
    return row
}

// The ways a user chooses a file, for tables of cases.
const typed = "typed path"
const doubleClick = "double click"
const clickOpen = "click and Open"

// Chooses `file` (a file: URL) in the dialog shown, as `how` says. For a
// double click or a click, a dialog that shows another folder is first
// walked to the file's folder with the path field.
function choose(test, dialog, list, file, how) {
    const path = localPath(file)
    if (how === typed) {
        typePath(test, list, path)
        return
    }
    if (localPath(dialog.currentFolder) !== folderOf(path)) {
        typePath(test, list, folderOf(path))
        test.tryVerify(() => localPath(dialog.currentFolder) === folderOf(path), 5000,
                       "walked to " + folderOf(path) + ", at " + dialog.currentFolder)
    }
    const row = rowFor(test, dialog, list, path.replace(/.*\//, ""))
    if (how === doubleClick) {
        test.mouseDoubleClickSequence(row)
        return
    }
    test.mouseClick(row)
    test.tryCompare(list, "currentIndex", row.index)
    const open = Items.findItem(list.parent, item => item.text === "Open" && item.clicked !== undefined)
    test.verify(open, "the Open button")
    test.tryCompare(open, "enabled", true)
    test.mouseClick(open)
}
