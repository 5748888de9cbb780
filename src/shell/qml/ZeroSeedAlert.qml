import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Varmel.Ui
import Varmel.Shell

// The zero-seeder question, shown while the coordinator holds one.
Dialog {
    id: alert

    objectName: "zeroSeedAlert"
    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(Theme.alertWidth, parent ? parent.width - Theme.inset * 2 : Theme.alertWidth)
    modal: true
    title: "No seeders reported"
    closePolicy: Popup.CloseOnEscape
    padding: Theme.inset
    topPadding: Theme.spacing

    function sync() {
        if (AppState.hasZeroSeedPrompt)
            alert.open()
        else
            alert.close()
    }

    Component.onCompleted: sync()
    onAccepted: AppState.answerZeroSeedPrompt(true)
    onRejected: AppState.answerZeroSeedPrompt(false)
    // Any other way out (Escape) cancels; after an answer there is nothing
    // left to cancel, whichever of the two signals comes first.
    onClosed: Qt.callLater(AppState.answerZeroSeedPrompt, false)

    Connections {
        target: AppState
        function onZeroSeedPromptChanged() { alert.sync() }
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
        text: "This torrent reports 0 seeders, so streaming may never start. You can try anyway."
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

        Button {
            objectName: "tryAnywayButton"
            text: "Try anyway"
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        }
        Button {
            objectName: "zeroSeedCancelButton"
            text: "Cancel"
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
    }
}
