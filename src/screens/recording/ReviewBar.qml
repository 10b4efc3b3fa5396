import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavo

// What was recorded or photographed, before it is sent: a voice message plays in place, a photo
// shows as a round thumbnail (a tap shows it full-screen), a round video as a play button with
// its length (a tap plays it on the video page); then retake, discard and send. `recording` is the chat screen's ComposerRecording.
Rectangle {
    id: bar
    objectName: "reviewBar"
    property QtObject recording
    property var theme: ({})
    property Item nav: null
    readonly property string kind: recording ? recording.reviewKind : ""
    readonly property string path: recording ? recording.reviewPath : ""
    readonly property int durationMs: recording ? recording.reviewDurationMs : 0
    readonly property string durationText: {
        const m = Math.floor(durationMs / 60000)
        const s = Math.floor(durationMs / 1000) % 60
        return (m < 10 ? "0" : "") + m + ":" + (s < 10 ? "0" : "") + s
    }

    implicitHeight: Math.max(48, content.implicitHeight + 8)
    radius: 26
    color: theme.surface || "white"

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 4
        spacing: 0

        // A voice message: its player, made again for every new file.
        Loader {
            objectName: "reviewVoice"
            Layout.fillWidth: true
            active: bar.kind === "voice" && bar.path !== ""
            visible: active
            sourceComponent: VoiceReviewPlayer {
                path: bar.path
                durationMs: bar.durationMs
                theme: bar.theme
            }
        }
        // A photo: its round thumbnail.
        Item {
            objectName: "reviewPhoto"
            visible: bar.kind === "photo"
            implicitWidth: 40
            implicitHeight: 40
            Image {
                anchors.fill: parent
                source: bar.kind === "photo" && bar.path !== "" ? "file://" + bar.path : ""
                sourceSize.width: 80
                sourceSize.height: 80
                fillMode: Image.PreserveAspectCrop
                asynchronous: true
            }
            PictureCorners {
                anchors.fill: parent
                cornerRadius: 20
                border.color: bar.color
            }
            // The picture full-screen.
            MouseArea {
                objectName: "reviewPhotoTap"
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: if (bar.nav) bar.nav.pushPage(Qt.resolvedUrl("MediaViewerRoute.qml"),
                                                         { source: "file://" + bar.path, nav: bar.nav })
            }
        }
        // A round video: play it on the video page.
        AbstractButton {
            objectName: "reviewPlayCircle"
            visible: bar.kind === "circle"
            implicitWidth: 40
            implicitHeight: 40
            focusPolicy: Qt.NoFocus
            background: Rectangle { radius: 20; color: bar.theme.surfaceContainerHighest || "#E3E5EA" }
            contentItem: Item {
                Icon { anchors.centerIn: parent; name: "play_arrow"; size: 24; color: bar.theme.primary || "#3390EC" }
            }
            onClicked: if (bar.nav) bar.nav.pushPage(Qt.resolvedUrl("VideoPlayerScreen.qml"),
                                                     { source: "file://" + bar.path, nav: bar.nav })
        }
        Item {
            visible: bar.kind !== "voice"
            implicitWidth: 8
        }
        Label {
            objectName: "reviewLabel"
            visible: bar.kind !== "voice"
            text: bar.kind === "photo" ? "Фото" : bar.durationText
            font.pixelSize: 16
            color: bar.theme.onSurface || "black"
        }
        Item {
            visible: bar.kind !== "voice"
            Layout.fillWidth: true
        }

        ToolButton {
            objectName: "reviewRetake"
            focusPolicy: Qt.NoFocus
            contentItem: Icon { name: "replay"; size: 22; color: bar.theme.onSurfaceVariant || "#555" }
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: bar.kind === "photo" ? "Переснять" : "Перезаписать"
            onClicked: bar.recording.retakeReview()
        }
        ToolButton {
            objectName: "reviewDiscard"
            focusPolicy: Qt.NoFocus
            contentItem: Icon { name: "delete"; size: 22; color: bar.theme.error || "#BA1A1A" }
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: "Отмена"
            onClicked: bar.recording.discardReview()
        }
        Item { implicitWidth: 4 }
        AbstractButton {
            objectName: "reviewSend"
            implicitWidth: 44
            implicitHeight: 44
            focusPolicy: Qt.NoFocus
            Accessible.name: "Отправить"
            background: Rectangle { radius: 22; color: "#3390EC" }
            contentItem: Item {
                Icon { anchors.centerIn: parent; name: "arrow_upward"; size: 24; color: "white" }
            }
            onClicked: bar.recording.sendReview()
        }
    }

}
