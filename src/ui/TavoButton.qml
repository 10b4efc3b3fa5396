import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// The filled main button: height 48, radius 14, as wide as its column; a spinner while busy. Its
// label and spinner take the theme's content colour for the primary.
Button {
    id: button
    property var theme: ({})
    property bool busy: false
    readonly property color contentColor: theme.onPrimary || "white"
    implicitHeight: theme.buttonHeight || 48
    width: parent ? parent.width : implicitWidth
    contentItem: Item {
        implicitHeight: 24
        Label {
            anchors.centerIn: parent
            visible: !button.busy
            text: button.text
            textFormat: Text.PlainText
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: button.contentColor
        }
        BusyIndicator {
            anchors.centerIn: parent
            visible: button.busy
            running: button.busy
            width: 22
            height: 22
            Material.accent: button.contentColor
        }
    }
    background: Rectangle {
        radius: button.theme.buttonRadius || 14
        color: button.theme.primary || Material.accent
        opacity: button.enabled || button.busy ? (button.down ? 0.85 : 1) : 0.45
    }
}
