import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tavo

// The composer's attach sheet: the four file kinds, then polls, task lists and locations (not in
// a channel's discussion group). A file entry closes the sheet and runs the pick-and-send path of
// AttachmentsController; the others open their create screens on the conversation's navigator
// (a location's page in its static or live mode).
Item {
    id: attach
    property ChatScreenController screen
    property var theme: ({})
    property StackView nav
    readonly property alias sheet: sheet
    readonly property alias controller: ctl
    property var _entries: []

    function open() {
        _entries = ctl._showAttachSheet()
        sheet.open()
    }

    function _act(e) {
        sheet.close()
        if (e.kind >= 0) {
            ctl.pickAndSend(e.kind)
            return
        }
        if (!attach.nav)
            return
        const location = e.key === "location" || e.key === "liveLocation"
        const page = e.key === "poll" ? "PollCreateScreen.qml"
                   : e.key === "tasks" ? "TaskListCreateScreen.qml"
                   : location ? "LocationSendScreen.qml"
                   : ""
        if (!page)
            return
        const props = { nav: attach.nav,
                        session: attach.screen ? attach.screen.session : null,
                        chatId: attach.screen ? attach.screen.chatId : 0 }
        if (location)
            props.live = e.key === "liveLocation"
        attach.nav.pushPage(Qt.resolvedUrl(page), props)
    }

    DesktopFilePicker { id: desktopPicker }

    AttachmentsController {
        id: ctl
        screen: attach.screen
        filePicker: desktopPicker
    }

    BottomSheet {
        id: sheet
        objectName: "attachSheet"
        parent: Overlay.overlay
        theme: attach.theme

        Repeater {
            model: attach._entries
            delegate: ItemDelegate {
                id: row
                required property var modelData
                objectName: "attach_" + modelData.key
                width: parent ? parent.width : implicitWidth
                height: 48
                leftPadding: 24
                text: modelData.label
                onClicked: attach._act(modelData)
                contentItem: Row {
                    spacing: 20
                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: row.modelData.icon
                        size: 22
                        color: attach.theme.onSurfaceVariant || "#49454F"
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: row.text
                        textFormat: Text.PlainText
                        font.pixelSize: 15
                        color: attach.theme.onSurface || "black"
                    }
                }
            }
        }
    }
}
