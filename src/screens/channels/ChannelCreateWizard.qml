import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// Placeholder of the channel creation wizard: a title and a way back; it closes with nothing.
Page {
    id: page
    property var theme: ({})
    // The navigator it was opened on, and the program's session: set by whoever opens it.
    property StackView nav
    property QtObject session
    objectName: "channelCreateWizard"
    title: "Создать канал"
    background: Rectangle { color: page.theme.surface || "white" }
    header: ToolBar {
        Material.background: page.theme.surface || "white"
        Material.elevation: 0
        Row {
            spacing: 8
            ToolButton {
                objectName: "backButton"
                text: "\u2190"
                Material.foreground: page.theme.onSurface || "black"
                onClicked: page.nav.pop()
            }
            Label {
                text: page.title
                textFormat: Text.PlainText
                font.pixelSize: page.theme.titleSize || 18
                font.weight: page.theme.titleWeight || 600
                color: page.theme.onSurface || "black"
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
}
