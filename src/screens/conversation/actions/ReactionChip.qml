import QtQuick
import QtQuick.Controls
import Tavo

// One reaction chip: the emoji (or the custom emoji's picture at 18 px) and its count, on the
// secondary container when it is the user's own reaction. With `animate` a tap grows it to 1.25
// and lets it settle back with a slight overshoot over 220 ms before `tapped`; without it no
// animation object exists and a tap only calls `tapped`.
Item {
    id: chip
    property var theme: ({})
    property var session: null
    property string emoji
    property int count: 0
    property bool mine: false
    property bool animate: false
    signal tapped()

    readonly property bool custom: emoji.startsWith("custom:")
    readonly property string fileId: custom ? emoji.slice(7) : ""
    readonly property bool running: _anim !== null && _anim.running
    property var _anim: null

    implicitWidth: body.implicitWidth
    implicitHeight: body.implicitHeight
    transformOrigin: Item.Center

    function tap() {
        if (chip.animate) {
            if (!chip._anim)
                chip._anim = growComponent.createObject(chip)
            chip._anim.restart()
        }
        chip.tapped()
    }
    onAnimateChanged: {
        if (!animate && _anim) {
            _anim.stop()
            _anim.destroy()
            _anim = null
            chip.scale = 1
        }
    }

    Component {
        id: growComponent
        SequentialAnimation {
            NumberAnimation { target: chip; property: "scale"; from: 1.0; to: 1.25; duration: 88; easing.type: Easing.OutCubic }
            NumberAnimation { target: chip; property: "scale"; to: 1.0; duration: 132; easing.type: Easing.OutBack }
        }
    }

    Rectangle {
        id: body
        implicitWidth: content.implicitWidth + (chip.custom ? 12 : 16)
        implicitHeight: content.implicitHeight + (chip.custom ? 4 : 6)
        radius: 12
        color: chip.mine ? (chip.theme.secondaryContainer || Qt.rgba(0.2, 0.56, 0.93, chip.theme.dark ? 0.35 : 0.18))
                         : (chip.theme.surfaceContainerHighest || (chip.theme.dark ? "#36343B" : "#ECE6F0"))
        Row {
            id: content
            anchors.centerIn: parent
            spacing: 4
            // A custom emoji's picture, made only for a custom emoji and loaded by file, so that
            // a chip of a plain emoji does not bring the picture's types with it.
            Loader {
                objectName: "customEmoji"
                active: chip.custom
                visible: active
                anchors.verticalCenter: parent.verticalCenter
                source: active ? Qt.resolvedUrl("EmojiThumb.qml") : ""
                onLoaded: {
                    item.session = Qt.binding(() => chip.session)
                    item.fileId = Qt.binding(() => chip.fileId)
                    item.theme = Qt.binding(() => chip.theme)
                    item.size = 18
                }
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: chip.custom ? String(chip.count) : chip.emoji + " " + chip.count
                textFormat: Text.PlainText
                font.pixelSize: 12
                font.weight: Font.Medium
                color: chip.theme.onSurface || "black"
            }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: chip.tap()
        }
    }
}
