import QtQuick
import Tavo

// A chat's background, drawn under the message list.
Item {
    id: view
    property var theme: ({})
    property var chatId: 0
    Rectangle { anchors.fill: parent; color: view.theme.surface || "white" }
}
