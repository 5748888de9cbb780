import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Varmel.Playback

// A playback time in the control bar, as wide as the widest time it may show
// so the scrubber does not shift while digits change.
Label {
    id: label

    required property double seconds
    // The longest time this label may show (the duration).
    required property double widest

    text: PlayerFormat.time(seconds)
    textFormat: Text.PlainText
    color: Theme.onVideo
    font.pointSize: Theme.captionSize
    horizontalAlignment: Text.AlignHCenter
    Layout.preferredWidth: metrics.advanceWidth

    TextMetrics {
        id: metrics

        font: label.font
        text: PlayerFormat.widestTime(Math.max(label.seconds, label.widest))
    }
}
