import QtQuick
import QtQuick.Controls

// The PIN entry page; the PIN lock brings its keypad. Until then it is a plain cover.
Rectangle {
    color: "#17212B"
    Label {
        anchors.centerIn: parent
        text: "Tavo"
        color: "white"
        font.pixelSize: 28
    }
}
