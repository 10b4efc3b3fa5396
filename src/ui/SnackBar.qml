import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// A short message at the bottom of its parent for a few seconds. A new message replaces the one
// shown; the text is plain text whatever it holds.
Rectangle {
    id: bar
    objectName: "snackBar"
    property var theme: ({})
    // The message shown now; empty while nothing is shown.
    property string message
    property int defaultDuration: 4000

    function show(text, durationMs) {
        message = text
        timer.interval = durationMs > 0 ? durationMs : defaultDuration
        timer.restart()
    }
    function hide() {
        timer.stop()
        message = ""
    }

    visible: message !== ""
    z: 50
    anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
    anchors.bottom: parent ? parent.bottom : undefined
    anchors.bottomMargin: 16
    width: Math.min(560, (parent ? parent.width : 600) - 32)
    height: label.implicitHeight + 28
    radius: 6
    color: theme.dark ? "#E6E1E5" : "#323232"

    Label {
        id: label
        objectName: "snackText"
        anchors.verticalCenter: parent.verticalCenter
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        text: bar.message
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        maximumLineCount: 3
        elide: Text.ElideRight
        font.pixelSize: 14
        color: bar.theme.dark ? "#1C1B1F" : "white"
    }
    // A click on the message dismisses it.
    MouseArea { anchors.fill: parent; onClicked: bar.hide() }
    Timer { id: timer; onTriggered: bar.message = "" }
}
