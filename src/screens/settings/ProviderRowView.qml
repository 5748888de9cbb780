pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Varmel.Ui
import Varmel.Screens

// One provider of the settings form: its toggle, name and caption, Edit or
// Done, the trash, and while open the editor of its addresses and key with
// the connection test. The row object holds the edit texts; the fields
// only show them and hand back what the user types.
ColumnLayout {
    id: view

    required property SettingsStore settings
    required property ProviderRegistry registry
    required property string providerId

    readonly property alias row: row

    // The trash was pressed: the screen asks before the provider goes.
    signal removeRequested(ProviderRow row)

    objectName: "providerRow"
    spacing: Theme.providerRowSpacing

    ProviderRow {
        id: row

        settings: view.settings
        registry: view.registry
        providerId: view.providerId
    }

    Component.onCompleted: row.appeared()

    RowLayout {
        Layout.fillWidth: true
        spacing: Theme.spacing

        SettingSwitch {
            objectName: "providerToggle"
            checked: row.enabled
            Accessible.name: "Use " + row.name
            onToggled: row.setProviderEnabled(checked)
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            Label {
                objectName: "providerName"
                Layout.fillWidth: true
                text: row.name
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.text
                font.pointSize: Theme.bodySize
            }

            Label {
                objectName: "providerCaption"
                Layout.fillWidth: true
                text: row.caption
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.secondaryText
                font.pointSize: Theme.captionSize
            }
        }

        Button {
            objectName: "editButton"
            visible: !row.isCatalogue
            flat: true
            text: row.expanded ? "Done" : "Edit"
            Accessible.name: text + " " + row.name
            onClicked: row.toggleExpanded()
        }

        IconButton {
            objectName: "trashButton"
            iconName: "trash"
            tint: Theme.failure
            size: Theme.iconSize
            accessibleName: "Delete " + row.name
            onClicked: view.removeRequested(row)
        }
    }

    ColumnLayout {
        objectName: "providerEditor"
        Layout.fillWidth: true
        visible: row.expanded && !row.isCatalogue
        spacing: Theme.providerRowSpacing

        TextField {
            objectName: "baseField"
            Layout.fillWidth: true
            placeholderText: "Base URL (https://\u2026)"
            Accessible.name: placeholderText
            maximumLength: row.baseMaximumLength
            text: row.base
            onTextEdited: row.base = text
            onAccepted: row.commit()
        }

        Label {
            objectName: "plainHttpWarning"
            Layout.fillWidth: true
            visible: row.showsPlainHttpWarning
            text: "Plain http is less private and may be blocked. Prefer https."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.warning
            font.pointSize: Theme.captionSize
        }

        Label {
            objectName: "invalidBaseWarning"
            Layout.fillWidth: true
            visible: !row.baseValid
            text: "Enter a full http:// or https:// address with a host."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.failure
            font.pointSize: Theme.captionSize
        }

        Label {
            Layout.fillWidth: true
            text: "Mirrors (one per line, tried in order if the address above fails)"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.secondaryText
            font.pointSize: Theme.captionSize
        }

        ScrollView {
            objectName: "mirrorsScroller"
            Layout.fillWidth: true
            Layout.preferredHeight: mirrorsEditor.topPadding + mirrorsEditor.bottomPadding
                                    + Theme.mirrorsEditorLines * Math.ceil(mirrorsLine.lineSpacing)
            clip: true

            TextArea {
                id: mirrorsEditor

                objectName: "mirrorsEditor"
                Accessible.name: "Mirrors"
                text: row.mirrorsEditorText
                textFormat: TextEdit.PlainText
                font.family: Theme.monospaceFamily
                font.pointSize: Theme.bodySize
                color: Theme.text
                background: Rectangle {
                    radius: Theme.smallCornerRadius
                    color: Theme.background
                    border.color: Theme.separator
                }
                // Every change goes to the row through the guard, which
                // takes back an edit the row refuses. The row keeps the text
                // it gave, so the echo of this binding stops there; it never
                // hands back what was typed.
                TextEntryGuard {
                    target: mirrorsEditor
                    judge: row
                }

                FontMetrics {
                    id: mirrorsLine

                    font: mirrorsEditor.font
                }
            }
        }

        Label {
            objectName: "mirrorsMessage"
            Layout.fillWidth: true
            visible: row.mirrorsMessage !== ""
            text: row.mirrorsMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.failure
            font.pointSize: Theme.captionSize
        }

        Label {
            objectName: "invalidMirrors"
            Layout.fillWidth: true
            visible: row.invalidMirrorsText !== ""
            text: row.invalidMirrorsText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: Theme.invalidMirrorsLines
            elide: Text.ElideRight
            color: Theme.failure
            font.pointSize: Theme.captionSize
        }

        // Qt 6.4 gives a password field no accessible name: the group
        // around the key field carries its title.
        Item {
            objectName: "apiKeyGroup"
            Layout.fillWidth: true
            implicitHeight: keyField.implicitHeight
            visible: row.isTorznab
            Accessible.role: Accessible.Grouping
            Accessible.name: keyField.title

            SecretField {
                id: keyField

                objectName: "apiKeyField"
                anchors.left: parent.left
                anchors.right: parent.right
                title: "API key (optional)"
                maximumLength: row.apiKeyMaximumLength
                secret: row.apiKey
                onSecretEdited: secret => row.apiKey = secret

                Connections {
                    target: row

                    function onApiKeyRefused() {
                        keyField.showSecret()
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacing

            Button {
                objectName: "testButton"
                text: "Test Connection"
                icon.source: Theme.symbolSource("bolt.horizontal")
                icon.color: enabled ? Theme.text : Theme.disabledText
                icon.width: Theme.smallIconSize
                icon.height: Theme.smallIconSize
                enabled: !row.testing
                onClicked: row.test()
            }

            Spinner {
                objectName: "testSpinner"
                visible: row.testing
                running: row.testing
                size: Theme.busyIndicatorSize
                Accessible.name: "Testing"
            }

            Button {
                objectName: "cancelTestButton"
                text: "Cancel"
                visible: row.testing
                onClicked: row.cancelTest()
            }

            Label {
                objectName: "lastWorking"
                Layout.fillWidth: true
                visible: row.lastWorkingText !== ""
                text: row.lastWorkingText
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.secondaryText
                font.pointSize: Theme.captionSize
            }
        }

        Repeater {
            objectName: "testResults"
            model: row.results

            delegate: RowLayout {
                id: result

                required property string url
                required property string detailText
                required property string verdict

                Layout.fillWidth: true
                spacing: Theme.resultRowSpacing

                Icon {
                    Layout.alignment: Qt.AlignTop
                    name: result.verdict === "ok" ? "checkmark.circle.fill"
                        : result.verdict === "format" ? "exclamationmark.triangle.fill" : "xmark.octagon.fill"
                    tint: result.verdict === "ok" ? Theme.positive
                        : result.verdict === "format" ? Theme.warning : Theme.failure
                    size: Theme.smallIconSize
                    description: result.verdict === "ok" ? "Passed"
                        : result.verdict === "format" ? "Unexpected format" : "Failed"
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: Theme.resultLineSpacing

                    Label {
                        objectName: "resultUrl"
                        Layout.fillWidth: true
                        text: result.url
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        color: Theme.text
                        font.family: Theme.monospaceFamily
                        font.pointSize: Theme.captionSize
                    }

                    Label {
                        objectName: "resultDetail"
                        Layout.fillWidth: true
                        text: result.detailText
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        maximumLineCount: Theme.resultDetailLines
                        elide: Text.ElideRight
                        color: Theme.secondaryText
                        font.pointSize: Theme.captionSize
                    }
                }
            }
        }
    }
}
