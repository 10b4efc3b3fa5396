import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavo

// Plays the recorded voice file under review: "Голосовое · mm:ss", play and pause, a position
// slider and the position; a file that does not play says so under the controls.
ColumnLayout {
    id: view
    objectName: "voiceReviewPlayer"
    property string path
    property int durationMs: 0
    property var theme: ({})
    readonly property alias controller: ctl
    spacing: 0

    VoiceReviewController {
        id: ctl
        path: view.path
        durationMs: view.durationMs
    }

    Label {
        objectName: "voiceReviewTitle"
        Layout.leftMargin: 4
        text: ctl.title
        font.pixelSize: 12
        color: view.theme.onSurfaceVariant || "#555"
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 4
        AbstractButton {
            objectName: "voiceReviewPlay"
            implicitWidth: 36
            implicitHeight: 36
            enabled: !ctl.starting
            focusPolicy: Qt.NoFocus
            background: Rectangle { radius: 18; color: view.theme.primary || "#3390EC" }
            contentItem: Item {
                BusyIndicator {
                    anchors.centerIn: parent
                    visible: ctl.starting
                    running: visible
                    implicitWidth: 16
                    implicitHeight: 16
                }
                Icon {
                    anchors.centerIn: parent
                    visible: !ctl.starting
                    name: ctl.playing ? "pause" : "play_arrow"
                    size: 22
                    color: view.theme.onPrimary || "white"
                }
            }
            onClicked: ctl.toggle()
        }
        Slider {
            id: slider
            objectName: "voiceReviewSlider"
            Layout.fillWidth: true
            from: 0
            to: 1
            focusPolicy: Qt.NoFocus
            onMoved: ctl.seek(value)
            // The player's position, except while the thumb is held (a drag sets it).
            Binding on value {
                when: !slider.pressed
                value: ctl.fraction
            }
        }
        Label {
            objectName: "voiceReviewPosition"
            text: ctl.positionText
            font.pixelSize: 11
            color: view.theme.onSurfaceVariant || "#555"
        }
    }
    Text {
        objectName: "voiceReviewError"
        visible: ctl.error !== ""
        text: ctl.error
        textFormat: Text.PlainText
        font.pixelSize: 11
        color: view.theme.error || "#BA1A1A"
    }
}
