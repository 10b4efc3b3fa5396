import QtQuick
import QtQuick.Controls

// Placeholder of the conversation: opened by the root navigator's openChat.
Page {
    id: page
    property var theme: ({})
    property StackView nav
    property QtObject session
    property var chatId: 0
    objectName: "chatScreen"
    background: Rectangle { color: page.theme.surface || "white" }
    Label {
        objectName: "chatTitle"
        anchors.centerIn: parent
        text: "Чат " + page.chatId
        textFormat: Text.PlainText
        color: page.theme.onSurface || "black"
    }
}
