pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Varmel.Playback
import Varmel.Ui

// The subtitle menu of the control bar: off, the offered tracks, a file of
// the user's choice, and the last load's message.
IconButton {
    id: menuButton

    required property SubtitleManager subtitles
    required property FileDialogFolders folders
    readonly property bool menuOpen: menu.visible

    objectName: "subtitleButton"
    iconName: "captions.bubble"
    tip: "Subtitles"
    tipSuppressed: menu.visible
    onClicked: menu.open()

    ControlBarMenu {
        id: menu

        objectName: "subtitleMenu"

        PlainMenuItem {
            objectName: "subtitleOff"
            text: "Off"
            checked: !menuButton.subtitles.hasSelection
            onTriggered: menuButton.subtitles.selectIndex(-1)
        }

        Instantiator {
            model: menuButton.subtitles.tracks
            delegate: PlainMenuItem {
                required property int index
                required property string name

                text: name
                checked: index === menuButton.subtitles.selectedIndex
                // File names of one film differ in their language, near the end.
                elide: Text.ElideMiddle
                onTriggered: menuButton.subtitles.selectIndex(index)
            }
            // After "Off".
            onObjectAdded: (index, object) => menu.insertItem(index + 1, object)
            onObjectRemoved: (index, object) => menu.removeItem(object)
        }

        MenuSeparator {}

        PlainMenuItem {
            objectName: "subtitleChooseFile"
            text: "Choose File\u2026"
            onTriggered: fileDialog.open()
        }

        PlainMenuItem {
            objectName: "subtitleError"
            visible: menuButton.subtitles.hasError
            height: visible ? implicitHeight : 0
            enabled: false
            text: menuButton.subtitles.error
            // Shown nowhere else: it wraps rather than being cut.
            wrapMode: Text.Wrap
        }
    }

    OpenFileDialog {
        id: fileDialog

        title: "Choose a subtitle file"
        startIn: menuButton.folders.subtitles
        objectName: "subtitleFileDialog"
        nameFilters: [FileFilters.nameFilter("Subtitles", ["srt", "vtt"])]
        onFileChosen: file => menuButton.subtitles.addLocal(file)
    }
}
