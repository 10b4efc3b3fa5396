import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tavo

// The body of a video message: a 220 x 120 card with a play sign and the file's name. Nothing is
// downloaded before the tap, which opens the video page.
Rectangle {
    id: body
    property QtObject session
    property var attachment: ({})
    property var theme: ({})
    property StackView nav
    objectName: "videoBody"
    implicitWidth: 220
    implicitHeight: 120
    width: implicitWidth
    height: implicitHeight
    radius: 8
    color: theme.surfaceContainerHighest || theme.surface || "#E3E5EA"

    // Only its name: the video is fetched by its page.
    MediaBodyController {
        id: ctl
        attachment: body.attachment
        fetch: false
    }

    Column {
        anchors.centerIn: parent
        width: parent.width - 16
        spacing: 6
        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "play_circle_outline"
            size: 40
            color: body.theme.primary || "#3390EC"
        }
        Text {
            objectName: "videoName"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: ctl.name
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: 13
            color: body.theme.onSurface || "black"
        }
    }

    MouseArea {
        objectName: "videoTap"
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: if (body.nav) body.nav.pushPage(Qt.resolvedUrl("VideoPlayerScreen.qml"),
                                                   { session: body.session, attachment: body.attachment,
                                                     nav: body.nav })
    }

}
