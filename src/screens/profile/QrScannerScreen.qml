import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtMultimedia
import Tavo

// The QR scanner page: the camera's picture filling the page, a frame to aim with, and the codes
// read from it (QrCodeReader) judged by QrScannerScreenController. It closes with the first
// profile or invite link read, handed over once by `finish` (an opaque value for its opener), or
// with nothing when the user goes back. Without a working camera a card takes the picture's place.
Page {
    id: page
    property var theme: ({})
    // The navigator it was opened on; it closes through it.
    property StackView nav
    property bool _handled: false
    property alias controller: ctl
    objectName: "qrScannerScreen"
    title: "Сканировать QR-код"
    background: Rectangle { color: "black" }

    // The code that was read; the opener decides what to do with it.
    signal scanned(var result)

    function finish(result) {
        if (page._handled)
            return
        page._handled = true
        page.scanned(result)
        if (page.nav && page.nav.currentItem === page)
            page.nav.pop()
    }

    QrScannerScreenController {
        id: ctl
        onFinished: (result) => page.finish(result)
        onSnack: (text) => snack.show(text, 4000)
    }

    header: ToolBar {
        Material.background: "black"
        Material.foreground: "white"
        Material.elevation: 0
        RowLayout {
            anchors.fill: parent
            spacing: 4
            ToolButton {
                objectName: "backButton"
                onClicked: page.nav.pop()
                contentItem: Icon { name: "arrow_back"; size: 24; color: "white" }
            }
            Label {
                Layout.fillWidth: true
                text: page.title
                font.pixelSize: page.theme.titleSize || 18
                font.weight: page.theme.titleWeight || 600
                color: "white"
            }
        }
    }

    VideoOutput {
        id: video
        objectName: "qrCameraView"
        anchors.fill: parent
        fillMode: VideoOutput.PreserveAspectCrop
        visible: ctl.cameraError === ""
    }
    QrCodeReader {
        id: reader
        objectName: "qrCodeReader"
        videoSink: video.videoSink
        active: !ctl.handled && ctl.cameraError === ""
        onDetected: (texts) => ctl._onDetect(texts)
        onFailed: (description) => ctl.cameraFailed(description)
    }

    // The frame the code goes in; it lets touches through.
    Rectangle {
        objectName: "qrAimFrame"
        anchors.centerIn: parent
        visible: ctl.cameraError === ""
        width: 240
        height: 240
        radius: 16
        color: "transparent"
        border.width: 3
        border.color: "white"
    }
    Label {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 32
        visible: ctl.cameraError === ""
        width: Math.min(implicitWidth, parent.width - 32)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: "Наведите на QR-код профиля или приглашения"
        color: "white"
        font.pixelSize: 15
    }

    // The camera failed: why, in its place.
    Pane {
        objectName: "cameraErrorCard"
        visible: ctl.cameraError !== ""
        anchors.centerIn: parent
        width: Math.min(420, page.width - 48)
        padding: 20
        Material.elevation: 2
        Material.background: page.theme.surface || "white"
        background: Rectangle { radius: 16; color: page.theme.surface || "white" }
        contentItem: Column {
            spacing: 12
            Icon {
                name: "no_photography"
                size: 40
                color: page.theme.onSurfaceVariant || "gray"
                anchors.horizontalCenter: parent.horizontalCenter
            }
            Label {
                objectName: "cameraErrorText"
                width: parent.width
                text: ctl.cameraErrorText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 14
                color: page.theme.onSurface || "black"
            }
        }
    }

    SnackBar { id: snack; theme: page.theme }
}
