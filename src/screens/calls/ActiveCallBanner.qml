import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavo

// The bar of the conversation that shows a running call of its chat: the kind of call, the name
// and the status (the talk time while active), and a hang-up button; a click elsewhere on it
// brings the call page back. Nothing while no call of this chat is under way.
Rectangle {
    id: banner
    objectName: "activeCallBanner"
    property QtObject session
    property var chatId
    property var theme: ({})
    property alias controller: ctl
    readonly property var _t: theme || ({})
    readonly property color _primary: _t.primary || "#3390EC"
    readonly property color _error: _t.error || "#BA1A1A"
    readonly property color _base: _t.surfaceContainerHighest || "#E6E8EB"

    visible: ctl.shown
    implicitHeight: ctl.shown ? 52 : 0
    // The running call's green at 14 % over the highest surface container.
    color: Qt.tint(_base, Qt.rgba(0x4C / 255, 0xAF / 255, 0x50 / 255, 0.14))

    ActiveCallBannerController {
        id: ctl
        session: banner.session
        chatId: banner.chatId || 0
    }

    // Made the first time a call of this chat runs.
    ShownLoader {
        anchors.fill: parent
        shown: ctl.shown
        sourceComponent: Item {
            MouseArea {
                objectName: "activeCallBannerArea"
                anchors.fill: parent
                onClicked: ctl.restore()
            }
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 8
                spacing: 8
                Icon {
                    name: ctl.video ? "videocam" : "call"
                    size: 16
                    color: banner._primary
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 0
                    Label {
                        objectName: "activeCallName"
                        Layout.fillWidth: true
                        text: ctl.peerName
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.pixelSize: 12
                        font.weight: Font.Medium
                        color: banner._primary
                    }
                    Label {
                        objectName: "activeCallStatus"
                        Layout.fillWidth: true
                        text: ctl.statusText
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.pixelSize: 12
                        color: banner._t.onSurface || "black"
                    }
                }
                CallHangUpButton {
                    objectName: "activeCallHangUp"
                    tint: banner._error
                    glyphSize: 22
                    onActivated: ctl.hangUp()
                }
            }
        }
    }
}
