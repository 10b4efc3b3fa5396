import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tavo

// The registration screen. Logic lives in RegisterScreenController.
Page {
    id: page
    property var theme: ({})
    // The navigator it was opened on (it closes through it) and the program's session.
    property StackView nav
    property QtObject session
    property alias controller: ctl
    objectName: "registerScreen"
    title: "Создать аккаунт"
    background: Rectangle { color: page.theme.surface || "white" }

    RegisterScreenController {
        id: ctl
        session: page.session
        // Registered: closes itself if still shown (the root view has switched to the home place
        // meanwhile, which took this page away with the sign-in screen).
        onDone: if (page.nav && page.nav.currentItem === page) page.nav.pop()
    }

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
                objectName: "registerEmailField"
                theme: page.theme
                label: "Email"
                leadingIcon: "alternate_email"
                text: ctl.email
                errorText: ctl.emailError
                input.enabled: !ctl.busy
                input.onTextEdited: ctl.email = input.text
            }
            TavoField {
                objectName: "registerNicknameField"
                theme: page.theme
                label: "Nickname"
                hint: "3–32: латиница, цифры, «_»; с буквы"
                leadingIcon: "badge"
                text: ctl.nickname
                errorText: ctl.nicknameError
                input.enabled: !ctl.busy
                input.onTextEdited: ctl.nickname = input.text
            }
            TavoField {
                id: passwordField
                objectName: "registerPasswordField"
                theme: page.theme
                label: "Пароль"
                leadingIcon: "lock"
                secret: ctl.obscure
                text: ctl.password
                input.enabled: !ctl.busy
                input.onTextEdited: ctl.password = input.text
                onAccepted: ctl.submit()
                ToolButton {
                    objectName: "showPasswordButton"
                    parent: passwordField.input
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    contentItem: Icon { name: ctl.obscure ? "visibility" : "visibility_off"; color: page.theme.onSurfaceVariant || "gray" }
                    ToolTip.visible: hovered
                    ToolTip.text: ctl.obscure ? "Показать пароль" : "Скрыть пароль"
                    onClicked: ctl.obscure = !ctl.obscure
                }
            }
            Repeater {
                model: ctl.checks
                Row {
                    spacing: 8
                    Icon {
                        name: modelData.met ? "check_circle" : "radio_button_unchecked"
                        size: 18
                        color: modelData.met ? Material.color(Material.Green, Material.Shade600)
                                             : (page.theme.onSurfaceVariant || "gray")
                        anchors.verticalCenter: parent.verticalCenter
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
                objectName: "registerButton"
                theme: page.theme
                text: "Создать аккаунт"
                busy: ctl.busy
                enabled: !ctl.busy && ctl.formValid
                onClicked: ctl.submit()
            }
            Label {
                objectName: "registerError"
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
