import QtQuick
import QtQuick.Controls
import Tavo

// A channel post's photo or video, by its attachment: nothing without one; while it downloads a
// box with a thin spinner; a broken-picture box when it fails; a video as a box with a play icon;
// a picture cover-fitted to the full width, at most `maxHeight` high.
Item {
    id: media
    property QtObject session
    property var attachment: ({})
    property int kind: 0
    property var theme: ({})
    property int maxHeight: 260
    property int loadingHeight: 140

    readonly property color _primary: theme.primary || "#3390EC"
    readonly property color _variant: theme.onSurfaceVariant || "#5F6B76"
    readonly property color _surfaceHigh: theme.surfaceContainerHighest || theme.surface || "#E3E5EA"

    implicitWidth: 200
    implicitHeight: ctl.state === "none" ? 0
                  : ctl.state === "loading" ? loadingHeight
                  : ctl.state === "failed" ? 60
                  : ctl.isVideo ? Math.min(180, maxHeight)
                  : image.status === Image.Ready
                    ? Math.min(maxHeight, image.implicitHeight > 0 && image.implicitWidth > 0
                                          ? width * image.implicitHeight / image.implicitWidth : maxHeight)
                    : loadingHeight

    PostMediaController {
        id: ctl
        session: media.session
        attachment: media.attachment
        kind: media.kind
    }

    Rectangle {
        anchors.fill: parent
        visible: ctl.state !== "none" && !(ctl.state === "ready" && !ctl.isVideo && image.status === Image.Ready)
        radius: 12
        color: media._surfaceHigh
        BusyIndicator {
            anchors.centerIn: parent
            width: 32
            height: 32
            running: ctl.state === "loading" || (ctl.state === "ready" && !ctl.isVideo && image.status === Image.Loading)
            visible: running
        }
        Icon {
            objectName: "postMediaBroken"
            anchors.centerIn: parent
            visible: ctl.state === "failed" || (ctl.state === "ready" && !ctl.isVideo && image.status === Image.Error)
            name: "broken_image"
            size: 32
            color: media._variant
        }
        Icon {
            objectName: "postMediaPlay"
            anchors.centerIn: parent
            visible: ctl.state === "ready" && ctl.isVideo
            name: "play_circle_filled"
            size: 52
            color: media._primary
        }
    }
    Image {
        id: image
        objectName: "postMediaImage"
        anchors.fill: parent
        visible: ctl.state === "ready" && !ctl.isVideo && status === Image.Ready
        source: ctl.state === "ready" && !ctl.isVideo ? ctl.source : ""
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
        sourceSize.width: 880
        clip: true
    }
}
