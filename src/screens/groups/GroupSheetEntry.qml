import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavo

// One entry of the group settings' sheets (the member sheet, the ownership offer): an icon, the
// entry's text and, when given, a line under it.
ItemDelegate {
    id: entryItem
    property var theme: ({})
    property string iconName
    property string line
    Layout.fillWidth: true
    leftPadding: 24
    contentItem: RowLayout {
        spacing: 16
        Icon { name: entryItem.iconName; size: 22; color: entryItem.theme.onSurfaceVariant || "gray" }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0
            Text { Layout.fillWidth: true; text: entryItem.text; textFormat: Text.PlainText; font.pixelSize: 15; color: entryItem.theme.onSurface || "black" }
            Text { Layout.fillWidth: true; visible: entryItem.line !== ""; text: entryItem.line; textFormat: Text.PlainText; font.pixelSize: 12; color: entryItem.theme.onSurfaceVariant || "gray" }
        }
    }
}
