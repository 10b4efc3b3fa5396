import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tavo

// A page that is still to come (group and channel settings, the post editor): its title and a
// way back; it closes with nothing.
Page {
    id: page
    property var theme: ({})
    property StackView nav
    property QtObject session
    property var chatId: 0
    objectName: "conversationPlaceholderPage"
    background: Rectangle { color: page.theme.surface || "white" }
    header: ToolBar {
        Material.background: page.theme.surface || "white"
        Material.elevation: 0
        Row {
            spacing: 8
            ToolButton {
                objectName: "placeholderBack"
                contentItem: Icon {
                    name: "arrow_back"
                    size: 24
                    color: page.theme.onSurface || "black"
                }
                onClicked: if (page.nav && page.nav.currentItem === page) page.nav.pop()
            }
            Label {
                objectName: "placeholderTitle"
                text: page.title
                textFormat: Text.PlainText
                font.pixelSize: page.theme.titleSize || 18
                font.weight: Font.DemiBold
                color: page.theme.onSurface || "black"
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
}
