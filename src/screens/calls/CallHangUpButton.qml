import QtQuick
import QtQuick.Controls
import Tavo

// The compact hang-up button of the minimised pill and of the conversation's call banner: the
// hang-up handset in the error colour, "Завершить" as its tooltip.
Rectangle {
    id: button
    property color tint: "#BA1A1A"
    property real glyphSize: 20
    signal activated()
    width: 36
    height: 36
    radius: 18
    color: area.containsMouse ? Qt.rgba(tint.r, tint.g, tint.b, 0.12) : "transparent"
    Accessible.role: Accessible.Button
    Accessible.name: "Завершить"
    CallHandsetIcon { anchors.centerIn: parent; name: "call_end"; size: button.glyphSize; color: button.tint }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: button.activated()
    }
    ToolTip.visible: area.containsMouse && area.Window.window !== null
    ToolTip.delay: 500
    ToolTip.text: "Завершить"
}
