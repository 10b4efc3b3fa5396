import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// Placeholder of the public channel catalog: a title and a way back. When it goes it reports
// `result` through `closed`: the username of the channel chosen, or nothing (as it always does
// for now).
Page {
    id: page
    property var theme: ({})
    // The navigator it was opened on, and the program's session: set by whoever opens it.
    property StackView nav
    property QtObject session
    property var result: undefined
    signal closed(var result)
    objectName: "channelCatalogScreen"
    title: "Каталог каналов"
    background: Rectangle { color: page.theme.surface || "white" }
    StackView.onRemoved: page.closed(page.result)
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
