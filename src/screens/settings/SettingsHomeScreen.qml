import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// The settings tab: the account's header, the entries that lead to each settings screen, the
// about row (seven taps open the developer's server address) and sign-out.
Page {
    id: page
    property var theme: ({})
    // The navigator it opens its pages on, and the program's session: set by whoever makes it.
    property StackView nav
    property QtObject session
    property alias controller: ctl
    objectName: "settingsHomeScreen"
    title: L.navSettings
    background: Rectangle { color: page.theme.surface || "white" }

    SettingsHomeScreenController {
        id: ctl
        session: page.session
        onFavoritesReady: function(chatId) {
            if (page.nav)
                page.nav.openChat(chatId)
        }
        onNotice: function(text) { snack.show(text) }
        onServerDialogRequested: function(stored) {
            serverDialogLoader.active = true
            serverDialogLoader.item.openWith(stored)
        }
    }

    readonly property color _primary: page.theme.primary || "#3390EC"
    readonly property color _muted: page.theme.onSurfaceVariant || "#5F6368"
    readonly property color _text: page.theme.onSurface || "black"

    // Pushes a settings screen on the navigator. The components below bind the theme, so an open
    // screen follows a theme change at once.
    function _open(component) {
        if (page.nav && component)
            page.nav.push(component)
    }

    // One entry: icon, title, one-line subtitle, chevron. `target` null leads nowhere yet.
    // A plain button with a hover tint: lighter to make than a delegate with a ripple, and the
    // page is made whenever the settings tab first shows.
    component Entry: AbstractButton {
        id: entry
        property string iconName
        property string subtitle
        property var target: null
        Layout.fillWidth: true
        leftPadding: 16
        rightPadding: 12
        topPadding: 8
        bottomPadding: 8
        hoverEnabled: true
        focusPolicy: Qt.StrongFocus
        Accessible.role: Accessible.Button
        Accessible.name: text
        background: Rectangle {
            color: entry.down ? Qt.rgba(0.5, 0.5, 0.5, 0.18)
                 : entry.hovered || entry.visualFocus ? Qt.rgba(0.5, 0.5, 0.5, 0.08) : "transparent"
        }
        onClicked: page._open(target)
        contentItem: RowLayout {
            spacing: 16
            Icon { name: entry.iconName; size: 24; color: page._muted }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                Label {
                    Layout.fillWidth: true
                    text: entry.text
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: 16
                    color: page._text
                }
                Label {
                    Layout.fillWidth: true
                    visible: entry.subtitle !== ""
                    text: entry.subtitle
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: 13
                    color: page._muted
                }
            }
            Icon { name: "chevron_right"; size: 22; color: page._muted }
        }
    }
    component Caption: Label {
        Layout.fillWidth: true
        Layout.topMargin: 12
        leftPadding: 16
        bottomPadding: 4
        textFormat: Text.PlainText
        font.pixelSize: 13
        font.weight: Font.DemiBold
        color: page._primary
    }

    header: ToolBar {
        Material.background: page.theme.surface || "white"
        Material.elevation: 0
        Label {
            anchors.fill: parent
            leftPadding: 16
            verticalAlignment: Text.AlignVCenter
            text: page.title
            font.pixelSize: page.theme.titleSize || 18
            font.weight: page.theme.titleWeight || 600
            color: page._text
        }
    }

    Component { id: profileScreen; ProfileScreen { theme: page.theme; nav: page.nav; session: page.session } }
    Component { id: profileQrScreen; ProfileQrScreen { theme: page.theme; nav: page.nav; session: page.session } }
    Component { id: devicesScreen; DevicesScreen { theme: page.theme; nav: page.nav; session: page.session } }
    Component { id: storageScreen; SettingsStorageScreen { theme: page.theme; nav: page.nav; session: page.session } }
    Component { id: notificationsScreen; SettingsNotificationsScreen { theme: page.theme; nav: page.nav; session: page.session } }
    Component { id: emojiScreen; EmojiSettingsScreen { theme: page.theme; nav: page.nav; session: page.session } }
    Component { id: appearanceScreen; SettingsAppearanceScreen { theme: page.theme; nav: page.nav; session: page.session } }
    Component { id: privacyScreen; SettingsPrivacyScreen { theme: page.theme; nav: page.nav; session: page.session } }
    Component { id: powerScreen; SettingsPowerScreen { theme: page.theme; nav: page.nav; session: page.session } }
    Component { id: languageScreen; SettingsLanguageScreen { theme: page.theme; nav: page.nav; session: page.session } }
    Component {
        id: callsScreen
        CallsScreen {
            theme: page.theme; nav: page.nav; session: page.session
            controller: CallsScreenController { session: page.session }
        }
    }

    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
        ColumnLayout {
            id: column
            width: Math.min(scroll.availableWidth, 720)
            x: (scroll.availableWidth - width) / 2
            spacing: 0

            // 1. The account's header.
            ItemDelegate {
                id: profileHeader
                objectName: "settingsProfileHeader"
                Layout.fillWidth: true
                leftPadding: 16
                rightPadding: 12
                topPadding: 12
                bottomPadding: 12
                onClicked: page._open(profileScreen)
                contentItem: RowLayout {
                    spacing: 16
                    TavoAvatar {
                        radius: 30
                        name: ctl.name
                        session: page.session
                        avatarFileId: ctl.avatarFileId
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Label {
                            objectName: "settingsName"
                            Layout.fillWidth: true
                            text: ctl.name
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.pixelSize: 17
                            font.weight: Font.Medium
                            color: page._text
                        }
                        Label {
                            Layout.fillWidth: true
                            text: ctl.usernameText
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.pixelSize: 14
                            color: page._primary
                        }
                    }
                    ToolButton {
                        objectName: "settingsQrButton"
                        enabled: ctl.hasAccount
                        focusPolicy: Qt.NoFocus
                        ToolTip.visible: hovered
                        ToolTip.delay: 500
                        ToolTip.text: L.qrProfileTooltip
                        contentItem: Icon { name: "qr_code"; size: 24; color: page._primary; opacity: parent.enabled ? 1 : 0.4 }
                        onClicked: page._open(profileQrScreen)
                    }
                    Icon { name: "chevron_right"; size: 22; color: page._muted }
                }
            }
            Rectangle { Layout.fillWidth: true; height: 1; color: page.theme.divider || "#E0E0E0" }

            Caption { text: L.sectionAccount }
            Entry { objectName: "settingsMyProfile"; iconName: "person_outline"; text: L.myProfile; subtitle: L.myProfileSub; target: profileScreen }
            Entry {
                objectName: "settingsFavorites"
                iconName: "bookmark_border"
                text: L.favorites
                subtitle: L.favoritesSub
                onClicked: ctl.openFavorites()
            }
            Entry { objectName: "settingsDevices"; iconName: "devices"; text: L.devices; subtitle: L.devicesSub; target: devicesScreen }
            Entry { objectName: "settingsRecentCalls"; iconName: "history"; text: L.recentCalls; subtitle: L.recentCallsSub; target: callsScreen }

            Caption { text: L.sectionApp }
            Entry { objectName: "settingsNotifications"; iconName: "notifications_none"; text: L.notifications; subtitle: L.notificationsSub; target: notificationsScreen }
            Entry { objectName: "settingsPrivacy"; iconName: "lock_outline"; text: L.privacy; subtitle: L.privacySub; target: privacyScreen }
            Entry { objectName: "settingsAppearance"; iconName: "palette"; text: L.appearance; subtitle: L.appearanceSub; target: appearanceScreen }
            Entry {
                objectName: "settingsStorage"
                iconName: "data_usage"
                text: L.storage
                subtitle: L.storageSub
                target: storageScreen
            }
            Entry { objectName: "settingsPower"; iconName: "battery_saver"; text: L.power; subtitle: L.powerSub; target: powerScreen }
            Entry { objectName: "settingsLanguage"; iconName: "language"; text: L.language; subtitle: L.languageSub; target: languageScreen }
            Entry { objectName: "settingsEmoji"; iconName: "emoji_emotions"; text: L.emojiSets; subtitle: L.emojiSetsSub; target: emojiScreen }

            // 16. About: seven taps open the server address.
            ItemDelegate {
                objectName: "settingsAbout"
                Layout.fillWidth: true
                leftPadding: 16
                rightPadding: 12
                onClicked: ctl.aboutTapped()
                contentItem: RowLayout {
                    spacing: 16
                    Icon { name: "info_outline"; size: 24; color: page._muted }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 0
                        Label { Layout.fillWidth: true; text: L.aboutBeta; font.pixelSize: 16; color: page._text }
                        Label {
                            Layout.fillWidth: true
                            text: L.aboutSub
                            wrapMode: Text.Wrap
                            font.pixelSize: 13
                            color: page._muted
                        }
                    }
                }
            }
            Rectangle { Layout.fillWidth: true; height: 1; color: page.theme.divider || "#E0E0E0" }
            ItemDelegate {
                objectName: "settingsLogout"
                Layout.fillWidth: true
                Layout.bottomMargin: 24
                leftPadding: 16
                onClicked: {
                    confirmLoader.active = true
                    const confirm = confirmLoader.item
                    confirm.cancelText = L.cancel
                    confirm.destructive = true
                    confirm.ask(L.logoutConfirm, L.logoutBody, L.logout, function(yes) {
                        if (yes)
                            ctl.logout()
                    })
                }
                contentItem: RowLayout {
                    spacing: 16
                    Icon { name: "logout"; size: 24; color: page.theme.error || "#B3261E" }
                    Label { Layout.fillWidth: true; text: L.logout; font.pixelSize: 16; color: page.theme.error || "#B3261E" }
                }
            }
        }
    }

    // The developer's server address: "Сбросить" removes it, "Сохранить" stores the field.
    // Made on first use: the page is made whenever the settings tab first shows.
    Loader {
        id: serverDialogLoader
        active: false
        sourceComponent: Dialog {
            id: serverDialog
            objectName: "serverDialog"
            function openWith(stored) {
                field.text = stored
                open()
                field.forceActiveFocus()
            }
            parent: Overlay.overlay
            anchors.centerIn: parent
            modal: true
            Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.4) }
            width: Math.min(440, (parent ? parent.width : 440) - 32)
            title: "Адрес сервера (для разработчика)"
            ColumnLayout {
                anchors.left: parent.left
                anchors.right: parent.right
                spacing: 4
                TextField {
                    id: field
                    objectName: "serverField"
                    Layout.fillWidth: true
                    placeholderText: "wss://…"
                    onAccepted: serverDialog.accept()
                }
                Label {
                    Layout.fillWidth: true
                    text: "Пусто — адрес из конфигурации сборки"
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    color: page._muted
                }
            }
            footer: DialogButtonBox {
                Button {
                    objectName: "serverReset"
                    flat: true
                    text: "Сбросить"
                    DialogButtonBox.buttonRole: DialogButtonBox.ResetRole
                }
                Button {
                    objectName: "serverSave"
                    flat: true
                    text: "Сохранить"
                    DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                }
                onReset: {
                    ctl.resetServer()
                    serverDialog.close()
                }
            }
            onAccepted: ctl.saveServer(field.text)
        }
    }

    Loader { id: confirmLoader; active: false; sourceComponent: ConfirmDialog { theme: page.theme } }
    SnackBar { id: snack; theme: page.theme }
}
