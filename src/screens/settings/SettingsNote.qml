import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A note in small text under a settings section, in the muted colour.
Label {
    property var theme: ({})
    Layout.fillWidth: true
    Layout.leftMargin: 16
    Layout.rightMargin: 16
    Layout.topMargin: 4
    Layout.bottomMargin: 8
    wrapMode: Text.Wrap
    textFormat: Text.PlainText
    font.pixelSize: 12
    color: theme.onSurfaceVariant || "#5F6368"
}
