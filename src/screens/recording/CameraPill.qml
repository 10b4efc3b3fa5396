import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavo

// The camera-ready pill in place of the composer's input (round-video mode): a small round live
// preview, "Видео" or "Фото", the lens switch, the microphone for videos, close, and the
// shutter, which takes a photo for review or starts a round video. `recording` is the chat
// screen's ComposerRecording.
Rectangle {
    id: pill
    objectName: "cameraPill"
    property QtObject recording
    property var theme: ({})
    readonly property bool photoMode: !!recording && recording.cameraPhotoMode
    readonly property bool muted: !!recording && recording.cameraMicMuted
    readonly property color _variant: theme.onSurfaceVariant || "#555"
    readonly property color _error: theme.error || "#BA1A1A"

    implicitHeight: 64
    height: 64
    radius: 32
    color: theme.surfaceContainerHighest || "#E3E5EA"

    component SmallButton: ToolButton {
        id: small
        property string glyph
        property color tint: pill._variant
        property string tip
        implicitWidth: 40
        implicitHeight: 40
        padding: 0
        focusPolicy: Qt.NoFocus
        contentItem: Item {
            Icon { anchors.centerIn: parent; name: small.glyph; size: 18; color: small.tint }
        }
        ToolTip.visible: hovered
        ToolTip.delay: 600
        ToolTip.text: tip
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 6
        anchors.rightMargin: 6
        spacing: 0

        Rectangle {
            objectName: "cameraPreview"
            implicitWidth: 48
            implicitHeight: 48
            radius: 24
            color: pill.theme.surfaceContainerHigh || "#E8EAEE"
            Icon {
                anchors.centerIn: parent
                visible: !preview.ready
                name: "videocam"
                size: 20
                color: pill._variant
            }
            RoundPreview {
                id: preview
                objectName: "cameraPreviewPicture"
                anchors.fill: parent
                recorder: pill.recording ? pill.recording.circleRecorder : null
                opacity: ready ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: 250 } }
            }
        }
        Item { implicitWidth: 6 }
        // The two modes, scaled down to the room there is.
        Item {
            Layout.fillWidth: true
            implicitHeight: 40
            SegmentedButton {
                id: modes
                objectName: "cameraModes"
                anchors.verticalCenter: parent.verticalCenter
                width: 168
                scale: Math.min(1, parent.width / width)
                transformOrigin: Item.Left
                theme: pill.theme
                checkMarks: false
                model: ["Видео", "Фото"]
                onActivated: (index) => { pill.recording.cameraPhotoMode = index === 1 }
                // The recording's mode, also after a tap set the index here.
                Binding on currentIndex { value: pill.photoMode ? 1 : 0 }
            }
        }
        SmallButton {
            objectName: "cameraFlip"
            glyph: "flip_camera_android"
            tip: "Сменить камеру"
            onClicked: pill.recording.flipCamera()
        }
        SmallButton {
            objectName: "cameraMic"
            glyph: pill.muted ? "mic_off" : "mic"
            tip: pill.muted ? "Включить микрофон" : "Выключить микрофон"
            onClicked: pill.recording.toggleCameraMic()
        }
        SmallButton {
            objectName: "cameraClose"
            glyph: "close"
            tint: pill._error
            tip: "Закрыть камеру"
            onClicked: pill.recording.closeCameraReady()
        }
        Item { implicitWidth: 2 }
        AbstractButton {
            objectName: "cameraShutter"
            implicitWidth: 44
            implicitHeight: 44
            focusPolicy: Qt.NoFocus
            Accessible.name: pill.photoMode ? "Сделать снимок" : "Записать видеокружок"
            background: Rectangle { radius: 22; color: pill.photoMode ? (pill.theme.primary || "#3390EC") : pill._error }
            contentItem: Item {
                Icon {
                    anchors.centerIn: parent
                    name: pill.photoMode ? "photo_camera" : "fiber_manual_record"
                    size: pill.photoMode ? 20 : 26
                    // The dark theme's primary and error colours are light: their own content colours.
                    color: pill.photoMode ? (pill.theme.onPrimary || "white") : (pill.theme.onError || "white")
                }
            }
            onClicked: {
                if (pill.photoMode)
                    pill.recording.takePhoto()
                else
                    pill.recording.startRecordingFromCamera()
            }
        }
    }
}
