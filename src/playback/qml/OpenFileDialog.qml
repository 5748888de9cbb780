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
    onVisibleChanged: if (visible) FileDialogLook.dress(dialog)
    // The user of the dialog handles the same signal for the file itself.
    onAccepted: startIn.keep(selectedFile)
}
