import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tavo

// The registration screen. Logic lives in RegisterScreenController.
Page {
    id: page
    property var theme: ({})
    title: "Создать аккаунт"
    background: Rectangle { color: page.theme.surface || "white" }

    RegisterScreenController {
        id: ctl
        onDone: if (page.StackView.view) page.StackView.view.pop()
    }

    header: ToolBar {
        Material.background: page.theme.surface || "white"
        Material.elevation: 0
        Row {
            spacing: 8
            ToolButton { text: "\u2190"; onClicked: page.StackView.view.pop() }
            Label {
                text: page.title
                font.pixelSize: page.theme.titleSize || 18
                font.weight: page.theme.titleWeight || 600
                color: page.theme.onSurface || "black"
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 48
        clip: true
        Column {
            id: column
            width: Math.min(420, page.width - 48)
            anchors.horizontalCenter: parent.horizontalCenter
            y: 24
            spacing: 12
            Label {
                text: "Регистрация через email"
                font.pixelSize: 20
                font.weight: 600
                color: page.theme.onSurface || "black"
            }
            Label {
                text: "Nickname — ваше публичное имя в @упоминаниях и входе; потом его не изменить."
                color: page.theme.onSurfaceVariant || "gray"
                font.pixelSize: 13
                width: parent.width
                wrapMode: Text.Wrap
            }
            TavoField {
                theme: page.theme
                label: "Email"
                leading: "@"
                text: ctl.email
                errorText: ctl.emailError
                input.enabled: !ctl.busy
                input.onTextEdited: ctl.email = input.text
            }
            TavoField {
                theme: page.theme
                label: "Nickname"
                hint: "3–32: латиница, цифры, «_»; с буквы"
                leading: "\u{1F464}"
                text: ctl.nickname
                errorText: ctl.nicknameError
                input.enabled: !ctl.busy
                input.onTextEdited: ctl.nickname = input.text
            }
            TavoField {
                id: passwordField
                theme: page.theme
                label: "Пароль"
                leading: "\u{1F512}"
                secret: ctl.obscure
                text: ctl.password
                input.enabled: !ctl.busy
                input.onTextEdited: ctl.password = input.text
                onAccepted: ctl.submit()
                ToolButton {
                    parent: passwordField.input
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: ctl.obscure ? "\u{1F441}" : "\u2298"
                    ToolTip.visible: hovered
                    ToolTip.text: ctl.obscure ? "Показать пароль" : "Скрыть пароль"
                    onClicked: ctl.obscure = !ctl.obscure
                }
            }
            Repeater {
                model: ctl.checks
                Row {
                    spacing: 8
                    Label {
                        text: modelData.met ? "\u2714" : "\u25CB"
                        font.pixelSize: 18
                        color: modelData.met ? Material.color(Material.Green, Material.Shade600)
                                             : (page.theme.onSurfaceVariant || "gray")
                    }
                    Label {
                        text: modelData.label
                        font.pixelSize: 13
                        anchors.verticalCenter: parent.verticalCenter
                        color: modelData.met ? Material.color(Material.Green, Material.Shade700)
                                             : (page.theme.onSurfaceVariant || "gray")
                    }
                }
            }
            TavoButton {
                theme: page.theme
                text: "Создать аккаунт"
                busy: ctl.busy
                enabled: !ctl.busy && ctl.formValid
                onClicked: ctl.submit()
            }
            Label {
                visible: ctl.error.length > 0
                text: ctl.error
                textFormat: Text.PlainText
                color: page.theme.error || "red"
                width: parent.width
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
        }
    }
}
