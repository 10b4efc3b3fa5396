import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tavo

// One row of the chats tab (ChatListModel's roles): the avatar, the title, the preview or the
// line about the chat, and on the right the time with the unread badge or the send status of the
// user's own last message. A click opens the chat; a long press or a right click on a group or
// channel asks for its actions (on other chats they do nothing). Everything shown is plain text.
Item {
    id: tile
    required property var chatId
    required property string title
    required property int chatType
    required property string avatarFileId
    required property string avatarIcon
    required property string subtitle
    required property bool hasLast
    required property string time
    required property string badgeText
    required property string statusIcon
    required property bool canHide
    property var theme: ({})
    property var session: null

    signal opened(var chatId)
    signal actionsRequested(var chatId, string title)

    // Rows are reused as the list scrolls; one waiting in the pool stands for no chat and is
    // hidden (the list leaves a pooled row where it stood, still drawn: a removed chat's row would
    // stay on screen).
    property bool pooled: false
    ListView.onPooled: pooled = true
    ListView.onReused: pooled = false
    visible: !pooled
    objectName: pooled ? "" : "chatRow_" + chatId
    width: ListView.view ? ListView.view.width : 360
    height: 72

    Rectangle {
        anchors.fill: parent
        visible: area.pressed || area.containsMouse
        color: tile.theme.onSurface || "black"
        opacity: area.pressed ? 0.10 : 0.04
    }
    MouseArea {
        id: area
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        hoverEnabled: true
        onClicked: function(mouse) {
            if (mouse.button === Qt.RightButton) {
                if (tile.canHide)
                    tile.actionsRequested(tile.chatId, tile.title)
            } else {
                tile.opened(tile.chatId)
            }
        }
        // Handled, so no click follows it, whatever the chat.
        onPressAndHold: function(mouse) {
            if (mouse.button === Qt.LeftButton && tile.canHide)
                tile.actionsRequested(tile.chatId, tile.title)
        }
    }

    // The glyph of a send status.
    function _statusGlyph(status) {
        switch (status) {
        case "sending": return "schedule"
        case "sent": return "done"
        case "delivered":
        case "read": return "done_all"
        case "failed": return "error_outline"
        default: return ""
        }
    }

    readonly property color _variant: theme.onSurfaceVariant || "gray"
    readonly property color _outline: theme.outline || theme.onSurfaceVariant || "gray"

    Item {
        anchors.fill: parent
        TavoAvatar {
            id: avatar
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            radius: 26
            name: tile.title
            session: tile.session
            avatarFileId: tile.avatarFileId
            iconName: tile.avatarIcon
            theme: tile.theme
        }
        Text {
            objectName: "chatRowTitle"
            anchors.left: avatar.right
            anchors.leftMargin: 12
            anchors.right: trailing.left
            anchors.rightMargin: 8
            y: 14
            text: tile.title
            textFormat: Text.PlainText
            maximumLineCount: 1
            elide: Text.ElideRight
            font.pixelSize: 16
            font.weight: 600
            color: tile.theme.onSurface || "black"
        }
        Text {
            objectName: "chatRowSubtitle"
            anchors.left: avatar.right
            anchors.leftMargin: 12
            anchors.right: parent.right
            anchors.rightMargin: tile.badgeText !== "" || tile.statusIcon !== "" ? 48 : 16
            y: 39
            text: tile.subtitle
            textFormat: Text.PlainText
            maximumLineCount: 1
            elide: Text.ElideRight
            font.pixelSize: 14
            color: tile._variant
        }
        Column {
            id: trailing
            anchors.right: parent.right
            anchors.rightMargin: 16
            y: 15
            spacing: 3
            visible: tile.hasLast
            Text {
                objectName: "chatRowTime"
                anchors.right: parent.right
                text: tile.time
                textFormat: Text.PlainText
                font.pixelSize: 12
                font.weight: Font.Medium
                color: tile._variant
            }
            Rectangle {
                objectName: "unreadBadge"
                anchors.right: parent.right
                visible: tile.badgeText !== ""
                width: Math.max(20, Math.min(40, badge.implicitWidth + 12))
                height: 20
                radius: 10
                color: tile.theme.primary || "#3390EC"
                Text {
                    id: badge
                    anchors.centerIn: parent
                    width: Math.min(implicitWidth, 36)
                    text: tile.badgeText
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    elide: Text.ElideRight
                    font.pixelSize: 11
                    font.weight: 600
                    color: tile.theme.onPrimary || "white"
                }
            }
            Icon {
                objectName: "statusIcon"
                anchors.right: parent.right
                visible: tile.badgeText === "" && tile.statusIcon !== ""
                name: tile._statusGlyph(tile.statusIcon)
                size: 16
                color: tile.statusIcon === "failed" ? (tile.theme.error || "#BA1A1A")
                     : tile.statusIcon === "read" ? (tile.theme.primary || "#3390EC")
                     : tile._outline
            }
        }
    }
}
