pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Varmel.Ui
import Varmel.Screens

// The folder chooser in the window's own look, where the desktop has none
// for Qt to show: it opens at the folder now set, walks into subfolders and
// up, makes a new folder inside the shown one, and reports the shown folder
// when "Choose" is pressed.
SheetFrame {
    id: sheet

    property string title
    // The folder now set; the chooser opens there (or above it).
    property string startFolder
    // Whether the new folder's name field is shown.
    property bool naming: false
    readonly property alias browser: browser

    signal chosen(url folder)

    padding: Theme.addSheetPadding
    palette.button: Theme.panelHover
    palette.base: Theme.panel
    palette.text: Theme.text
    palette.buttonText: Theme.text
    palette.windowText: Theme.text

    onAboutToShow: {
        browser.openAt(startFolder)
        naming = false
        nameField.text = ""
    }

    FolderBrowser {
        id: browser
    }

    function makeFolder() {
        if (browser.makeFolder(nameField.text)) {
            naming = false
            nameField.text = ""
        }
    }

    // A name still in the new folder's field is made and chosen, a typed
    // path gone to; what cannot be keeps the sheet open with its reason.
    function choose() {
        const folder = browser.choose(pathField.text, naming ? nameField.text : "")
        if (folder.toString() === "")
            return
        chosen(folder)
        close()
    }

    contentItem: ColumnLayout {
        spacing: Theme.spacing

        Label {
            Layout.fillWidth: true
            text: sheet.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: Theme.text
            font.pointSize: Theme.title2Size
            font.bold: true
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.smallSpacing

            Button {
                objectName: "upButton"
                text: "Enclosing Folder"
                Accessible.name: "Enclosing folder"
                enabled: browser.canGoUp
                opacity: enabled ? 1 : Theme.disabledOpacity
                onClicked: browser.goUp()
            }

            // The shown folder; a path typed here is gone to with Return
            // (or by "Choose").
            TextField {
                id: pathField

                objectName: "chooserPath"
                Layout.fillWidth: true
                text: browser.folder
                placeholderText: "Folder path"
                Accessible.name: "Folder path"
                color: Theme.text
                placeholderTextColor: Theme.tertiaryText
                font.pointSize: Theme.bodySize
                selectByMouse: true
                onTextEdited: browser.clearError()
                onAccepted: browser.goTo(text)

                background: Rectangle {
                    implicitHeight: Theme.buttonHeight
                    color: Theme.panel
                    radius: Theme.smallSpacing
                    border.color: pathField.activeFocus ? Theme.accent : Theme.separator
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: Theme.panel
            radius: Theme.cornerRadius

            ListView {
                id: folders

                objectName: "chooserFolders"
                anchors.fill: parent
                anchors.margins: Theme.smallSpacing
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: browser.subfolders
                ScrollBar.vertical: ScrollBar {}
                Accessible.name: "Folders in " + browser.folder

                delegate: ItemDelegate {
                    id: entry

                    required property string modelData

                    width: ListView.view.width
                    text: modelData
                    Accessible.name: "Open " + modelData
                    onClicked: browser.enter(modelData)

                    contentItem: Label {
                        text: entry.modelData
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        verticalAlignment: Text.AlignVCenter
                        color: Theme.text
                        font.pointSize: Theme.bodySize
                    }

                    background: Rectangle {
                        radius: Theme.smallSpacing
                        color: entry.hovered || entry.visualFocus ? Theme.hover : "transparent"
                    }
                }

                Label {
                    objectName: "noSubfolders"
                    anchors.centerIn: parent
                    visible: folders.count === 0
                    text: "No folders inside"
                    textFormat: Text.PlainText
                    color: Theme.secondaryText
                    font.pointSize: Theme.bodySize
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            visible: sheet.naming
            spacing: Theme.smallSpacing

            TextField {
                id: nameField

                objectName: "newFolderName"
                Layout.fillWidth: true
                placeholderText: "Name of the new folder"
                Accessible.name: "Name of the new folder"
                color: Theme.text
                placeholderTextColor: Theme.tertiaryText
                font.pointSize: Theme.bodySize
                onTextEdited: browser.clearError()
                onAccepted: sheet.makeFolder()
            }

            Button {
                objectName: "createFolderButton"
                text: "Create"
                Accessible.name: "Create the new folder"
                enabled: nameField.text !== ""
                opacity: enabled ? 1 : Theme.disabledOpacity
                onClicked: sheet.makeFolder()
            }
        }

        Label {
            objectName: "chooserError"
            Layout.fillWidth: true
            visible: browser.error !== ""
            text: browser.error
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.failure
            font.pointSize: Theme.captionSize
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.smallSpacing

            Button {
                objectName: "newFolderButton"
                text: "New Folder"
                Accessible.name: "New folder"
                onClicked: {
                    sheet.naming = true
                    nameField.forceActiveFocus()
                }
            }

            Item {
                Layout.fillWidth: true
            }

            Button {
                objectName: "chooserCancelButton"
                text: "Cancel"
                onClicked: sheet.close()
            }

            Button {
                objectName: "chooseFolderButton"
                text: "Choose"
                Accessible.name: "Choose " + browser.folder
                highlighted: true
                palette.dark: Theme.accent
                onClicked: sheet.choose()
            }
        }
    }
}
