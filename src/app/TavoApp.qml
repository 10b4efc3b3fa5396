import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tavo

// The root view: theme, language and the gate between the PIN lock, the sign-in screen and the
// home place of the signed-in account.
ApplicationWindow {
    id: window
    objectName: "tavoWindow"
    title: "Tavo"
    width: 1000
    height: 720
    visible: true

    TavoAppController {
        id: app
        onChatRequested: function(chatId) { /* the conversation screen arrives with the chats */ }
    }
    property var theme: app.theme
    property alias controller: app

    Material.theme: theme.dark ? Material.Dark : Material.Light
    Material.accent: theme.primary
    Material.primary: theme.primary
    Material.background: theme.surface
    Material.foreground: theme.onSurface
    color: theme.surface
    Behavior on color { ColorAnimation { duration: 200 } }
    LayoutMirroring.enabled: false

    RootSwitcher {
        id: switcher
        anchors.fill: parent
        placeKey: app.placeKey
        locked: app.locked
        lockComponent: Component { PinLockScreen {} }
        placeComponent: Component {
            CallOverlayHost {
                id: host
                property string placeKey
                Loader {
                    anchors.fill: parent
                    sourceComponent: host.placeKey === "login" ? loginPlace : homePlace
                }
            }
        }
        Component.onCompleted: {
            if (!window.theme.transitions) {
                stack.pushEnter = null; stack.pushExit = null; stack.popEnter = null; stack.popExit = null
            }
        }
        Connections {
            target: app
            function onThemeChanged() {
                const on = window.theme.transitions
                switcher.stack.pushEnter = on ? defaultTransitions.pushEnter : null
                switcher.stack.pushExit = on ? defaultTransitions.pushExit : null
                switcher.stack.popEnter = on ? defaultTransitions.popEnter : null
                switcher.stack.popExit = on ? defaultTransitions.popExit : null
            }
        }
    }
    StackView { id: defaultTransitions; visible: false }

    Component {
        id: loginPlace
        LoginScreen { theme: window.theme }
    }
    Component {
        id: homePlace
        HomePlaceholder { theme: window.theme; accountName: app.accountName }
    }
}
