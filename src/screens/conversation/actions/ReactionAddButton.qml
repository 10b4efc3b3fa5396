import QtQuick
import Tavo

// The add-reaction button after the chips.
Rectangle {
    id: button
    property var theme: ({})
    signal clicked()
    implicitWidth: 16 + 12
    implicitHeight: 16 + 6
    radius: 12
    color: button.theme.surfaceContainerHighest || (button.theme.dark ? "#36343B" : "#ECE6F0")
    Icon {
        anchors.centerIn: parent
        name: "add_reaction"
        size: 16
        color: button.theme.onSurfaceVariant || button.theme.onSurface || "black"
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
