import QtQuick
import QtQuick.Controls
import Tavo

// The body of a voice or audio message, 240 px wide: the play button, the waveform (a tap moves
// the playback there), the rate (a tap cycles 1.0×, 1.5×, 2.0×) and the time, which counts down
// while the message plays. Above them, after a failed start, "не воспроизводится" and
// "Повторить". The file is fetched on the first start (VoiceBubbleController).
Column {
    id: voice
    property QtObject session
    property var attachment: ({})
    property bool mine: false
    property var theme: ({})
    readonly property alias controller: ctl
    objectName: "voiceBubble"
    width: 240
    spacing: 4

    readonly property color _primary: theme.primary || "#3390EC"
    readonly property color _onPrimary: theme.onPrimary || "white"
    readonly property color _buttonColor: mine ? _primary : (theme.secondaryContainer || theme.secondary || "#5C6BC0")
    readonly property color _iconColor: mine ? _onPrimary : (theme.onSecondaryContainer || theme.onSecondary || "white")
    readonly property color _textColor: theme.onSurface || "black"

    VoiceBubbleController {
        id: ctl
        session: voice.session
        attachment: voice.attachment
    }

    Row {
        visible: ctl.error !== ""
        spacing: 6
        Text {
            objectName: "voiceError"
            text: ctl.error
            textFormat: Text.PlainText
            font.pixelSize: 11
            color: voice.theme.error || "#BA1A1A"
        }
        Text {
            objectName: "voiceRetry"
            visible: ctl.retry
            text: "Повторить"
            textFormat: Text.PlainText
            font.pixelSize: 11
            font.weight: 600
            color: voice._primary
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: ctl.toggle()
            }
        }
    }

    Row {
        width: parent.width
        spacing: 6

        Rectangle {
            objectName: "voicePlay"
            anchors.verticalCenter: parent.verticalCenter
            width: 40
            height: 40
            radius: 20
            color: voice._buttonColor
            BusyIndicator {
                anchors.centerIn: parent
                width: 16
                height: 16
                padding: 0
                running: ctl.loading
                visible: running
            }
            Icon {
                objectName: "voicePlayIcon"
                anchors.centerIn: parent
                visible: !ctl.loading
                name: ctl.playing ? "pause" : "play_arrow"
                size: 26
                color: voice._iconColor
            }
            MouseArea {
                anchors.fill: parent
                enabled: !ctl.loading
                cursorShape: Qt.PointingHandCursor
                onClicked: ctl.toggle()
            }
        }

        WavePainter {
            id: wave
            objectName: "voiceWave"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, parent.width - 40 - rate.width - time.width - 3 * parent.spacing)
            height: 30
            bars: ctl.bars
            progress: ctl.progress
            // An own message's bars lie on the own bubble, not on the primary: they take the
            // bubble's text colour, which reads on it in both themes.
            playedColor: voice.mine ? Qt.rgba(voice._textColor.r, voice._textColor.g, voice._textColor.b, 0.95) : voice._primary
            otherColor: voice.mine ? Qt.rgba(voice._textColor.r, voice._textColor.g, voice._textColor.b, 0.4)
                                   : (voice.theme.outlineVariant || voice.theme.onBackground || "#C3C7CF")
            MouseArea {
                objectName: "voiceSeek"
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onReleased: function(mouse) { ctl.seekTo(mouse.x, wave.width) }
            }
        }

        Text {
            id: rate
            objectName: "voiceRate"
            anchors.verticalCenter: parent.verticalCenter
            text: ctl.rateText
            textFormat: Text.PlainText
            font.pixelSize: 12
            font.weight: 600
            color: voice._textColor
            MouseArea {
                anchors.fill: parent
                anchors.margins: -4
                cursorShape: Qt.PointingHandCursor
                onClicked: ctl.cycleRate()
            }
        }

        Text {
            id: time
            objectName: "voiceTime"
            anchors.verticalCenter: parent.verticalCenter
            text: ctl.timeText
            textFormat: Text.PlainText
            font.pixelSize: 11
            color: voice._textColor
        }
    }
}
