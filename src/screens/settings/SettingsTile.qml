import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavo

// A settings row: icon, title, optional subtitle, and an optional item at the end.
ItemDelegate {
    id: tile
    property var theme: ({})
    property string iconName
    property color iconColor: tile.theme.onSurfaceVariant || "#5F6368"
    property color textColor: tile.theme.onSurface || "black"
    property string subtitle
    property Component trailing: null
    Layout.fillWidth: true
    leftPadding: 16
    rightPadding: 12
    contentItem: RowLayout {
        spacing: 16
        opacity: tile.enabled ? 1 : 0.5
        Icon { visible: tile.iconName !== ""; name: tile.iconName; size: 24; color: tile.iconColor }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0
            Label {
                Layout.fillWidth: true
                text: tile.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: tile.textColor
            }
            Label {
                Layout.fillWidth: true
                visible: tile.subtitle !== ""
                text: tile.subtitle
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: tile.theme.onSurfaceVariant || "#5F6368"
            }
        }
        Loader { sourceComponent: tile.trailing }
    }
}
