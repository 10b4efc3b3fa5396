import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// The signed-in account's main screen: four tabs (contacts, calls, chats, settings) behind a
// bottom bar with the missed-calls and unread badges, starting on chats. The chats tab is made
// with the shell; each other tab's view the first time it is selected, within that frame, and
// then kept, so each keeps its state while another is shown; the hidden ones are not drawn. The
// contacts' and the calls' state (and their loads) start with the shell, as the views would
// have. Back on another tab selects chats. It also answers the profile and QR sign-in links the
// desktop hands over (HomeShellController).
Page {
    id: shell
    property var theme: ({})
    // The navigator it opens its pages on, and the program's session: set by whoever makes it.
    property StackView nav
    property QtObject session
    property string accountName
    property int currentTab: 2
    property alias controller: controller
    objectName: "homePlace"
    background: Rectangle { color: shell.theme.surface || "white" }

    readonly property var tabs: [
        { key: "tabContacts", label: L.navContacts, icon: "people_outline" },
        { key: "tabCalls", label: L.navCalls, icon: "phone_outline" },
        { key: "tabChats", label: L.navChats, icon: "chat_bubble_outline" },
        { key: "tabSettings", label: L.navSettings, icon: "settings_outline" }
    ]

    // Selecting the calls tab, also again, counts its missed calls as seen.
    function selectTab(index) {
        currentTab = index
        if (index === 1)
            controller.selectCalls()
    }

    // Back selects chats from another tab, but only with no page above the shell (the root
    // navigator closes those first) and no question open.
    readonly property bool backSelectsChats: shell.visible && shell.currentTab !== 2
                                             && (!shell.nav || shell.nav.depth <= 1)
                                             && !(qrDialog.item && qrDialog.item.visible)

    // A tab's view is made as the tab is first selected, before that frame is drawn. It loads
    // from its file then: the shell's own load reads none of those views nor the pages they open.
    onCurrentTabChanged: {
        const tab = [contactsTab, callsTab, null, settingsTab][shell.currentTab]
        if (tab && !tab.item)
            tab.make()
    }

    HomeShellController {
        id: controller
        session: shell.session
        onProfileRequested: function(account) {
            const page = shell.nav ? shell.nav.pushPage(Qt.resolvedUrl("UserProfileScreen.qml"),
                                                        { nav: shell.nav, session: shell.session, account: account })
                                   : null
            controller.profileShown(page)
        }
        onQrConfirmRequested: function(title, text, warning, confirmText) {
            qrDialog.active = true
            qrDialog.item.warning = warning
            qrDialog.item.ask(title, text, confirmText, function(yes) { controller.answerQrLogin(yes) })
        }
        onSnackRequested: function(text) { snack.show(text, 4000) }
    }
    ContactsScreenController {
        id: contactsController
        session: shell.session
    }
    CallsScreenController {
        id: callsController
        session: shell.session
    }
    // The pending links wait for the shell's first frame.
    readonly property QtObject shownIn: Window.window
    onShownInChanged: controller.watchFirstFrame(shownIn)
    Component.onCompleted: controller.watchFirstFrame(shownIn)

    // A tab's view, from its file, given the theme (followed), the navigator and the session, and
    // the state the shell keeps for it, if any.
    component TabLoader: Loader {
        property string file
        property QtObject controller: null
        function make() {
            const properties = { theme: shell.theme, nav: shell.nav, session: shell.session }
            if (controller)
                properties.controller = controller
            setSource(Qt.resolvedUrl(file), properties)
        }
        onLoaded: item.theme = Qt.binding(function() { return shell.theme })
    }

    StackLayout {
        id: body
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: bar.top
        currentIndex: shell.currentTab
        TabLoader {
            id: contactsTab
            file: "ContactsScreen.qml"
            controller: contactsController
        }
        TabLoader {
            id: callsTab
            file: "CallsScreen.qml"
            controller: callsController
        }
        ChatListScreen { theme: shell.theme; nav: shell.nav; session: shell.session }
        TabLoader {
            id: settingsTab
            file: "SettingsHomeScreen.qml"
        }
    }

    Rectangle {
        id: bar
        objectName: "bottomBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 64
        color: shell.theme.surface || "white"
        Rectangle { width: parent.width; height: 1; color: shell.theme.divider || "#E0E0E0" }
        RowLayout {
            anchors.fill: parent
            anchors.topMargin: 1
            spacing: 0
            Repeater {
                model: shell.tabs
                delegate: ItemDelegate {
                    id: destination
                    required property var modelData
                    required property int index
                    readonly property bool selected: shell.currentTab === index
                    readonly property color accent: shell.theme.primary || "#3390EC"
                    readonly property color tint: selected ? (shell.theme.primary || "#3390EC")
                                                           : (shell.theme.onSurfaceVariant || "gray")
                    // Missed calls with no cap; unread messages up to "99+".
                    readonly property string badge: index === 1 ? (controller.missedCalls > 0 ? String(controller.missedCalls) : "")
                                                  : index === 2 ? controller.unreadText : ""
                    objectName: modelData.key
                    // Four equal cells, whatever their labels.
                    Layout.preferredWidth: bar.width / shell.tabs.length
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    focusPolicy: Qt.NoFocus
                    onClicked: shell.selectTab(index)
                    // The pill marks the selected destination; hovering only tints the cell.
                    background: Rectangle {
                        color: destination.hovered ? Qt.rgba(destination.accent.r, destination.accent.g,
                                                             destination.accent.b, 0.05)
                                                   : "transparent"
                    }
                    contentItem: ColumnLayout {
                        spacing: 2
                        Item { Layout.fillHeight: true }
                        Rectangle {
                            // The selected destination's pill behind its icon.
                            Layout.alignment: Qt.AlignHCenter
                            implicitWidth: 56
                            implicitHeight: 28
                            radius: 14
                            color: destination.selected ? Qt.rgba(destination.accent.r, destination.accent.g, destination.accent.b, 0.14)
                                                        : "transparent"
                            Icon {
                                id: glyph
                                objectName: destination.modelData.key + "Icon"
                                anchors.centerIn: parent
                                name: destination.modelData.icon
                                filled: destination.selected
                                size: 24
                                color: destination.tint
                            }
                            Rectangle {
                                visible: destination.badge !== ""
                                anchors.left: glyph.horizontalCenter
                                anchors.leftMargin: 4
                                anchors.top: glyph.top
                                anchors.topMargin: -4
                                height: 16
                                width: Math.max(16, badgeText.implicitWidth + 8)
                                radius: 8
                                color: shell.theme.dark ? "#F2B8B5" : "#E53935"
                                Label {
                                    id: badgeText
                                    objectName: destination.modelData.key + "Badge"
                                    anchors.centerIn: parent
                                    text: destination.badge
                                    textFormat: Text.PlainText
                                    font.pixelSize: 11
                                    font.weight: Font.DemiBold
                                    color: shell.theme.dark ? "#601410" : "white"
                                }
                            }
                        }
                        Label {
                            Layout.alignment: Qt.AlignHCenter
                            text: destination.modelData.label
                            textFormat: Text.PlainText
                            font.pixelSize: 12
                            font.weight: destination.selected ? Font.DemiBold : Font.Normal
                            color: destination.tint
                        }
                        Item { Layout.fillHeight: true }
                    }
                }
            }
        }
    }

    Shortcut {
        sequences: ["Escape", "Alt+Left", "Back"]
        enabled: shell.backSelectsChats
        onActivated: shell.selectTab(2)
    }
    // The mouse's back button; the root navigator passes it on while no page is above the shell.
    MouseArea {
        anchors.fill: parent
        z: 100
        acceptedButtons: Qt.BackButton
        enabled: shell.backSelectsChats
        onClicked: shell.selectTab(2)
    }

    // The QR sign-in question is made when first asked.
    Loader {
        id: qrDialog
        active: false
        sourceComponent: Component {
            ConfirmDialog { theme: shell.theme }
        }
    }
    // Above the pages the shell opens, so its messages show over them too (they look for it
    // there); over the shell itself it stands above the bottom bar.
    SnackBar {
        id: snack
        parent: shell.Window.window ? shell.Window.window.contentItem : shell
        anchors.bottomMargin: 16 + (!shell.nav || shell.nav.depth <= 1 ? bar.height : 0)
        theme: shell.theme
    }
}
