pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Varmel.Ui
import Varmel.Screens

// The quality variants of one film; choosing one streams that variant.
PanelMenu {
    id: menu

    required property TorrentSearchController controller

    objectName: "qualityMenu"

    Instantiator {
        model: menu.controller.variants
        delegate: PlainMenuItem {
            required property int index
            required property string label

            text: label
            onTriggered: menu.controller.playVariant(index)
        }
        onObjectAdded: (index, object) => menu.insertItem(index, object)
        onObjectRemoved: (index, object) => menu.removeItem(object)
    }
}
