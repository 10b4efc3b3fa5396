import QtQuick
import QtQuick.Controls
import Tavo

// A round map button: a 46 px circle with a 22 px icon, a tooltip, the ripple clipped to the
// circle, and a soft shadow when asked.
Item {
    id: button
    property string tip
    property string icon
    property color background: "white"
    property color foreground: "black"
    property bool shadow: true
    signal tapped()
    width: 46
    height: 46

    Rectangle {
        visible: button.shadow
        x: 0
        y: 2
        width: 46
        height: 46
        radius: 23
        color: "#33000000"
    }
    RoundButton {
        anchors.fill: parent
        padding: 0
        topInset: 0
        bottomInset: 0
        leftInset: 0
        rightInset: 0
        flat: false
        background: Rectangle { radius: 23; color: button.background }
        contentItem: Item {
            Icon {
                anchors.centerIn: parent
                name: button.icon
                size: 22
                color: button.foreground
            }
        }
        ToolTip.visible: hovered
        ToolTip.delay: 700
        ToolTip.text: button.tip
        onClicked: button.tapped()
    }
}
