import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tavo

// A notice: password recovery is not available yet.
Page {
    id: page
    property var theme: ({})
    // The navigator it was opened on; it closes through it.
    property StackView nav
    objectName: "recoveryScreen"
    title: "Восстановление пароля"
    background: Rectangle { color: page.theme.surface || "white" }
    header: ToolBar {
        Material.background: page.theme.surface || "white"
        Material.elevation: 0
        Row {
            spacing: 8
            ToolButton {
                objectName: "backButton"
                onClicked: page.nav.pop()
                contentItem: Icon { name: "arrow_back"; color: page.theme.onSurface || "black" }
            }
            Label {
                text: page.title
                font.pixelSize: page.theme.titleSize || 18
                font.weight: page.theme.titleWeight || 600
                color: page.theme.onSurface || "black"
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
    Column {
        width: Math.min(420, page.width - 48)
        anchors.centerIn: parent
        spacing: 16
        Icon {
            name: "lock_reset"
            size: 56
            color: page.theme.primary || "#3390EC"
            anchors.horizontalCenter: parent.horizontalCenter
        }
        Label {
            text: "Пока недоступно"
            font.pixelSize: 22
            font.weight: 600
            color: page.theme.onSurface || "black"
            anchors.horizontalCenter: parent.horizontalCenter
        }
        Label {
            width: parent.width
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: page.theme.onSurfaceVariant || "gray"
            text: "Восстановление по email появится в следующем обновлении: для него нужно подтверждать владение почтовым ящиком, а сервер рассылки ещё не подключён.\n\nСейчас пароль может сбросить администратор вашего сервера — напишите ему и назовите свой email или nickname."
        }
        TavoButton {
            objectName: "recoveryDoneButton"
            theme: page.theme
            text: "Понятно"
            onClicked: page.nav.pop()
        }
    }
}
