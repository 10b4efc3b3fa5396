import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavo

// The conversation of one chat, pushed as a full page by the root navigator's openChat. For now
// its frame: the back button and the chat's title. While it is the page on top, the session
// counts its chat as open.
Page {
    id: page
    property var theme: ({})
    property StackView nav
    property QtObject session
    property var chatId: 0
    objectName: "chatScreen"
    background: Rectangle { color: page.theme.surface || "white" }

    ChatScreenController {
        id: controller
        session: page.session
        chatId: page.chatId
        active: page.StackView.status === StackView.Active || page.StackView.status === StackView.Activating
    }

    header: Rectangle {
        implicitHeight: 56
        color: page.theme.surface || "white"
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: page.theme.divider || "#E0E0E0"
        }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 4
            anchors.rightMargin: 16
            spacing: 8
            ToolButton {
                objectName: "chatBack"
                focusPolicy: Qt.NoFocus
                contentItem: Icon {
                    name: "arrow_back"
                    size: 24
                    color: page.theme.onSurface || "black"
                }
                onClicked: {
                    if (page.nav && page.nav.currentItem === page && !page.nav.busy)
                        page.nav.pop()
                }
            }
            Label {
                objectName: "chatTitle"
                Layout.fillWidth: true
                text: controller.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: page.theme.titleSize || 18
                font.weight: Font.DemiBold
                color: page.theme.onSurface || "black"
            }
        }
    }
}
