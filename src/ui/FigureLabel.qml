import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// A label of changing figures (a time, a count), as wide as the widest text
// it may show, so what sits beside it does not shift while digits change.
Label {
    id: label

    // The longest text this label may show, e.g. the duration.
    required property string widestText

    textFormat: Text.PlainText
    color: Theme.onVideo
    font.pointSize: Theme.captionSize
    horizontalAlignment: Text.AlignHCenter
    Layout.preferredWidth: metrics.advanceWidth

    TextMetrics {
        id: metrics

        font: label.font
        text: label.widestText
    }
}
