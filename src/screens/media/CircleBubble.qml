import QtQuick
import QtQuick.Controls
import Tavo

// A round video: a 200 px disc with a play sign (a spinner while it starts), the ring around it
// and a full-screen button at its bottom right. A tap on the disc fetches the file and plays it
// looping with sound, shown inside the disc; a tap while it plays starts it again from the
// beginning. A long press or a right click asks for the message menu. After a failed start "не воспроизводится" and "Повторить" stand above the disc.
Column {
    id: circle
    property QtObject session
    property var attachment: ({})
    property var theme: ({})
    readonly property alias controller: ctl
    // A long press or a right click on the disc: the message menu.
    signal menuRequested()
    objectName: "circleBubble"
    spacing: 4

    CircleBubbleController {
        id: ctl
        session: circle.session
        attachment: circle.attachment
        videoOutput: picture
    }

    Row {
        visible: ctl.error !== ""
        spacing: 6
        Text {
            objectName: "circleError"
            text: ctl.error
            textFormat: Text.PlainText
            font.pixelSize: 11
            color: circle.theme.error || "#BA1A1A"
        }
        Text {
            objectName: "circleRetry"
            visible: ctl.retry
            text: "Повторить"
            textFormat: Text.PlainText
            font.pixelSize: 11
            font.weight: 600
            color: circle.theme.primary || "#3390EC"
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: ctl.toggle()
            }
        }
    }

    Rectangle {
        id: disc
        objectName: "circleDisc"
        width: 200
        height: 200
        radius: 100
        color: circle.theme.surfaceContainerHighest || circle.theme.surface || "#F1F3F5"

        RoundVideoView {
            id: picture
            objectName: "circlePicture"
            anchors.fill: parent
            visible: ctl.playing && picture.hasFrame
        }
        BusyIndicator {
            anchors.centerIn: parent
            running: ctl.loading
            visible: running
        }
        Icon {
            objectName: "circlePlayIcon"
            anchors.centerIn: parent
            visible: !ctl.loading && !picture.visible
            name: "play_circle_outline"
            size: 56
            color: circle.theme.outline || circle.theme.onBackground || "#73777F"
        }
        RingPainter {
            anchors.fill: parent
            progress: 0
            color: circle.theme.primary || "#3390EC"
        }
        MouseArea {
            objectName: "circleTap"
            anchors.fill: parent
            acceptedButtons: Qt.LeftButton | Qt.RightButton
            cursorShape: Qt.PointingHandCursor
            onPressAndHold: function(mouse) {
                if (mouse.button === Qt.LeftButton)
                    circle.menuRequested()
            }
            onClicked: function(mouse) {
                if (mouse.button === Qt.RightButton)
                    circle.menuRequested()
                else if (!ctl.loading)
                    ctl.toggle()
            }
        }
        Rectangle {
            objectName: "circleFullscreen"
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 8
            width: 32
            height: 32
            radius: 16
            color: Qt.rgba(0, 0, 0, 0.45)
            Icon {
                anchors.centerIn: parent
                name: "fullscreen"
                size: 20
                color: "white"
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: ctl.fullscreen()
            }
        }
    }
}
