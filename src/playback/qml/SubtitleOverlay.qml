import QtQuick
import QtQuick.Controls.Basic
import Varmel.Playback
import Varmel.Ui

// The text of the cue under the playhead, above the control bar. It takes no
// clicks and shows nothing without a current cue.
Item {
    id: overlay

    required property SubtitleManager subtitles

    enabled: false

    Label {
        objectName: "subtitleText"
        visible: overlay.subtitles.hasCurrentText
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: Theme.subtitleBottomMargin
        width: Math.min(implicitWidth, overlay.width - 2 * Theme.inset)
        leftPadding: Theme.playerPanelSpacing
        rightPadding: Theme.playerPanelSpacing
        topPadding: Theme.subtitleVerticalPadding
        bottomPadding: Theme.subtitleVerticalPadding
        text: overlay.subtitles.currentText
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        maximumLineCount: Theme.subtitleMaxLines
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
        color: Theme.onVideo
        // Large enough to read on a big window; never below the text style.
        font.pointSize: Math.max(Theme.title2Size, Math.round(overlay.height * Theme.subtitleScreenShare))
        font.weight: Font.Medium
        background: Rectangle {
            radius: Theme.subtitleRadius
            color: Qt.rgba(0, 0, 0, Theme.subtitleBackdropOpacity)
        }
    }
}
