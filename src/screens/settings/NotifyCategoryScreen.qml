import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// One notification category: its five switches and the exceptions of its chats. Switches show
// what the server accepted; exceptions are edited in a sheet and sent one chat at a time.
SettingsPage {
    id: page
    objectName: "notifyCategoryScreen"
    property alias category: ctl.category
    property alias controller: ctl
    title: ctl.title
    showHeader: ctl.loaded

    NotifyCategoryScreenController {
        id: ctl
        session: page.session
        onNotice: function(text) { page.snack.show(text, 4000) }
    }

    readonly property color _muted: page.theme.onSurfaceVariant || "#5F6368"
    readonly property color _primary: page.theme.primary || "#3390EC"
    readonly property var _flags: ctl.flags

    BusyIndicator {
        visible: !ctl.loaded
        running: visible
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 120
    }

    ColumnLayout {
        visible: ctl.loaded
        Layout.fillWidth: true
        spacing: 0
        SettingsSwitch {
            objectName: "flagEnabled"
            theme: page.theme
            text: "Уведомления"
            subtitle: "Включены ли вообще"
            checked: page._flags.enabled
            onRequested: function(value) { ctl.setFlag("enabled", value) }
        }
        SettingsSwitch {
            objectName: "flagSound"
            theme: page.theme
            enabled: page._flags.enabled
            text: "Звук"
            subtitle: "Сигнал выбирается в настройках Android"
            checked: page._flags.sound
            onRequested: function(value) { ctl.setFlag("sound", value) }
        }
        SettingsSwitch {
            objectName: "flagVibration"
            theme: page.theme
            enabled: page._flags.enabled
            text: "Вибрация"
            checked: page._flags.vibration
            onRequested: function(value) { ctl.setFlag("vibration", value) }
        }
        SettingsSwitch {
            objectName: "flagShowText"
            theme: page.theme
            enabled: page._flags.enabled
            text: "Показывать текст сообщения"
            checked: page._flags.showText
            onRequested: function(value) { ctl.setFlag("showText", value) }
        }
        SettingsSwitch {
            objectName: "flagHideTextLock"
            theme: page.theme
            enabled: page._flags.enabled
            text: "Скрывать текст на экране блокировки"
            subtitle: "На локскрине — «Новое сообщение»"
            checked: page._flags.hideTextLock
            onRequested: function(value) { ctl.setFlag("hideTextLock", value) }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: page.theme.divider || "#E0E0E0" }
        SettingsTile {
            objectName: "addException"
            theme: page.theme
            iconName: "add"
            text: "Добавить исключение"
            subtitle: "Индивидуальное правило для одного чата — важнее общей настройки"
            onClicked: picker.open()
        }
        SettingsSectionHeader {
            visible: ctl.rules.length > 0
            theme: page.theme
            text: "Исключения"
        }
        Repeater {
            model: ctl.rules
            delegate: SettingsTile {
                id: ruleTile
                required property var modelData
                objectName: "exception_" + modelData.chatId
                theme: page.theme
                iconName: modelData.muted ? "notifications_off" : "tune"
                text: modelData.title
                subtitle: modelData.subtitle
                onClicked: ruleSheet.edit(modelData.chatId, false)
                trailing: Component {
                    ToolButton {
                        objectName: "removeException"
                        ToolTip.visible: hovered
                        ToolTip.delay: 500
                        ToolTip.text: "Вернуть стандартные настройки"
                        contentItem: Icon { name: "delete_outline"; size: 22; color: page._muted }
                        onClicked: ctl.removeRule(ruleTile.modelData.chatId)
                    }
                }
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: page.theme.divider || "#E0E0E0" }
        Label {
            Layout.fillWidth: true
            Layout.margins: 16
            text: "Исключение перекрывает настройки категории по отдельным флагам. «Полностью отключить» можно задать на срок — после него вернутся настройки категории."
            wrapMode: Text.Wrap
            font.pixelSize: 13
            color: page._muted
        }
    }

    // The chats of the category; a tap picks one and opens a new exception for it.
    BottomSheet {
        id: picker
        objectName: "chatPickerSheet"
        theme: page.theme
        title: "Выберите чат"
        property var chats: []
        onAboutToShow: chats = ctl.candidates()
        Repeater {
            model: picker.chats
            delegate: SettingsTile {
                required property var modelData
                objectName: "pick_" + modelData.chatId
                theme: page.theme
                width: picker.sheetWidth
                iconName: "chat_bubble_outline"
                text: modelData.title
                onClicked: {
                    picker.close()
                    ruleSheet.edit(modelData.chatId, true)
                }
            }
        }
        SettingsTile {
            visible: picker.chats.length === 0
            theme: page.theme
            width: picker.sheetWidth
            text: "Чатов этой категории пока нет"
        }
    }

    // The exception's draft; nothing is sent until "Сохранить".
    BottomSheet {
        id: ruleSheet
        objectName: "ruleSheet"
        theme: page.theme
        property var chatId: 0
        property var draft: ({})
        function edit(id, isNew) {
            chatId = id
            draft = ctl.draftFor(isNew ? 0 : id)
            title = isNew ? "Новое исключение" : "Изменить исключение"
            open()
        }
        function set(field, value) {
            var next = Object.assign({}, draft)
            next[field] = value
            draft = next
        }
        SettingsSwitch {
            objectName: "draftMuted"
            theme: page.theme
            width: ruleSheet.sheetWidth
            text: "Полностью отключить"
            checked: !!ruleSheet.draft.muted
            onRequested: function(value) { ruleSheet.set("muted", value) }
        }
        SettingsSwitch {
            objectName: "draftNoSound"
            theme: page.theme
            width: ruleSheet.sheetWidth
            enabled: !ruleSheet.draft.muted
            text: "Без звука"
            checked: !ruleSheet.draft.sound
            onRequested: function(value) { ruleSheet.set("sound", !value) }
        }
        SettingsSwitch {
            objectName: "draftNoVibration"
            theme: page.theme
            width: ruleSheet.sheetWidth
            enabled: !ruleSheet.draft.muted
            text: "Без вибрации"
            checked: !ruleSheet.draft.vibration
            onRequested: function(value) { ruleSheet.set("vibration", !value) }
        }
        SettingsSwitch {
            objectName: "draftHideText"
            theme: page.theme
            width: ruleSheet.sheetWidth
            text: "Скрыть текст"
            checked: !ruleSheet.draft.showText || !!ruleSheet.draft.hideText
            onRequested: function(value) {
                var next = Object.assign({}, ruleSheet.draft)
                next.showText = !value
                next.hideText = value
                ruleSheet.draft = next
            }
        }
        SettingsTile {
            objectName: "draftUntil"
            visible: !!ruleSheet.draft.muted
            theme: page.theme
            width: ruleSheet.sheetWidth
            iconName: "event"
            text: "На срок"
            subtitle: ctl.untilText(ruleSheet.draft.until || 0)
            onClicked: {
                // From tomorrow: midnight of today has already passed.
                var today = new Date()
                var first = new Date(today.getFullYear(), today.getMonth(), today.getDate() + 1)
                var last = new Date(today.getTime() + 31536000 * 1000)
                datePicker.pick(first, last, function(day) { ruleSheet.set("until", ctl.startOfDay(day)) })
            }
            trailing: Component {
                Button {
                    objectName: "draftForever"
                    flat: true
                    text: "Навсегда"
                    onClicked: ruleSheet.set("until", 0)
                }
            }
        }
        RowLayout {
            width: ruleSheet.sheetWidth
            Item { Layout.fillWidth: true }
            Button {
                objectName: "ruleCancel"
                flat: true
                text: "Отмена"
                onClicked: ruleSheet.close()
            }
            Button {
                objectName: "ruleSave"
                flat: true
                text: "Сохранить"
                Layout.rightMargin: 12
                onClicked: {
                    ruleSheet.close()
                    ctl.saveRule(ruleSheet.chatId, ruleSheet.draft)
                }
            }
        }
    }

    DatePickerDialog { id: datePicker; theme: page.theme }
}
