import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavo

// The bar that stands in the composer in place of the input while a recording is prepared or
// runs: the state icon or the round camera preview, the voice level, the timer, the hint and,
// once the recording is locked, its buttons (lens switch for a round video on a wide bar, pause
// or continue unless the one-minute limit was reached, delete). It keeps no state of its own.
Rectangle {
    id: pill
    objectName: "recordPill"
    property int seconds: 0
    property string hint
    property bool cancelArmed: false
    property bool locked: false
    property bool paused: false
    property bool preparing: false
    property bool limitReached: false
    property bool isCircle: false
    // The round camera preview (round videos) and the input level (voice messages).
    property Component preview
    property Component levelIndicator
    property var theme: ({})
    signal flip()
    signal togglePause()
    signal cancel()

    readonly property bool wide: width >= 320
    readonly property string timerText: {
        const m = Math.floor(seconds / 60)
        const s = seconds % 60
        return (m < 10 ? "0" : "") + m + ":" + (s < 10 ? "0" : "") + s
    }
    readonly property color _error: theme.error || "#BA1A1A"
    readonly property color _variant: theme.onSurfaceVariant || "#555"
    readonly property bool _showsPreview: isCircle && !preparing

    implicitHeight: 48
    height: 48
    radius: 24
    color: cancelArmed ? (theme.errorContainer || "#FFDAD6") : (theme.surfaceContainerHighest || "#E3E5EA")

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: pill.wide ? 8 : 4
        anchors.rightMargin: pill.wide ? 8 : 4
        spacing: 0

        // Leading: the preview of a running round video, else the state icon.
        Loader {
            objectName: "pillPreview"
            active: pill._showsPreview && !!pill.preview
            visible: active
            sourceComponent: pill.preview
        }
        Item {
            visible: !pill._showsPreview
            implicitWidth: 28
            implicitHeight: 28
            Icon {
                objectName: "pillStateIcon"
                anchors.centerIn: parent
                size: 18
                name: pill.paused ? "pause" : pill.preparing ? "hourglass_empty" : "fiber_manual_record"
                color: pill.paused || pill.preparing ? pill._variant : pill._error
            }
        }
        Item { implicitWidth: pill.wide ? 6 : 2 }
        // The level of a voice message being recorded; a small gap otherwise.
        Loader {
            objectName: "pillLevel"
            active: !pill.isCircle && !pill.preparing && !pill.paused && !!pill.levelIndicator
            visible: active
            sourceComponent: pill.levelIndicator
        }
        Item {
            visible: pill.isCircle || pill.preparing || pill.paused
            implicitWidth: 4
        }
        Item { implicitWidth: pill.wide ? 6 : 2 }
        Label {
            objectName: "pillTimer"
            text: pill.timerText
            font.pixelSize: 20
            font.family: "JetBrains Mono"
            color: pill.theme.onSurface || "black"
            fontSizeMode: pill.wide ? Text.FixedSize : Text.HorizontalFit
            minimumPixelSize: 10
            Layout.maximumWidth: pill.wide ? implicitWidth : Math.max(24, pill.width / 4)
        }
        Item { implicitWidth: pill.wide ? 10 : 4 }
        Label {
            objectName: "pillHint"
            Layout.fillWidth: true
            text: pill.hint
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: 12
            color: pill.cancelArmed ? (pill.theme.onErrorContainer || "#410002") : pill._variant
        }

        // Trailing, once locked.
        ToolButton {
            objectName: "pillFlip"
            visible: pill.locked && pill.isCircle && pill.wide
            enabled: pill.paused
            focusPolicy: Qt.NoFocus
            contentItem: Icon { name: "flip_camera_android"; size: 20; color: pill._variant; opacity: parent.enabled ? 1 : 0.38 }
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: "Сменить камеру"
            onClicked: pill.flip()
        }
        ToolButton {
            objectName: "pillPause"
            visible: pill.locked && !pill.limitReached
            focusPolicy: Qt.NoFocus
            contentItem: Icon { name: pill.paused ? "play_arrow" : "pause"; size: 22; color: pill._variant }
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: pill.paused ? "Продолжить" : "Пауза"
            onClicked: pill.togglePause()
        }
        ToolButton {
            objectName: "pillDelete"
            visible: pill.locked
            focusPolicy: Qt.NoFocus
            contentItem: Icon { name: "delete"; size: 20; color: pill._error }
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: "Отменить запись"
            onClicked: pill.cancel()
        }
        // Held: up locks, left cancels.
        Icon {
            objectName: "pillHeldIcon"
            visible: !pill.locked && !pill.preparing
            size: 18
            name: pill.cancelArmed ? "close" : "arrow_upward"
            color: pill.cancelArmed ? pill._error : pill._variant
        }
        Item {
            visible: !pill.locked && !pill.preparing
            implicitWidth: 4
        }
    }
}
