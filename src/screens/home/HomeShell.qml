import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// The signed-in account's main screen: four tabs (contacts, calls, chats, settings) behind a
// bottom bar, starting on chats. All four screens are made at once and kept, so each keeps its
// state while another is shown; the hidden ones are not drawn.
Page {
    id: shell
    property var theme: ({})
    // The navigator it opens its pages on, and the program's session: set by whoever makes it.
    property StackView nav
    property QtObject session
    property string accountName
    property int currentTab: 2
    objectName: "homePlace"
    background: Rectangle { color: shell.theme.surface || "white" }

    readonly property var tabs: [
        { key: "tabContacts", label: L.navContacts, icon: "people_outline" },
        { key: "tabCalls", label: L.navCalls, icon: "phone_outline" },
        { key: "tabChats", label: L.navChats, icon: "chat_bubble_outline" },
        { key: "tabSettings", label: L.navSettings, icon: "settings_outline" }
    ]

    StackLayout {
        id: body
        anchors.fill: parent
        currentIndex: shell.currentTab
        ContactsScreen { theme: shell.theme; nav: shell.nav; session: shell.session }
        CallsScreen { theme: shell.theme; nav: shell.nav; session: shell.session }
        ChatListScreen { theme: shell.theme; nav: shell.nav; session: shell.session }
        SettingsHomeScreen { theme: shell.theme; nav: shell.nav; session: shell.session }
    }

    footer: Rectangle {
        objectName: "bottomBar"
        implicitHeight: 64
        color: shell.theme.surface || "white"
        Rectangle { width: parent.width; height: 1; color: shell.theme.divider || "#E0E0E0" }
        RowLayout {
            anchors.fill: parent
            spacing: 0
            Repeater {
                model: shell.tabs
                delegate: ItemDelegate {
                    id: destination
                    required property var modelData
                    required property int index
                    readonly property bool selected: shell.currentTab === index
                    objectName: modelData.key
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    onClicked: shell.currentTab = index
                    contentItem: ColumnLayout {
                        spacing: 2
                        Icon {
                            Layout.alignment: Qt.AlignHCenter
                            name: destination.modelData.icon
                            filled: destination.selected
                            size: 24
                            color: destination.selected ? (shell.theme.primary || "#3390EC")
                                                        : (shell.theme.onSurfaceVariant || "gray")
                        }
                        Label {
                            Layout.alignment: Qt.AlignHCenter
                            text: destination.modelData.label
                            textFormat: Text.PlainText
                            font.pixelSize: 12
                            font.weight: destination.selected ? Font.DemiBold : Font.Normal
                            color: destination.selected ? (shell.theme.primary || "#3390EC")
                                                        : (shell.theme.onSurfaceVariant || "gray")
                        }
                    }
                }
            }
        }
    }
}
