import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// Another user's profile: avatar, name, @username and bio; write, call, contact and block
// actions. Logic lives in UserProfileScreenController (its header describes `account`).
Page {
    id: page
    property var theme: ({})
    // The navigator it opens its pages on, and the program's session: set by whoever makes it.
    property StackView nav
    property QtObject session
    // The account shown: { id, username, displayName, bio, avatarFileId }.
    property var account: ({})
    // Optional: run once after the user removed this contact here.
    property var contactRemovedAction: null
    property alias controller: ctl
    objectName: "userProfileScreen"
    title: "Профиль"
    background: Rectangle { color: page.theme.surface || "white" }

    UserProfileScreenController {
        id: ctl
        session: page.session
        account: page.account
        contactRemovedAction: page.contactRemovedAction
        onChatReady: function(chatId) {
            if (page.nav)
                page.nav.openChat(chatId)
        }
        onNotice: function(text) { snack.show(text) }
        onAskBlock: function(title, text, confirmText) {
            confirm.ask(title, text, confirmText, function(yes) { ctl.answerBlock(yes) })
        }
    }

    readonly property color _primary: page.theme.primary || "#3390EC"
    readonly property color _tonal: Qt.rgba(_primary.r, _primary.g, _primary.b, page.theme.dark ? 0.22 : 0.14)
    // On the filled button: the theme's content colour for the primary.
    readonly property color _onPrimary: page.theme.onPrimary || "white"

    // The round icon buttons beside "Написать": the primary colour, lightly filled.
    component TonalIconButton: AbstractButton {
        id: tonal
        property string iconName
        implicitWidth: 48
        implicitHeight: 48
        hoverEnabled: true
        ToolTip.visible: hovered
        ToolTip.delay: 500
        ToolTip.text: tonal.text
        contentItem: Item {
            Icon { anchors.centerIn: parent; name: tonal.iconName; size: 22; color: page._primary }
        }
        background: Rectangle {
            radius: 24
            color: page._tonal
            opacity: tonal.down ? 0.7 : 1
        }
    }

    header: ToolBar {
        Material.background: page.theme.surface || "white"
        Material.elevation: 0
        RowLayout {
            anchors.fill: parent
            spacing: 4
            ToolButton {
                objectName: "backButton"
                onClicked: page.nav.pop()
                contentItem: Icon { name: "arrow_back"; size: 24; color: page.theme.onSurface || "black" }
            }
            Label {
                Layout.fillWidth: true
                text: page.title
                font.pixelSize: page.theme.titleSize || 18
                font.weight: page.theme.titleWeight || 600
                color: page.theme.onSurface || "black"
            }
        }
    }

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: column
            width: Math.min(560, page.width - 32)
            x: (page.width - width) / 2
            y: 16
            spacing: 8

            TavoAvatar {
                objectName: "profileAvatar"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 8
                name: ctl.name
                radius: 48
                session: page.session
                avatarFileId: ctl.avatarFileId
                theme: page.theme
            }
            Label {
                objectName: "profileName"
                Layout.fillWidth: true
                Layout.topMargin: 8
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: ctl.name
                textFormat: Text.PlainText
                font.pixelSize: 22
                font.weight: Font.Normal
                color: page.theme.onSurface || "black"
            }
            Label {
                objectName: "profileUsername"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: "@" + ctl.username
                textFormat: Text.PlainText
                font.pixelSize: 15
                color: page._primary
            }
            Label {
                objectName: "profileBio"
                visible: ctl.bio !== ""
                Layout.fillWidth: true
                Layout.topMargin: 4
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: ctl.bio
                textFormat: Text.PlainText
                font.pixelSize: 14
                color: page.theme.onSurface || "black"
            }

            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 12
                spacing: 12
                AbstractButton {
                    id: write
                    objectName: "writeButton"
                    text: "Написать"
                    implicitWidth: Math.max(160, writeRow.implicitWidth + 48)
                    implicitHeight: 48
                    onClicked: ctl.openChat()
                    contentItem: Item {
                        RowLayout {
                            id: writeRow
                            anchors.centerIn: parent
                            spacing: 8
                            Icon { name: "chat"; size: 20; color: page._onPrimary }
                            Label {
                                text: write.text
                                font.pixelSize: 15
                                font.weight: Font.DemiBold
                                color: page._onPrimary
                            }
                        }
                    }
                    background: Rectangle {
                        radius: 24
                        color: page._primary
                        opacity: write.down ? 0.85 : 1
                    }
                }
                TonalIconButton {
                    objectName: "audioCallButton"
                    text: "Аудиозвонок"
                    iconName: "phone"
                    onClicked: ctl.call(false)
                }
                TonalIconButton {
                    objectName: "videoCallButton"
                    text: "Видеозвонок"
                    iconName: "videocam"
                    onClicked: ctl.call(true)
                }
            }

            // The contact and block rows.
            Rectangle {
                Layout.fillWidth: true
                Layout.topMargin: 16
                implicitHeight: rows.implicitHeight
                radius: 12
                color: page.theme.fieldFill || "#F1F3F5"
                clip: true
                ColumnLayout {
                    id: rows
                    width: parent.width
                    spacing: 0
                    ItemDelegate {
                        id: contactRow
                        objectName: "contactRow"
                        Layout.fillWidth: true
                        text: ctl.isContact ? "Удалить из контактов" : "Добавить в контакты"
                        onClicked: ctl.toggleContact()
                        leftPadding: 16
                        contentItem: RowLayout {
                            spacing: 16
                            Icon {
                                name: ctl.isContact ? "person_remove" : "person_add"
                                size: 24
                                color: page.theme.onSurfaceVariant || "gray"
                            }
                            Label {
                                Layout.fillWidth: true
                                text: contactRow.text
                                font.pixelSize: 15
                                color: page.theme.onSurface || "black"
                            }
                        }
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        Layout.leftMargin: 56
                        implicitHeight: 1
                        color: page.theme.divider || "#E0E0E0"
                    }
                    ItemDelegate {
                        id: blockRow
                        objectName: "blockRow"
                        Layout.fillWidth: true
                        text: ctl.blocked ? "Разблокировать" : "Заблокировать пользователя"
                        onClicked: ctl.toggleBlock()
                        leftPadding: 16
                        contentItem: RowLayout {
                            spacing: 16
                            Icon {
                                name: ctl.blocked ? "lock_open" : "block"
                                size: 24
                                color: page.theme.onSurfaceVariant || "gray"
                            }
                            Label {
                                Layout.fillWidth: true
                                text: blockRow.text
                                font.pixelSize: 15
                                color: page.theme.onSurface || "black"
                            }
                        }
                    }
                }
            }
        }
    }

    ConfirmDialog { id: confirm; theme: page.theme }
    SnackBar { id: snack; theme: page.theme }
}
