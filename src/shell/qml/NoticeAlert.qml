import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Layouts
import Varmel.Ui
import Varmel.Shell

// The "Notice" alert: the one place where the application's failure texts
// appear, unchanged. Dismissing it clears the notice.
Dialog {
    id: alert

    objectName: "noticeAlert"
    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(Theme.alertWidth, parent ? parent.width - Theme.inset * 2 : Theme.alertWidth)
    modal: true
    title: "Notice"
    closePolicy: Popup.CloseOnEscape
    focus: true
    padding: Theme.inset
    topPadding: Theme.spacing

    function sync() {
        if (AppState.hasNotice)
            alert.open()
        else
            alert.close()
    }

    Component.onCompleted: sync()
    onOpened: okButton.forceActiveFocus()
    onClosed: AppState.dismissNotice()

    Connections {
        target: AppState
        function onNoticeChanged() { alert.sync() }
    }

    background: Rectangle {
        color: Theme.panel
        radius: Theme.cornerRadius
        border.color: Theme.separator
    }

    T.Overlay.modal: Rectangle {
        color: Theme.dim
    }

    header: Label {
        text: alert.title
        textFormat: Text.PlainText
        color: Theme.text
        font.pointSize: Theme.headlineSize
        font.bold: true
        horizontalAlignment: Text.AlignHCenter
        topPadding: Theme.inset
        leftPadding: Theme.inset
        rightPadding: Theme.inset
    }

    contentItem: Label {
        objectName: "noticeText"
        text: AppState.notice
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.text
        font.pointSize: Theme.bodySize
        horizontalAlignment: Text.AlignHCenter
    }

    footer: DialogButtonBox {
        alignment: Qt.AlignHCenter
        padding: Theme.spacing
        background: null

        // The alert's one button, and so its default: it takes the focus as
        // the alert opens, and Return answers it as a click does.
        Button {
            id: okButton

            objectName: "noticeOkButton"
            text: "OK"
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
        }
    }
}
