import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T

// Asks before something that cannot be undone: a title, what will happen,
// and the action's own name on the confirming button. Cancel and Escape
// change nothing.
Dialog {
    id: alert

    // What happens, one or two sentences.
    property string message
    // The confirming button's text, the action's own name.
    property string actionText

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(Theme.alertWidth, parent ? parent.width - Theme.inset * 2 : Theme.alertWidth)
    modal: true
    closePolicy: Popup.CloseOnEscape
    padding: Theme.inset
    topPadding: Theme.spacing

    background: Rectangle {
        color: Theme.panel
        radius: Theme.cornerRadius
        border.color: Theme.separator
    }

    T.Overlay.modal: Rectangle {
        color: Theme.dim
    }

    // The title and the message wrap at widths bound to the alert's own, each
    // in an item of its own that the alert lays out. Were they the header and
    // the content item themselves, the alert would hand them a new width only
    // while it takes its new height, and the lines they then wrap into would
    // change that height as it is being set: a binding loop on every change
    // of the alert's width (a window that takes its size once the screen
    // holding the alert was made).
    header: Item {
        implicitWidth: title.implicitWidth
        implicitHeight: title.implicitHeight

        Label {
            id: title

            objectName: "confirmTitle"
            width: alert.width
            text: alert.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: Theme.alertTitleLines
            elide: Text.ElideRight
            color: Theme.text
            font.pointSize: Theme.headlineSize
            font.bold: true
            horizontalAlignment: Text.AlignHCenter
            topPadding: Theme.inset
            leftPadding: Theme.inset
            rightPadding: Theme.inset
        }
    }

    contentItem: Item {
        implicitWidth: message.implicitWidth
        implicitHeight: message.implicitHeight

        Label {
            id: message

            objectName: "confirmMessage"
            width: alert.availableWidth
            text: alert.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: Theme.alertMessageLines
            elide: Text.ElideRight
            color: Theme.text
            font.pointSize: Theme.bodySize
            horizontalAlignment: Text.AlignHCenter
        }
    }

    footer: DialogButtonBox {
        alignment: Qt.AlignHCenter
        padding: Theme.spacing
        background: null
        palette.button: Theme.panelHover

        Button {
            objectName: "confirmCancelButton"
            text: "Cancel"
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        Button {
            objectName: "confirmActionButton"
            text: alert.actionText
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        }
    }
}
