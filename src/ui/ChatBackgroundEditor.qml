import QtQuick
import Tavo

// Edits one chat background (a chat's own, or the default when chatId is 0).
Item {
    id: editor
    property var theme: ({})
    property var chatId: 0
    implicitHeight: 0
}
