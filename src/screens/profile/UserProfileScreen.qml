import QtQuick
import QtQuick.Controls

// Placeholder until the screen is built.
Page {
    id: page
    property var theme: ({})
    // The navigator it opens its pages on, and the program's session: set by whoever makes it.
    property StackView nav
    property QtObject session
    objectName: "userProfileScreen"
    background: Rectangle { color: page.theme.surface || "white" }
    Label {
        anchors.centerIn: parent
        text: "Профиль"
        color: page.theme.onSurfaceVariant || "gray"
    }
}
