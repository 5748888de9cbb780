import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Varmel.Ui
import Varmel.Screens

// "Add Provider": a name, a kind, an address and (for Torznab) a key, all
// kept as typed. The screen makes a fresh sheet, and so a fresh form, for
// each opening.
SheetFrame {
    id: sheet

    required property ProviderRegistry registry

    readonly property alias form: form

    objectName: "addProviderSheet"
    width: Math.min(Theme.addSheetWidth, parent ? areaWidth - Theme.inset * 2 : Theme.addSheetWidth)
    height: Math.min(implicitHeight, parent ? areaHeight - Theme.inset * 2 : implicitHeight)
    padding: Theme.addSheetPadding
    palette.button: Theme.panelHover
    palette.base: Theme.panel

    AddProviderForm {
        id: form

        registry: sheet.registry
    }

    contentItem: ColumnLayout {
        spacing: Theme.spacing

        Label {
            text: "Add Provider"
            textFormat: Text.PlainText
            color: Theme.text
            font.pointSize: Theme.title2Size
            font.bold: true
        }

        Label {
            text: "Name"
            textFormat: Text.PlainText
            color: Theme.secondaryText
            font.pointSize: Theme.captionSize
        }

        TextField {
            objectName: "nameField"
            Layout.fillWidth: true
            Accessible.name: "Name"
            text: form.name
            onTextEdited: form.name = text
            focus: true
        }

        Label {
            text: "Type"
            textFormat: Text.PlainText
            color: Theme.secondaryText
            font.pointSize: Theme.captionSize
        }

        ComboBox {
            objectName: "kindPicker"
            Layout.fillWidth: true
            Accessible.name: "Type"
            model: form.kindLabels
            currentIndex: form.kindIndex
            onActivated: index => form.kindIndex = index
        }

        Label {
            Layout.fillWidth: true
            text: form.urlTitle
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.secondaryText
            font.pointSize: Theme.captionSize
        }

        TextField {
            objectName: "urlField"
            Layout.fillWidth: true
            Accessible.name: form.urlTitle
            text: form.url
            onTextEdited: form.url = text
        }

        Label {
            visible: form.showsKey
            text: "API key (optional)"
            textFormat: Text.PlainText
            color: Theme.secondaryText
            font.pointSize: Theme.captionSize
        }

        // Qt 6.4 gives a password field no accessible name: the group
        // around the key field carries its title.
        Item {
            Layout.fillWidth: true
            implicitHeight: keyField.implicitHeight
            visible: form.showsKey
            Accessible.role: Accessible.Grouping
            Accessible.name: keyField.title

            SecretField {
                id: keyField

                objectName: "keyField"
                anchors.left: parent.left
                anchors.right: parent.right
                title: "API key (optional)"
                secret: form.key
                onSecretEdited: secret => form.key = secret
            }
        }

        // A provider the settings had no room for: the sheet stays open
        // with what was typed.
        Label {
            objectName: "addMessage"
            Layout.fillWidth: true
            visible: form.message !== ""
            text: form.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.failure
            font.pointSize: Theme.captionSize
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: Theme.smallSpacing
            spacing: Theme.spacing

            Item {
                Layout.fillWidth: true
            }

            Button {
                objectName: "cancelButton"
                text: "Cancel"
                onClicked: sheet.close()
            }

            Button {
                objectName: "addButton"
                text: "Add"
                highlighted: true
                palette.dark: Theme.accent
                enabled: form.valid
                opacity: enabled ? 1 : Theme.disabledOpacity
                onClicked: {
                    if (form.add())
                        sheet.close()
                }
            }
        }
    }
}
