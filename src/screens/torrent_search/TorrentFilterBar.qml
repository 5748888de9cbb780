pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Varmel.Ui
import Varmel.Screens

// Resolution, format, size limit and sources of the shown results, with the
// count of rows shown.
RowLayout {
    id: bar

    required property TorrentSearchController controller
    readonly property TorrentResultsModel results: controller.results

    spacing: Theme.spacing

    FilterPicker {
        objectName: "resolutionPicker"
        Layout.fillWidth: true
        Layout.maximumWidth: implicitWidth
        title: "Resolution"
        model: bar.results.resolutionChoices
        currentIndex: bar.results.resolutionIndex
        onChosen: index => bar.results.resolutionIndex = index
    }

    FilterPicker {
        objectName: "formatPicker"
        Layout.fillWidth: true
        Layout.maximumWidth: implicitWidth
        title: "Format"
        model: bar.results.formatChoices
        currentIndex: bar.results.formatIndex
        onChosen: index => bar.results.formatIndex = index
    }

    FilterPicker {
        objectName: "maxSizePicker"
        Layout.fillWidth: true
        Layout.maximumWidth: implicitWidth
        title: "Max size"
        model: bar.results.maxSizeLabels
        currentIndex: bar.results.maxSizeIndex
        onChosen: index => bar.results.maxSizeIndex = index
    }

    Button {
        id: sourcesButton

        objectName: "sourcesButton"
        Layout.preferredWidth: Theme.sourcesMenuWidth
        text: "Sources"
        font.pointSize: Theme.captionSize
        onClicked: sourcesMenu.popup(sourcesButton, 0, sourcesButton.height)

        PanelMenu {
            id: sourcesMenu

            objectName: "sourcesMenu"

            Instantiator {
                model: bar.controller.sources
                delegate: PlainMenuItem {
                    required property int index
                    required property string name
                    required property bool shown

                    text: name
                    checkable: true
                    checked: shown
                    onToggled: bar.controller.sources.setShown(index, checked)
                }
                onObjectAdded: (index, object) => sourcesMenu.insertItem(index, object)
                onObjectRemoved: (index, object) => sourcesMenu.removeItem(object)
            }
        }
    }

    Item {
        Layout.fillWidth: true
        Layout.minimumWidth: 0
    }

    Label {
        objectName: "resultCount"
        text: bar.results.countText
        textFormat: Text.PlainText
        color: Theme.secondaryText
        font.pointSize: Theme.captionSize
    }
}
