import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tavo

// The sign-in screen. Logic lives in LoginScreenController.
Page {
    id: page
    property var theme: ({})
    // The navigator it opens its pages on, and the program's session: set by whoever makes it.
    property StackView nav
    property QtObject session
    property alias controller: ctl
    objectName: "loginScreen"
    background: Rectangle { color: page.theme.surface || "white" }

    LoginScreenController { id: ctl; session: page.session }

    // Opens a page on the navigator; the page gets the navigator too, and the theme from it.
    function open(url, properties) {
        return page.nav.pushPage(url, Object.assign({ nav: page.nav }, properties || {}))
    }
    // The registration screen; whatever it ends with, the server is resolved again once it closes.
    function openRegistration() {
        const item = page.open(Qt.resolvedUrl("RegisterScreen.qml"), { session: page.session })
        item.StackView.removed.connect(ctl.resolveServerNow)
    }
    // QR sign-in at the server chosen now; the server is resolved again once it closes.
    function openQrLogin() {
        const item = page.open(Qt.resolvedUrl("QrLoginScreen.qml"), { session: page.session, serverUrl: ctl.server })
        item.StackView.removed.connect(ctl.resolveServerNow)
    }

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 64
        clip: true
        Column {
            id: column
            width: Math.min(420, page.width - 48)
            anchors.horizontalCenter: parent.horizontalCenter
            y: Math.max(32, (page.height - implicitHeight) / 2)
            spacing: 14

            Rectangle {
                width: 72; height: 72; radius: 36
                color: "#3390EC"
                anchors.horizontalCenter: parent.horizontalCenter
                Icon {
                    anchors.centerIn: parent
                    name: "send"
                    size: 44
                    color: "white"
                }
            }
            Label {
                text: "Tavo"
                font.pixelSize: 32
                font.weight: Font.Bold
                color: page.theme.onSurface || "black"
                anchors.horizontalCenter: parent.horizontalCenter
            }
            Label {
                text: L.loginTitle
                color: page.theme.onSurfaceVariant || "gray"
                font.pixelSize: 16
                anchors.horizontalCenter: parent.horizontalCenter
            }
            TavoField {
                id: identifierField
                objectName: "identifierField"
                theme: page.theme
                label: "Email или nickname"
                leadingIcon: "alternate_email"
                errorText: ctl.identifierError
                text: ctl.identifier
                input.enabled: !ctl.busy
                input.inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                input.onTextEdited: ctl.identifier = input.text
                onAccepted: passwordField.input.forceActiveFocus()
            }
            TavoField {
                id: passwordField
                objectName: "passwordField"
                theme: page.theme
                label: L.fieldPassword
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
            Button {
                objectName: "forgotLink"
                flat: true
                font.capitalization: Font.MixedCase
                Material.foreground: page.theme.primary || "#3390EC"
                text: L.loginForgot
                enabled: !ctl.busy
                anchors.right: parent.right
                onClicked: page.open(Qt.resolvedUrl("RecoveryScreen.qml"))
            }
            TavoButton {
                objectName: "loginButton"
                theme: page.theme
                text: L.loginBtn
                busy: ctl.busy
                enabled: !ctl.busy
                onClicked: ctl.submit()
            }
            Button {
                objectName: "createAccountLink"
                flat: true
                font.capitalization: Font.MixedCase
                Material.foreground: page.theme.primary || "#3390EC"
                text: L.loginCreate
                enabled: !ctl.busy
                anchors.horizontalCenter: parent.horizontalCenter
                onClicked: page.openRegistration()
            }
            Button {
                id: qrButton
                objectName: "qrLoginLink"
                flat: true
                font.capitalization: Font.MixedCase
                Material.foreground: page.theme.primary || "#3390EC"
                text: "Войти по QR"
                enabled: !ctl.busy
                anchors.horizontalCenter: parent.horizontalCenter
                onClicked: page.openQrLogin()
                contentItem: Row {
                    spacing: 8
                    opacity: qrButton.enabled ? 1 : 0.45
                    Icon {
                        name: "qr_code"
                        size: 20
                        color: page.theme.primary || "#3390EC"
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Label {
                        text: qrButton.text
                        font: qrButton.font
                        color: page.theme.primary || "#3390EC"
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
            }
            Label {
                objectName: "loginError"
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
