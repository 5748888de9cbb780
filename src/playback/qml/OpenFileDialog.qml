import QtQuick
import QtQuick.Dialogs
import Varmel.Playback

// A dialog that opens one file, in the window's look (FileDialogLook), at
// the folder its kind of file was last chosen from. Its users handle
// fileChosen, not accepted: `selectedFile` does not outlast the acceptance.
FileDialog {
    id: dialog

    required property FileDialogFolder startIn

    // The file the user accepted.
    signal fileChosen(url file)

    fileMode: FileDialog.OpenFile
    currentFolder: startIn.startFolder
    onVisibleChanged: {
        if (!visible)
            return
        // Where the user wandered before cancelling, or a folder made or
        // removed since the dialog was made, counts for nothing.
        startIn.refresh()
        FileDialogLook.dress(dialog)
    }
    onAccepted: {
        // Read once, before anything moves the dialog: keeping the file's
        // folder moves the dialog there when it shows another (a path typed
        // on Ctrl+L), and Qt's dialog then selects what that folder lists
        // first.
        const file = selectedFile
        fileChosen(file)
        startIn.keep(file)
    }
}
