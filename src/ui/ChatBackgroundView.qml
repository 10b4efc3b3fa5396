import QtQuick
import Tavo

// A chat's background, drawn under the message list: the chat's own background (else the
// default one) with blur and drift only where the power saver allows them.
Item {
    id: view
    property var theme: ({})
    property var chatId: 0

    ChatBackgroundSource {
        id: source
        chatId: Number(view.chatId) || 0
        limitByPower: true
    }
    ChatBackgroundPainter {
        objectName: "chatBackgroundPainter"
        anchors.fill: parent
        background: source.background
        dark: !!view.theme && view.theme.dark === true
    }
}
