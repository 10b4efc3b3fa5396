import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// A sheet that slides up from the bottom edge over the window, with an optional title; its
// content goes in as children (a column of rows, say). Escape or a click outside closes it.
Drawer {
    id: sheet
    property var theme: ({})
    property string title
    default property alias content: column.data

    edge: Qt.BottomEdge
    modal: true
    // A dark scrim in both themes (Material's own lightens the page in the dark theme).
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.4) }
    interactive: opened
    // The drawer spans the window, so its dimmed backdrop does too (a drawer's backdrop is only
    // as wide as the drawer); the sheet itself is at most 640 wide in the middle, and a click
    // beside it closes it like a click above it.
    width: parent ? parent.width : 640
    readonly property real sheetWidth: Math.min(width, 640)
    readonly property real sheetX: (width - sheetWidth) / 2
    height: Math.min(column.implicitHeight + 24, parent ? parent.height * 0.9 : 600)
    padding: 0
    background: Item {
        MouseArea {
            anchors.fill: parent
            onClicked: sheet.close()
        }
        Rectangle {
            x: sheet.sheetX
            width: sheet.sheetWidth
            height: parent.height
            color: sheet.theme.surface || "white"
            radius: 16
            // Square lower corners.
            Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 16; color: parent.color }
            // Clicks on the sheet itself stay there.
            MouseArea { anchors.fill: parent }
        }
    }

    Flickable {
        x: sheet.sheetX
        width: sheet.sheetWidth
        height: parent.height - 12
        y: 12
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        Column {
            id: column
            width: parent.width
            Label {
                visible: sheet.title !== ""
                width: parent.width
                leftPadding: 24
                rightPadding: 24
                bottomPadding: 8
                text: sheet.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 16
                font.weight: Font.DemiBold
                color: sheet.theme.onSurface || "black"
            }
        }
    }
}
