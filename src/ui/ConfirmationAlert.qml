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

    header: Label {
        objectName: "confirmTitle"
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

    contentItem: Label {
        objectName: "confirmMessage"
        text: alert.message
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        maximumLineCount: Theme.alertMessageLines
        elide: Text.ElideRight
        color: Theme.text
        font.pointSize: Theme.bodySize
        horizontalAlignment: Text.AlignHCenter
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
