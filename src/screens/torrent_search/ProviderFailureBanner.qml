pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Varmel.Ui
import Varmel.Screens

// The providers that failed in the current search, in one banner however
// many fail, so the results keep their room: a lone failure's message, else
// how many failed and their names. Details lists each reason, with the way
// to mend it, in a panel below that scrolls within the room it is given.
Rectangle {
    id: banner

    required property ProviderFailureListModel failures
    // The most the list of reasons may take below the banner.
    property real detailsMaximumHeight: Theme.failureListMaximumHeight
    // The list makes and lays out its rows this far beyond its view: farther
    // than the rows of any number of providers reach.
    readonly property real rowsMadeBeyondView: 1e7

    signal openSettings()
    // A failure's own way to Settings, by its row of `failures`.
    signal openProviderSettings(int row)

    implicitHeight: row.implicitHeight + Theme.bannerPadding * 2
    radius: Theme.bannerRadius
    color: Qt.rgba(Theme.warning.r, Theme.warning.g, Theme.warning.b, Theme.warningFillOpacity)

    // A search without failures hides the banner, and its list with it.
    onVisibleChanged: if (!visible) details.close()

    RowLayout {
        id: row

        anchors.fill: parent
        anchors.margins: Theme.bannerPadding
        spacing: 8

        Icon {
            name: "exclamationmark.triangle.fill"
            tint: Theme.warning
        }

        Label {
            id: summary

            objectName: "bannerMessage"
            Layout.fillWidth: true
            text: banner.failures.summary
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            color: Theme.text
            font.pointSize: Theme.bodySize
        }

        Button {
            objectName: "failureDetailsButton"
            // A lone message cut short reads whole there too.
            visible: banner.failures.count > 1 || summary.truncated
            text: "Details\u2026"
            onClicked: details.open()
        }

        Button {
            objectName: "openSettingsButton"
            visible: banner.failures.offersSettings
            text: "Open Settings"
            onClicked: banner.openSettings()
        }
    }

    Popup {
        id: details

        objectName: "failureDetails"
        y: banner.height + Theme.smallSpacing
        width: banner.width
        height: Math.min(implicitHeight, banner.detailsMaximumHeight)
        padding: Theme.menuPadding
        focus: true

        background: Rectangle {
            color: Theme.panel
            border.color: Theme.separator
            radius: Theme.smallCornerRadius
        }

        contentItem: ListView {
            id: list

            objectName: "failureList"
            // Every row is made as the list is, however far from its view,
            // so that the list's height is the rows' true heights added up.
            // Rows made only as they scroll into view would be placed by an
            // estimate of the others' heights: the last row, reached by
            // Shift+Tab from the first, would show cut off, and the panel,
            // sized by that estimate, would resize the list that makes it
            // (a binding loop over its height). One row per failed provider.
            displayMarginBeginning: banner.rowsMadeBeyondView
            displayMarginEnd: banner.rowsMadeBeyondView
            implicitHeight: contentHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: banner.failures
            Accessible.name: "Failed providers"
            // Tab goes through the rows' ways to Settings in the rows' order,
            // and the row it reaches becomes current, its way to Settings
            // focused. Qt's own Tab would follow the order the list happened
            // to make its rows in, which scrolling shuffles. Until the first
            // Tab no row is current and the list holds the focus.
            focus: true
            currentIndex: -1
            keyNavigationEnabled: false
            Keys.onTabPressed: event => tabFrom(-1, event)
            Keys.onBacktabPressed: event => tabFrom(-1, event)

            function tabFrom(row: int, event: KeyEvent) {
                const forward = event.key === Qt.Key_Tab && !(event.modifiers & Qt.ShiftModifier)
                currentIndex = banner.failures.nextMendable(row, forward)
                if (currentItem)
                    currentItem.showTabFocus()
            }

            ScrollBar.vertical: ListScrollBar {
                objectName: "failureScrollBar"
            }

            delegate: FocusScope {
                id: failure

                required property int index
                required property string name
                required property string message
                required property bool offersSettings
                required property string accessibleName

                width: ListView.view.width
                implicitHeight: failureRow.implicitHeight + 2 * Theme.bannerPadding
                Accessible.role: Accessible.ListItem
                Accessible.name: failure.accessibleName

                // The list gave the row its focus as current row, by no reason a
                // button draws; Tab's reason makes it draw it.
                function showTabFocus() {
                    settingsButton.forceActiveFocus(Qt.TabFocusReason)
                    settingsButton.focusReason = Qt.TabFocusReason
                }

                Rectangle {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    visible: failure.index > 0
                    height: 1
                    color: Theme.separator
                }

                RowLayout {
                    id: failureRow

                    anchors.fill: parent
                    anchors.margins: Theme.bannerPadding
                    // Clear of the scroll bar.
                    anchors.rightMargin: Theme.bannerPadding + Theme.scrollBarWidth
                    spacing: 8

                    Icon {
                        Layout.alignment: Qt.AlignTop
                        name: "xmark.octagon.fill"
                        tint: Theme.failure
                    }

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: Theme.badgeLineSpacing

                        Label {
                            objectName: "failureName"
                            Layout.fillWidth: true
                            text: failure.name
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            color: Theme.text
                            font.pointSize: Theme.bodySize
                            font.bold: true
                        }

                        Label {
                            objectName: "failureMessage"
                            Layout.fillWidth: true
                            text: failure.message
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: Theme.secondaryText
                            font.pointSize: Theme.calloutSize
                        }
                    }

                    Button {
                        id: settingsButton

                        objectName: "failureSettingsButton"
                        Layout.alignment: Qt.AlignTop
                        // The row's focus, as the current row, is its way to Settings.
                        focus: true
                        visible: failure.offersSettings
                        text: "Open Settings"
                        // A dozen rows have this button: the name says whose it is.
                        Accessible.name: text + " for " + failure.name
                        Keys.onTabPressed: event => list.tabFrom(failure.index, event)
                        Keys.onBacktabPressed: event => list.tabFrom(failure.index, event)
                        // Tab reaches rows below the shown part of the list:
                        // the one it reaches comes into view.
                        onActiveFocusChanged: {
                            if (activeFocus)
                                list.positionViewAtIndex(failure.index, ListView.Contain)
                        }
                        onClicked: {
                            details.close()
                            banner.openProviderSettings(failure.index)
                        }
                    }
                }
            }
        }
    }
}
