import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A section title inside a settings screen, in the primary colour.
Label {
    property var theme: ({})
    Layout.fillWidth: true
    Layout.topMargin: 16
    Layout.bottomMargin: 4
    leftPadding: 16
    rightPadding: 16
    textFormat: Text.PlainText
    font.pixelSize: 14
    font.weight: Font.DemiBold
    color: theme.primary || "#3390EC"
}
