import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// Privacy: the block list, the program's code-password and the default auto-delete period of
// new private chats. SettingsPrivacyScreenController does the work; failures and outcomes show
// in the snack bar.
SettingsPage {
    id: page
    objectName: "settingsPrivacyScreen"
    title: "Конфиденциальность"
    property alias controller: ctl

    SettingsPrivacyScreenController {
        id: ctl
        session: page.session
        onNotice: function(text) { page.snack.show(text, 4000) }
        onNewCodeRequested: codeDialog.ask("Новый код-пароль", "Дальше", function(code) { ctl.submitNewCode(code) })
    }

    readonly property color _muted: page.theme.onSurfaceVariant || "#5F6368"
    readonly property color _error: page.theme.error || "#BA1A1A"

    component Divider: Rectangle {
        Layout.fillWidth: true
        Layout.topMargin: 8
        height: 1
        color: page.theme.divider || "#E0E0E0"
    }

    // 1. The block list, in the server's order.
    SettingsSectionHeader { theme: page.theme; text: "Чёрный список" }
    SettingsNote { theme: page.theme; color: page.theme.outline || page._muted; text: "Заблокированные не могут писать вам и звонить. История переписки сохраняется." }
    SettingsTile {
        objectName: "noBlocked"
        visible: ctl.blocked.length === 0
        enabled: false
        theme: page.theme
        iconName: "block"
        text: "Заблокированных нет"
    }
    Repeater {
        model: ctl.blocked
        delegate: SettingsTile {
            id: blockedTile
            required property string modelData
            objectName: "blocked_" + modelData
            theme: page.theme
            iconName: "block"
            text: "@" + modelData
            subtitle: "заблокирован"
            trailing: Component {
                Button {
                    objectName: "unblockButton"
                    flat: true
                    text: "Разблокировать"
                    onClicked: ctl.unblock(blockedTile.modelData)
                }
            }
        }
    }

    // 2. The code-password.
    Divider {}
    SettingsSectionHeader { theme: page.theme; text: "Код-пароль приложения" }
    SettingsTile {
        objectName: "pinSet"
        theme: page.theme
        iconName: "password"
        text: ctl.hasPin ? "Изменить код-пароль" : "Установить код-пароль"
        onClicked: codeDialog.ask(ctl.hasPin ? "Подтвердите текущий код" : "Новый код-пароль", "Дальше",
                                  function(code) { ctl.submitCode(code) })
    }
    SettingsSwitch {
        objectName: "pinBiometry"
        theme: page.theme
        enabled: ctl.hasPin && ctl.biometryAvailable
        iconName: "fingerprint"
        text: "Разблокировка биометрией"
        subtitle: ctl.biometryAvailable ? "Системная биометрия Android" : "На устройстве биометрия недоступна"
        checked: ctl.biometryOn
        onRequested: function(value) { ctl.setBiometry(value) }
    }
    SettingsTile {
        objectName: "pinInterval"
        theme: page.theme
        enabled: ctl.hasPin
        iconName: "timer"
        text: "Блокировка после бездействия"
        subtitle: ctl.intervalText
        onClicked: intervalDialog.open()
    }
    SettingsTile {
        objectName: "pinLockNow"
        theme: page.theme
        enabled: ctl.hasPin
        iconName: "lock"
        text: "Заблокировать сейчас"
        onClicked: ctl.lockNow()
    }
    SettingsTile {
        objectName: "pinDisable"
        visible: ctl.hasPin
        theme: page.theme
        iconName: "lock_open"
        iconColor: page._error
        text: "Отключить код-пароль"
        textColor: page._error
        onClicked: codeDialog.ask("Отключить код-пароль?", "Отключить", function(code) { ctl.disable(code) },
                                  "Текущий код для подтверждения")
    }
    Divider {}

    // 3. The default auto-delete period.
    SettingsTile {
        objectName: "autoDeleteDefault"
        theme: page.theme
        iconName: "auto_delete"
        text: "Автоудаление для новых личных чатов"
        subtitle: ctl.autoDeleteText
        onClicked: autoDeleteDialog.open()
    }
    SettingsNote {
        theme: page.theme
        color: page.theme.outline || page._muted
        Layout.bottomMargin: 24
        text: "Дефолт применяется к новым личным перепискам. Срок хранения конкретного чата задаётся в его меню («Автоудаление сообщений»); отсчёт ведёт сервер с момента отправки, история старше срока тоже удаляется."
    }

    // A code: at most 8 characters, hidden behind "•".
    Dialog {
        id: codeDialog
        objectName: "codeDialog"
        property var _callback: null
        function ask(titleText, confirm, callback, label) {
            title = titleText
            confirmButton.text = confirm
            codeField.placeholderText = label || "Код (4–8 цифр)"
            codeField.text = ""
            _callback = callback
            open()
            codeField.forceActiveFocus()
        }
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.4) }
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        width: Math.min(380, (parent ? parent.width : 380) - 32)
        TextField {
            id: codeField
            objectName: "codeField"
            width: parent.width
            echoMode: TextInput.Password
            passwordCharacter: "•"
            maximumLength: 8
            inputMethodHints: Qt.ImhDigitsOnly
            onAccepted: codeDialog.accept()
        }
        footer: DialogButtonBox {
            Button { flat: true; text: "Отмена"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
            Button {
                id: confirmButton
                objectName: "codeConfirm"
                flat: true
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
        onAccepted: {
            const cb = _callback
            _callback = null
            if (cb)
                cb(codeField.text)
        }
        onRejected: _callback = null
    }

    // A list of choices in a dialog; a pick closes it with that choice.
    component ChoiceDialog: Dialog {
        id: choice
        property var choices: []
        property string valueKey
        signal chosen(var value)
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.4) }
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        width: Math.min(380, (parent ? parent.width : 380) - 32)
        ColumnLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 0
            Repeater {
                model: choice.choices
                delegate: ItemDelegate {
                    required property var modelData
                    objectName: "choice_" + modelData[choice.valueKey]
                    Layout.fillWidth: true
                    text: modelData.label
                    onClicked: {
                        choice.close()
                        choice.chosen(modelData[choice.valueKey])
                    }
                }
            }
        }
    }
    ChoiceDialog {
        id: intervalDialog
        objectName: "intervalDialog"
        title: "Блокировка после бездействия"
        choices: ctl.intervalChoices
        valueKey: "minutes"
        onChosen: function(value) { ctl.setInterval(value) }
    }
    ChoiceDialog {
        id: autoDeleteDialog
        objectName: "autoDeleteDialog"
        title: "Автоудаление для новых личных чатов"
        choices: ctl.autoDeleteChoices
        valueKey: "seconds"
        onChosen: function(value) { ctl.chooseAutoDelete(value) }
    }
}
