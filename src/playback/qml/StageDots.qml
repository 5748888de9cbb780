import QtQuick
import Varmel.Playback
import Varmel.Ui

// One dot per stage before playing; the stages reached are lit.
Row {
    id: dots

    required property int lit

    spacing: Theme.smallSpacing

    Repeater {
        // A fixed handful of dots, not a list of data.
        model: PlayerFormat.stageDots
        delegate: Rectangle {
            required property int index

            width: Theme.stageDotSize
            height: Theme.stageDotSize
            radius: width / 2
            color: index < dots.lit ? Theme.accent : Qt.rgba(1, 1, 1, Theme.unlitDotOpacity)
        }
    }
}
