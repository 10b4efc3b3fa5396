import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtMultimedia
import Tavo

// The video page: black, a transparent bar with a white back button and the white title (the
// attachment's name, else "Видео"); in the middle the error text, else a spinner until the
// player is ready, else the video in a square. No controls: it plays once from the start. The
// controller makes the VideoOutput once GStreamer has read the file (the backend's first-time
// work done off the UI thread) and puts it in the square once its GL context is made, off the UI
// thread as well.
Page {
    id: page
    property QtObject session
    property var attachment: ({})
    // A local file to play instead of an attachment.
    property url source
    property StackView nav
    property var theme: ({})
    readonly property alias controller: ctl
    objectName: "videoPlayerScreen"
    background: Rectangle { color: "black" }

    header: ToolBar {
        Material.background: "transparent"
        Material.elevation: 0
        Row {
            spacing: 8
            ToolButton {
                objectName: "videoBack"
                contentItem: Icon { name: "arrow_back"; size: 24; color: "white" }
                onClicked: if (page.nav && page.nav.currentItem === page) page.nav.pop()
            }
            Label {
                objectName: "videoTitle"
                anchors.verticalCenter: parent.verticalCenter
                text: ctl.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                width: Math.min(implicitWidth, page.width - 80)
                color: "white"
                font.pixelSize: 18
            }
        }
    }

    VideoPlayerController {
        id: ctl
        session: page.session
        attachment: page.attachment
        source: page.source
        outputComponent: outputMaker
        outputBox: box
    }
    Component {
        id: outputMaker
        VideoOutput {
            objectName: "videoOutput"
            anchors.fill: parent
            fillMode: VideoOutput.PreserveAspectFit
        }
    }

    Text {
        objectName: "videoError"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        visible: ctl.error !== ""
        text: ctl.error
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        color: "white"
        font.pixelSize: 15
    }
    BusyIndicator {
        objectName: "videoSpinner"
        anchors.centerIn: parent
        running: ctl.error === "" && !ctl.ready
        visible: running
    }
    Item {
        id: box
        objectName: "videoBox"
        anchors.centerIn: parent
        width: Math.min(parent.width, parent.height)
        height: width
        visible: ctl.error === "" && ctl.ready
    }
}
