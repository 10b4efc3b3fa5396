import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// The chats tab: the app bar (search, a private chat by username, joining by invite link or from
// the channel catalog), the connection banner, the error line of the last failed action, the
// chats (ChatListModel) or the empty view, and the create button. The actions and the questions
// they ask belong to ChatListScreenController; this view shows the dialogs and sheets and hands
// their answers over. Every chat opens through the root navigator's openChat. The menu, the two
// sheets and the message line are made the first time they are needed, and kept.
Page {
    id: page
    property var theme: ({})
    // The navigator it opens its pages on, and the program's session: set by whoever makes it.
    property StackView nav
    property QtObject session
    property alias controller: controller
    property alias chats: chats
    objectName: "chatListScreen"
    background: Rectangle { color: page.theme.surface || "white" }

    readonly property color _onSurface: theme.onSurface || "black"
    readonly property color _variant: theme.onSurfaceVariant || "gray"
    readonly property color _surfaceHigh: theme.surfaceContainerHighest || theme.fieldFill || "#EEF0F2"
    readonly property color _outlineVariant: theme.outlineVariant || theme.divider || "#C3C7CF"
    readonly property color _primary: theme.primary || "#3390EC"
    readonly property color _onPrimary: theme.onPrimary || "white"

    ChatListScreenController {
        id: controller
        session: page.session
        onChatOpened: function(chatId) { page._openChat(chatId) }
        onQuestionAsked: function(question, kind, details) { page._answer(question, kind, details) }
        onSnackRequested: function(text) {
            snack.active = true
            snack.item.show(text, 4000)
        }
    }
    ChatListModel {
        id: chats
        session: page.session
    }

    // The first-frame work starts once the page is in a window.
    readonly property var hostWindow: Window.window
    onHostWindowChanged: if (hostWindow) controller.watchFirstFrame(hostWindow)
    Component.onCompleted: if (hostWindow) controller.watchFirstFrame(hostWindow)

    function _openChat(chatId) {
        if (page.nav)
            page.nav.openChat(chatId)
    }

    // ---- Dialogs and sheets ------------------------------------------------------------------

    function _openPrivateDialog() {
        const dialog = promptComponent.createObject(page, { objectName: "privateChatDialog" })
        dialog.field.objectName = "privateChatField"
        dialog.ask("Личный чат", "@username", "Открыть", function(text) { controller.openPrivateChat(text) })
    }

    function _joinByInviteDialog() {
        const dialog = promptComponent.createObject(page, { objectName: "joinLinkDialog" })
        dialog.field.objectName = "joinLinkField"
        dialog.ask("Присоединиться по ссылке", "Ссылка или токен приглашения", "Войти",
                   function(text) { controller.joinByInviteText(text) })
    }

    function _joinChannelDialog() {
        if (!page.nav)
            return
        const catalog = page._push("ChannelCatalogScreen.qml")
        if (catalog)
            catalog.closed.connect(function(result) {
                if (controller)
                    controller.joinChannelFromCatalog(result)
            })
    }

    function _showCreateMenu() {
        createSheet.active = true
        createSheet.item.open()
    }

    function _create(kind) {
        if (createSheet.item)
            createSheet.item.close()
        if (page.nav)
            page._push(kind === "group" ? "GroupCreateWizard.qml" : "ChannelCreateWizard.qml")
    }

    function _groupChatActions(chatId, title) {
        hideSheet.active = true
        hideSheet.item.chatId = chatId
        hideSheet.item.chatTitle = title
        hideSheet.item.open()
    }

    function _confirmHide(chatId, title) {
        const dialog = confirmComponent.createObject(page, {
            objectName: "hideChatDialog", destructive: true })
        dialog.ask("Удалить чат у себя?",
                   "Чат «" + title + "» исчезнет только у вас. Участники и переписка останутся без изменений; вы останетесь в группе.",
                   "Удалить",
                   function(yes) {
                       if (yes)
                           chats.hideChat(chatId)
                   })
    }

    // A question of the controller: the invite confirmation, the background prompt or the
    // channel preview. Each gets a dialog of its own; its answer goes back once.
    function _answer(question, kind, details) {
        if (kind === "channel") {
            const preview = previewComponent.createObject(page, { details: details })
            preview.answered.connect(function(yes) { controller.answer(question, yes) })
            preview.open()
            return
        }
        const invite = kind === "invite"
        const dialog = confirmComponent.createObject(page, {
            objectName: invite ? "inviteDialog" : "batteryDialog",
            cancelText: invite ? "Отмена" : "Позже" })
        const reply = function(yes) { controller.answer(question, yes) }
        if (invite)
            dialog.ask("Приглашение в сообщество",
                       "Вы перешли по пригласительной ссылке. Войти по этому приглашению?", "Войти", reply)
        else
            dialog.ask("Звонки и сообщения в фоне",
                       "Tavo держит живое соединение, пока приложение свёрнуто, — как настоящий мессенджер. Чтобы Android не усыплял его, разрешите работу без ограничений батареи. Это можно сделать и позже в настройках системы.",
                       "Разрешить", reply)
    }

    // Each dialog is made for one question and goes once it has closed.
    Component { id: promptComponent; PromptDialog { theme: page.theme; onClosed: destroy() } }
    Component { id: confirmComponent; ConfirmDialog { theme: page.theme; onClosed: destroy() } }
    Component { id: previewComponent; ChannelPreviewDialog { theme: page.theme; onClosed: destroy() } }

    // The pages this tab opens (search, the channel catalog, the creation wizards) load from their
    // files as they open: the tab's own load reads none of them. Each follows the theme.
    function _push(file) {
        return page.nav.pushPage(Qt.resolvedUrl(file), { nav: page.nav, session: page.session })
    }

    // ---- App bar -----------------------------------------------------------------------------

    component BarButton: ToolButton {
        id: barButton
        property string iconName
        property string tip
        property bool tipSuppressed: false
        ToolTip.visible: hovered && tip !== "" && !tipSuppressed
        ToolTip.text: tip
        ToolTip.delay: 600
        Accessible.name: tip
        contentItem: Item {
            implicitWidth: 24
            implicitHeight: 24
            Icon {
                anchors.centerIn: parent
                name: barButton.iconName
                size: 24
                color: page._onSurface
                opacity: barButton.enabled ? 1 : 0.38
            }
        }
    }

    component MenuRow: MenuItem {
        id: menuRow
        property string iconName
        contentItem: Row {
            spacing: 16
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: menuRow.iconName
                size: 22
                color: page._variant
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: menuRow.text
                textFormat: Text.PlainText
                font.pixelSize: 15
                color: page._onSurface
            }
        }
    }

    component SheetRow: ItemDelegate {
        id: sheetRow
        property string iconName
        width: parent ? parent.width : implicitWidth
        height: 56
        leftPadding: 24
        contentItem: Row {
            spacing: 20
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: sheetRow.iconName
                size: 24
                color: page._variant
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: sheetRow.text
                textFormat: Text.PlainText
                font.pixelSize: 16
                color: page._onSurface
            }
        }
    }

    header: Rectangle {
        objectName: "chatListAppBar"
        implicitHeight: 56
        color: page.theme.surface || "white"
        Label {
            anchors.left: parent.left
            anchors.leftMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            text: "Tavo"
            textFormat: Text.PlainText
            font.pixelSize: 22
            font.weight: 600
            color: page._onSurface
        }
        Row {
            anchors.right: parent.right
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            BarButton {
                objectName: "searchButton"
                iconName: "search"
                tip: "Поиск"
                onClicked: if (page.nav) page._push("SearchScreen.qml")
            }
            BarButton {
                objectName: "privateChatButton"
                iconName: "person_add"
                tip: "Личный чат"
                enabled: !controller.busy
                onClicked: page._openPrivateDialog()
            }
            BarButton {
                id: moreButton
                objectName: "moreButton"
                iconName: "more_vert"
                tip: "Ещё"
                tipSuppressed: moreMenu.item !== null && moreMenu.item.visible
                onClicked: {
                    moreMenu.active = true
                    moreMenu.item.open()
                }
                Loader {
                    id: moreMenu
                    active: false
                    sourceComponent: Component {
                        Menu {
                            objectName: "moreMenu"
                            parent: moreButton
                            // As wide as its widest entry; its right edge at the button's.
                            width: Math.max(200, joinByLinkItem.implicitWidth, joinChannelItem.implicitWidth)
                            x: moreButton.width - width
                            y: moreButton.height
                            MenuRow {
                                id: joinByLinkItem
                                objectName: "joinByLinkItem"
                                text: "Присоединиться по ссылке"
                                iconName: "link"
                                onTriggered: page._joinByInviteDialog()
                            }
                            MenuRow {
                                id: joinChannelItem
                                objectName: "joinChannelItem"
                                text: "Присоединиться к каналу"
                                iconName: "campaign"
                                onTriggered: page._joinChannelDialog()
                            }
                        }
                    }
                }
            }
        }
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: page.theme.divider || "#E0E0E0"
        }
    }

    // ---- Body --------------------------------------------------------------------------------

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            objectName: "connectionBanner"
            Layout.fillWidth: true
            visible: controller.bannerText !== ""
            implicitHeight: Math.max(36, bannerLine.implicitHeight + 16)
            color: page._surfaceHigh
            Behavior on color {
                enabled: page.theme.transitions !== false
                ColorAnimation { duration: 200 }
            }
            Row {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: controller.bannerIcon
                    size: 16
                    color: page._variant
                }
                Text {
                    id: bannerLine
                    objectName: "connectionBannerText"
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - 24
                    text: controller.bannerText
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                    font.pixelSize: 12
                    color: page._variant
                }
            }
        }

        Text {
            objectName: "chatListError"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 8
            Layout.bottomMargin: 4
            visible: controller.error !== ""
            text: controller.error
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 14
            color: page.theme.error || "#BA1A1A"
        }

        ListView {
            id: list
            objectName: "chatList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: chats.count > 0
            clip: true
            model: chats
            reuseItems: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            delegate: ChatListTile {
                theme: page.theme
                session: page.session
                onOpened: function(chatId) { page._openChat(chatId) }
                onActionsRequested: function(chatId, title) { page._groupChatActions(chatId, title) }
            }
        }

        // _EmptyChatsView
        Item {
            objectName: "emptyChatsView"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: chats.count === 0
            Column {
                anchors.centerIn: parent
                width: Math.min(parent.width - 48, 360)
                spacing: 12
                Icon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "forum"
                    size: 56
                    color: page._outlineVariant
                }
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: "Чатов пока нет"
                    textFormat: Text.PlainText
                    font.pixelSize: 18
                    font.weight: 600
                    color: page._onSurface
                }
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: "Откройте собеседника по @username или создайте группу"
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: page._variant
                }
            }
        }
    }

    // The create button: a flat shape with a drawn shadow (no layered elevation effect, which
    // would cost every frame of scrolling beneath it).
    AbstractButton {
        id: createButton
        objectName: "createButton"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        width: 56
        height: 56
        enabled: !controller.busy
        hoverEnabled: true
        ToolTip.visible: hovered
        ToolTip.text: "Создать"
        ToolTip.delay: 600
        Accessible.name: "Создать"
        onClicked: page._showCreateMenu()
        background: Item {
            Rectangle {
                anchors.fill: parent
                anchors.topMargin: 3
                anchors.leftMargin: 1
                anchors.rightMargin: -1
                anchors.bottomMargin: -3
                radius: 16
                color: "#000000"
                opacity: createButton.enabled ? 0.22 : 0
            }
            Rectangle {
                objectName: "createButtonFill"
                anchors.fill: parent
                radius: 16
                color: page._primary
                opacity: createButton.enabled ? 1 : 0.45
                // The pressed and hovered layer, in the content's colour.
                Rectangle {
                    anchors.fill: parent
                    radius: 16
                    color: page._onPrimary
                    opacity: createButton.pressed ? 0.24 : createButton.hovered ? 0.10 : 0
                }
            }
        }
        contentItem: Item {
            Icon {
                objectName: "createButtonIcon"
                anchors.centerIn: parent
                name: "edit"
                size: 24
                color: page._onPrimary
            }
        }
    }

    Loader {
        id: snack
        active: false
        sourceComponent: Component {
            SnackBar { parent: page.contentItem; theme: page.theme }
        }
    }

    Loader {
        id: createSheet
        active: false
        sourceComponent: Component {
            BottomSheet {
                objectName: "createSheet"
                theme: page.theme
                parent: page.Overlay.overlay
                SheetRow {
                    objectName: "createGroupItem"
                    text: "Создать группу"
                    iconName: "group"
                    onClicked: page._create("group")
                }
                SheetRow {
                    objectName: "createChannelItem"
                    text: "Создать канал"
                    iconName: "campaign"
                    onClicked: page._create("channel")
                }
            }
        }
    }

    Loader {
        id: hideSheet
        active: false
        sourceComponent: Component {
            BottomSheet {
                id: sheet
                objectName: "hideChatSheet"
                property var chatId: 0
                property string chatTitle
                theme: page.theme
                parent: page.Overlay.overlay
                SheetRow {
                    objectName: "hideChatItem"
                    text: "Удалить чат у себя"
                    iconName: "delete_outline"
                    onClicked: {
                        sheet.close()
                        page._confirmHide(sheet.chatId, sheet.chatTitle)
                    }
                }
            }
        }
    }
}
