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
    interactive: opened
    width: parent ? Math.min(parent.width, 640) : 640
    x: parent ? (parent.width - width) / 2 : 0
    height: Math.min(column.implicitHeight + 24, parent ? parent.height * 0.9 : 600)
    padding: 0
    background: Rectangle {
        color: sheet.theme.surface || "white"
        radius: 16
        // Square lower corners.
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 16; color: parent.color }
    }

    Flickable {
        anchors.fill: parent
        anchors.topMargin: 12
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
