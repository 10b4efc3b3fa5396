import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tavo

// The body of a photo message: a spinner while the file comes, a broken-picture box when it did
// not come or does not decode, else the picture (decoded at 440 wide, off the UI thread, never at
// the file's own size; at most 220 x 200, covering, its corners rounded by 8 in `cornerColor`, the
// colour around it). A tap opens the viewer; a tap on a broken picture downloads it anew.
Item {
    id: body
    property ChatScreenController screen
    property var attachment: ({})
    property var theme: ({})
    property StackView nav
    // The bubble's colour: the picture's corners are rounded in it (transparent: square corners).
    property color cornerColor: "transparent"
    readonly property alias controller: ctl
    objectName: "photoBody"

    readonly property color _surfaceHigh: theme.surfaceContainerHighest || theme.surface || "#E3E5EA"
    readonly property bool _shown: ctl.state === "ready" && picture.status === Image.Ready
    implicitWidth: _shown ? Math.min(220, picture.implicitWidth) : 200
    implicitHeight: _shown ? Math.min(200, picture.implicitWidth > 0 ? implicitWidth * picture.implicitHeight / picture.implicitWidth : 200)
                  : ctl.state === "running" || (ctl.state === "ready" && picture.status !== Image.Error) ? 140 : 60
    width: implicitWidth
    height: implicitHeight

    MediaBodyController {
        id: ctl
        screen: body.screen
        attachment: body.attachment
    }

    Rectangle {
        objectName: "photoBox"
        anchors.fill: parent
        radius: 8
        color: body._surfaceHigh
        visible: !body._shown
        BusyIndicator {
            objectName: "photoSpinner"
            anchors.centerIn: parent
            width: 28
            height: 28
            running: ctl.state === "running" || (ctl.state === "ready" && picture.status === Image.Loading)
            visible: running
        }
        // Made only for a body that shows it: a page of pictures has none.
        Loader {
            anchors.centerIn: parent
            active: ctl.state === "failed" || ctl.state === "broken"
            sourceComponent: Icon {
                objectName: "photoBroken"
                name: "broken_image"
                size: 28
                color: body.theme.onSurfaceVariant || "#5F6B76"
            }
        }
    }

    RefImage {
        id: picture
        objectName: "photoPicture"
        anchors.fill: parent
        visible: body._shown
        source: ctl.state === "ready" ? ctl.source : ""
        cacheWidth: 440
        fillMode: Image.PreserveAspectCrop
        theme: body.theme
        errorItem: Item {}
        onDecodeFailed: ctl.decodeFailed()
    }

    PictureCorners {
        anchors.fill: picture
        visible: body._shown && body.cornerColor.a > 0
        border.color: body.cornerColor
    }

    MouseArea {
        objectName: "photoTap"
        anchors.fill: parent
        enabled: ctl.state === "ready" || ctl.state === "broken"
        cursorShape: Qt.PointingHandCursor
        onClicked: {
            if (ctl.state === "broken")
                ctl.retry()
            else if (body.nav)
                body.nav.pushPage(Qt.resolvedUrl("MediaViewerRoute.qml"), { source: ctl.source, nav: body.nav })
        }
    }

}
