import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavo

// A settings switch row with an optional icon and subtitle that shows only the value it is
// given: a click asks for the change (`requested`), and the row moves once the change is taken.
SwitchDelegate {
    id: sw
    property var theme: ({})
    property string iconName
    property string subtitle
    signal requested(bool value)
    Layout.fillWidth: true
    checkable: false
    leftPadding: 16
    onClicked: requested(!checked)
    contentItem: RowLayout {
        spacing: 16
        opacity: sw.enabled ? 1 : 0.5
        Icon { visible: sw.iconName !== ""; name: sw.iconName; size: 24; color: sw.theme.onSurfaceVariant || "#5F6368" }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0
            Label {
                Layout.fillWidth: true
                text: sw.text
                wrapMode: Text.Wrap
                color: sw.theme.onSurface || "black"
                rightPadding: 56
            }
            Label {
                Layout.fillWidth: true
                visible: sw.subtitle !== ""
                text: sw.subtitle
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: sw.theme.onSurfaceVariant || "#5F6368"
                rightPadding: 56
            }
        }
    }
}
