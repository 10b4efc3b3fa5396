import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// The local search over the account's chats and messages; works offline. Every change of the
// field searches at once (SearchScreenController); a hit of either kind opens its chat.
Page {
    id: page
    property var theme: ({})
    // The navigator it opens its pages on, and the program's session: set by whoever makes it.
    property StackView nav
    property QtObject session
    property alias controller: ctl
    objectName: "searchScreen"
    title: "Поиск"
    background: Rectangle { color: page.theme.surface || "white" }

    SearchScreenController { id: ctl; session: page.session }

    function openChat(chatId) {
        if (page.nav)
            page.nav.openChat(chatId)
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

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The compact search field.
        TextField {
            id: field
            objectName: "searchField"
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 4
            Layout.bottomMargin: 8
            leftPadding: 40
            rightPadding: 12
            topPadding: 8
            bottomPadding: 8
            font.pixelSize: 15
            color: page.theme.onSurface || Material.foreground
            placeholderText: "Чаты и сообщения…"
            placeholderTextColor: page.theme.onSurfaceVariant || Material.hintTextColor
            focus: true
            onTextChanged: ctl.query = text
            background: Rectangle {
                implicitHeight: 40
                radius: 20
                color: page.theme.fieldFill || "#F1F3F5"
                border.width: field.activeFocus ? 1 : 0
                border.color: page.theme.primary || Material.accent
            }
            Icon {
                x: 12
                anchors.verticalCenter: parent.verticalCenter
                name: "search"
                size: 20
                color: page.theme.onSurfaceVariant || "gray"
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Label {
                objectName: "searchHint"
                visible: ctl.blank
                anchors.centerIn: parent
                width: Math.min(implicitWidth, parent.width - 48)
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: "Ищем по локальной копии — работает и офлайн"
                color: page.theme.onSurfaceVariant || "gray"
            }
            Label {
                objectName: "searchNothing"
                visible: ctl.nothingFound
                anchors.centerIn: parent
                text: "Ничего не найдено"
                color: page.theme.onSurfaceVariant || "gray"
            }

            ListView {
                id: list
                objectName: "searchResults"
                anchors.fill: parent
                visible: !ctl.blank && !ctl.nothingFound
                clip: true
                model: ctl.results
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                section.property: "section"
                section.delegate: Label {
                    required property string section
                    objectName: section === "Чаты" ? "sectionChats" : "sectionMessages"
                    width: ListView.view.width
                    leftPadding: 16
                    topPadding: 12
                    bottomPadding: 4
                    text: section
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    color: page.theme.onSurfaceVariant || "gray"
                }

                delegate: ItemDelegate {
                    id: row
                    required property int index
                    required property string kind
                    required property var chatId
                    required property var seq
                    required property string title
                    required property string subtitle
                    readonly property bool isChat: kind === "chat"
                    objectName: (isChat ? "chatHit_" : "messageHit_") + chatId + (isChat ? "" : "_" + seq)
                    width: ListView.view.width
                    leftPadding: 16
                    rightPadding: 16
                    topPadding: 8
                    bottomPadding: 8
                    onClicked: page.openChat(row.chatId)

                    contentItem: RowLayout {
                        spacing: 14
                        TavoAvatar {
                            visible: row.isChat
                            name: row.title
                            radius: 18
                            theme: page.theme
                        }
                        Item {
                            visible: !row.isChat
                            implicitWidth: 36
                            implicitHeight: 36
                            Icon {
                                anchors.centerIn: parent
                                name: "notes"
                                size: 24
                                color: page.theme.onSurfaceVariant || "gray"
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Label {
                                objectName: "hitTitle"
                                Layout.fillWidth: true
                                text: row.title
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                maximumLineCount: row.isChat ? 1 : 2
                                elide: Text.ElideRight
                                font.pixelSize: 15
                                font.weight: row.isChat ? Font.DemiBold : Font.Normal
                                color: page.theme.onSurface || "black"
                            }
                            Label {
                                objectName: "hitSubtitle"
                                visible: !row.isChat
                                Layout.fillWidth: true
                                text: row.subtitle
                                textFormat: Text.PlainText
                                maximumLineCount: 1
                                elide: Text.ElideRight
                                font.pixelSize: 13
                                color: page.theme.onSurfaceVariant || "gray"
                            }
                        }
                    }
                }
            }
        }
    }

    // The field takes the keys as soon as the page is shown.
    Component.onCompleted: field.forceActiveFocus()
    StackView.onActivated: field.forceActiveFocus()
}
