import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// The root view: theme, language and the gate between the PIN lock, the sign-in screen and the
// home place of the signed-in account. Above them, when the start went wrong (the stored sign-in
// could not be read, say), one line says why, with a new try where there is one.
ApplicationWindow {
    id: window
    objectName: "tavoWindow"
    title: "Tavo"
    width: 1000
    height: 720
    visible: true
    // Window-wide shortcuts (back, the pages' own keys) act only in the focus window. A bare X
    // server with no window manager never makes a window that on its own: keys would reach the
    // window, but no shortcut would fire. The window asks for the focus once, as it is shown.
    Component.onCompleted: requestActivate()

    TavoAppController {
        id: app
        overlay: window.Overlay.overlay
        onChatRequested: function(chatId) { switcher.stack.openChat(chatId) }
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
        // While locked, above the snack bars the pages put over themselves.
        z: app.locked ? 100 : 0
        placeKey: app.placeKey
        locked: app.locked
        lockComponent: Component { PinLockScreen { theme: window.theme; lock: app.pinLock; cover: !app.lockReady } }
        // The conversation's views load from their file when the first chat opens.
        chatComponent: Qt.resolvedUrl("ChatScreen.qml")
        theme: window.theme
        session: app.session
        placeComponent: Component {
            CallOverlayHost {
                id: host
                property string placeKey
                session: app.session
                nav: switcher.stack
                theme: window.theme
                locked: app.locked
                Loader {
                    anchors.fill: parent
                    sourceComponent: host.placeKey === "login" ? loginPlace
                                   : host.placeKey === "start" ? startPlace : homePlace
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

    header: Pane {
        objectName: "startBanner"
        visible: !app.locked && app.startProblems.length > 0
        padding: 8
        leftPadding: 16
        Material.background: window.theme.dark ? "#4A2D31" : "#FDECEC"
        Material.elevation: 0
        RowLayout {
            width: parent.width
            spacing: 12
            Label {
                objectName: "startProblem"
                Layout.fillWidth: true
                text: app.startProblems.join("\n")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: window.theme.onSurface
            }
            Button {
                objectName: "retryButton"
                visible: app.restoreFailed
                enabled: !app.restoring
                flat: true
                font.capitalization: Font.MixedCase
                Material.foreground: window.theme.primary
                text: "Повторить"
                onClicked: app.retryStart()
            }
        }
    }

    // Every screen gets the root navigator and the session from whoever makes it.
    Component {
        id: loginPlace
        LoginScreen { theme: window.theme; nav: switcher.stack; session: app.session }
    }
    Component {
        id: homePlace
        // The home place's views load from their file when it is first shown: a start on the
        // sign-in screen loads none of them before its first frame.
        Loader {
            Component.onCompleted: setSource(Qt.resolvedUrl("HomeShell.qml"),
                                             { theme: window.theme, nav: switcher.stack, session: app.session,
                                               accountName: app.accountName })
            onLoaded: {
                item.theme = Qt.binding(function() { return window.theme })
                item.accountName = Qt.binding(function() { return app.accountName })
            }
        }
    }
    Component {
        id: startPlace
        // While the stored sign-in is read: the bare surface, a spinner only when it takes a while.
        Rectangle {
            objectName: "startPlace"
            color: window.theme.surface
            BusyIndicator {
                id: spinner
                anchors.centerIn: parent
                visible: false
                running: visible
                Timer { interval: 600; running: true; onTriggered: spinner.visible = true }
            }
        }
    }
}
