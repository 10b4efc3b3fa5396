import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// Notifications and sounds: the three categories, the in-app switches, background delivery and
// the lock-screen preview. Switches show what the server accepted; a refusal shows its reason.
SettingsPage {
    id: page
    objectName: "settingsNotificationsScreen"
    title: "Уведомления и звуки"
    property alias controller: ctl

    SettingsNotificationsScreenController {
        id: ctl
        session: page.session
        onNotice: function(text) { page.snack.show(text, 4000) }
    }

    readonly property color _muted: page.theme.onSurfaceVariant || "#5F6368"
    readonly property color _text: page.theme.onSurface || "black"

    Component {
        id: categoryScreen
        NotifyCategoryScreen { theme: page.theme; nav: page.nav; session: page.session }
    }

    SettingsSectionHeader { theme: page.theme; text: "Категории" }
    SettingsTile {
        theme: page.theme
        visible: !ctl.loaded
        objectName: "categoriesLoading"
        iconName: "notifications_none"
        text: "Личные чаты · Группы · Каналы"
        subtitle: "Правила загружаются при подключении"
    }
    Repeater {
        model: ctl.categories
        delegate: SettingsTile {
            theme: page.theme
            required property var modelData
            objectName: "category" + modelData.category
            iconName: modelData.icon
            text: modelData.title
            subtitle: modelData.subtitle
            trailing: modelData.enabled ? chevron : offBell
            onClicked: {
                if (page.nav)
                    page.nav.push(categoryScreen, { category: modelData.category })
            }
        }
    }
    Component { id: chevron; Icon { name: "chevron_right"; size: 22; color: page._muted } }
    Component { id: offBell; Icon { name: "notifications_off"; size: 22; color: page.theme.error || "#BA1A1A" } }

    SettingsSectionHeader { theme: page.theme; text: "Внутри приложения" }
    SettingsTile {
        theme: page.theme
        visible: !ctl.loaded
        iconName: "settings"
        text: "Загрузка правил…"
    }
    SettingsSwitch {
        theme: page.theme
        visible: ctl.loaded
        objectName: "inappSound"
        iconName: "volume_up"
        text: "Звук"
        checked: ctl.inappSound
        onRequested: function(value) { ctl.toggle("sound", value) }
    }
    SettingsSwitch {
        theme: page.theme
        visible: ctl.loaded
        objectName: "inappVibration"
        iconName: "vibration"
        text: "Вибрация"
        checked: ctl.inappVibration
        onRequested: function(value) { ctl.toggle("vibration", value) }
    }
    SettingsSwitch {
        theme: page.theme
        visible: ctl.loaded
        objectName: "inappShowText"
        iconName: "notes"
        text: "Показ текста"
        checked: ctl.inappShowText
        onRequested: function(value) { ctl.toggle("showText", value) }
    }
    SettingsSwitch {
        theme: page.theme
        visible: ctl.loaded
        objectName: "inappWhenOpen"
        iconName: "devices"
        text: "Показывать при открытом приложении"
        subtitle: "Если выключено, открытый экран уже показывает сообщение — уведомление не нужно"
        checked: ctl.inappWhenOpen
        onRequested: function(value) { ctl.toggle("whenOpen", value) }
    }

    SettingsSectionHeader { theme: page.theme; text: "Фоновая доставка" }
    SettingsTile {
        theme: page.theme
        iconName: "notifications_paused"
        text: "Фоновая доставка"
        subtitle: "На этой платформе фон держит живое соединение — отдельный канал доставки не требуется"
    }

    SettingsSectionHeader { theme: page.theme; text: "Поведение" }
    SettingsSwitch {
        theme: page.theme
        objectName: "hidePreview"
        iconName: "visibility_off"
        text: "Скрывать текст на экране блокировки"
        subtitle: "Уведомление показывает «Новое сообщение»"
        checked: ctl.hidePreview
        onRequested: function(value) { ctl.setHidePreview(value) }
    }
    SettingsTile {
        theme: page.theme
        enabled: false
        Layout.bottomMargin: 24
        iconName: "battery_alert"
        text: "Если уведомления приходят с опозданием"
        subtitle: "Производители телефона могут останавливать фон. Разрешите Tavo работу в фоне: Настройки → Приложения → Tavo → Батарея → «Без ограничений» и отключите автозапуск-оптимизации (MIUI, EMUI, ColorOS), если они есть."
    }
}
