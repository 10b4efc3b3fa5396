import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// The ownership offer addressed to the user, at the top of the group and the channel settings
// screens: who offers the owner's rights and what becomes of them, "Принять" and "Отклонить".
// It takes no room while `shown` is false; the screen's controller gives the texts and decides.
Rectangle {
    id: card
    property var theme: ({})
    property bool shown: false
    property string title
    property string text
    // The buttons wait while the screen runs an action.
    property bool busy: false
    signal answered(bool accept)

    readonly property color _primary: theme.primary || "#3390EC"
    readonly property color _onSurface: theme.onSurface || "black"

    objectName: "ownershipOfferCard"
    visible: shown
    implicitHeight: visible ? offerColumn.implicitHeight + 24 : 0
    radius: 12
    color: theme.secondaryContainer || "#E8DEF8"

    ColumnLayout {
        id: offerColumn
        x: 12; y: 12
        width: parent.width - 24
        spacing: 8
        Text { objectName: "offerTitle"; Layout.fillWidth: true; text: card.title; textFormat: Text.PlainText; wrapMode: Text.Wrap; font.pixelSize: 15; font.weight: Font.DemiBold; color: card._onSurface }
        Text { objectName: "offerText"; Layout.fillWidth: true; text: card.text; textFormat: Text.PlainText; wrapMode: Text.Wrap; font.pixelSize: 14; color: card._onSurface }
        RowLayout {
            spacing: 8
            FilledButton {
                id: accept
                objectName: "offerAccept"
                theme: card.theme
                text: "Принять"
                Layout.minimumWidth: 96; Layout.minimumHeight: 44
                enabled: !card.busy
                onClicked: card.answered(true)
            }
            Button {
                id: decline
                objectName: "offerDecline"
                text: "Отклонить"
                flat: true
                font.capitalization: Font.MixedCase
                Layout.minimumWidth: 96; Layout.minimumHeight: 44
                enabled: !card.busy
                onClicked: card.answered(false)
                contentItem: Text { text: decline.text; textFormat: Text.PlainText; horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter; font.pixelSize: 14; color: card._primary }
                background: Rectangle { radius: 18; color: "transparent"; border.width: 1; border.color: card.theme.outline || "#79747E"; opacity: decline.enabled ? 1 : 0.4 }
            }
        }
    }
}
