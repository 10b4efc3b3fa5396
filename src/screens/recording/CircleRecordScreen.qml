import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// The full-window round-video recorder, pushed on the root navigator once a round video runs: a
// large round live preview, the timer in tenths of a second, pause and continue, the lens switch
// while paused, cancel and send. It answers once through `answered`: {"path", "durationMs"}, or
// null when cancelled, failed or closed by back (Escape). It acts on the recorder only; a
// recorder gone with its conversation leaves the controls doing nothing.
Page {
    id: page
    objectName: "circleRecordScreen"
    property QtObject recorder
    property Item nav: null
    property var theme: ({})
    property string sendLabel: "Отправить видеокружок"
    readonly property alias controller: ctl
    signal answered(var result)
    // The stop failed: its text ("Не удалось завершить запись: …").
    signal failed(string text)
    property bool _done: false
    background: Rectangle { color: "black" }

    function _finish(result) {
        if (_done)
            return
        _done = true
        answered(result)
        if (nav && nav.currentItem === page)
            nav.pop()
    }
    StackView.onRemoved: _finish(null)

    CircleRecordController {
        id: ctl
        recorder: page.recorder
        running: page.visible
        onFinished: (result) => page._finish(result)
        onFailedToFinish: (text) => page.failed(text)
    }

    readonly property color _error: theme.error || "#BA1A1A"
    readonly property color _variant: theme.onSurfaceVariant || "#9AA0A6"

    component RoundButton48: AbstractButton {
        id: round
        property string glyph
        property string tip
        implicitWidth: 48
        implicitHeight: 48
        focusPolicy: Qt.NoFocus
        background: Rectangle { radius: 24; color: Qt.rgba(1, 1, 1, 0.12) }
        contentItem: Item {
            Icon { anchors.centerIn: parent; name: round.glyph; size: 22; color: "white"; opacity: round.enabled ? 1 : 0.38 }
        }
        ToolTip.visible: hovered
        ToolTip.delay: 600
        ToolTip.text: tip
    }

    Rectangle {
        objectName: "circlePreviewDisc"
        anchors.centerIn: parent
        width: 320
        height: 320
        radius: 160
        color: page.theme.surfaceContainerHigh || "#2B2D31"
        Icon {
            anchors.centerIn: parent
            visible: !preview.ready
            name: "videocam"
            size: 64
            color: page._variant
        }
        RoundPreview {
            id: preview
            objectName: "circlePreview"
            anchors.fill: parent
            recorder: page.recorder
        }
    }

    Column {
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 148
        spacing: 12
        RoundButton48 {
            objectName: "circleFlip"
            visible: ctl.paused
            enabled: ctl.canFlip
            glyph: "flip_camera_android"
            tip: "Сменить камеру"
            onClicked: ctl.flip()
        }
        RoundButton48 {
            objectName: "circlePause"
            glyph: ctl.paused ? "play_arrow" : "pause"
            tip: ctl.paused ? "Продолжить" : "Пауза"
            enabled: !ctl.sending
            onClicked: ctl.togglePause()
        }
    }

    Rectangle {
        anchors.left: parent.left
        anchors.leftMargin: 16
        anchors.right: parent.right
        anchors.rightMargin: 104
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        height: 56
        radius: 28
        color: Qt.rgba(1, 1, 1, 0.08)
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 20
            anchors.rightMargin: 20
            spacing: 0
            Icon {
                objectName: "circleDot"
                name: "fiber_manual_record"
                size: 18
                color: ctl.paused ? page._variant : page._error
            }
            Item { implicitWidth: 12 }
            Label {
                objectName: "circleTimer"
                text: ctl.timerText
                font.pixelSize: 18
                font.family: "JetBrains Mono"
                color: "white"
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "circleCancel"
                flat: true
                text: "Отмена"
                enabled: !ctl.sending
                Material.foreground: "white"
                onClicked: ctl.cancel()
            }
        }
    }

    AbstractButton {
        objectName: "circleSend"
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        implicitWidth: 72
        implicitHeight: 72
        enabled: !ctl.sending
        focusPolicy: Qt.NoFocus
        Accessible.name: page.sendLabel
        background: Rectangle { radius: 36; color: "#3390EC" }
        contentItem: Item {
            Icon { anchors.centerIn: parent; visible: !ctl.sending; name: "arrow_upward"; size: 32; color: "white" }
            BusyIndicator {
                anchors.fill: parent
                anchors.margins: 20
                visible: ctl.sending
                running: visible
                Material.accent: "white"
            }
        }
        onClicked: ctl.send()
    }
}
