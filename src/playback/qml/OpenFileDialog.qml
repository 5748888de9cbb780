import QtQuick
import QtQuick.Dialogs
import Varmel.Playback

// A dialog that opens one file, in the window's look (FileDialogLook), at
// the folder its kind of file was last chosen from.
FileDialog {
    id: dialog

    required property FileDialogFolder startIn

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
    // The user of the dialog handles the same signal for the file itself.
    onAccepted: startIn.keep(selectedFile)
}
