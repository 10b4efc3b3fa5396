import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// The chat menu at the end of the conversation's app bar (three vertical dots) and what its
// items open: the chat's appearance sheet, the invite link, the group settings, the channel
// settings, the post editor for a suggestion, mute, the auto-delete period with its custom dialog,
// and blocking the other person of a private chat. The items are read each time it opens. The
// menu and everything it opens are made on first use: a conversation opens without paying for
// them.
Item {
    id: chatMenu
    property ChatScreenController screen
    property var theme: ({})
    property StackView nav
    implicitWidth: 40
    implicitHeight: 40

    readonly property color _onSurface: theme.onSurface || "black"
    readonly property color _variant: theme.onSurfaceVariant || "#49454F"

    ChatMenuController {
        id: controller
        screen: chatMenu.screen
        onInviteReady: function(link) {
            const dialog = chatMenu._made(inviteLoader)
            dialog.link = link
            dialog.open()
        }
    }
    // The chat's members are loaded once when the conversation opens.
    Connections {
        target: chatMenu.screen
        function onChatIdChanged() { controller._loadMembers() }
        function onSessionChanged() { controller._loadMembers() }
    }
    Component.onCompleted: controller._loadMembers()

    function _snackHost() {
        const w = chatMenu.Window.window
        const root = w ? w.contentItem : null
        if (root) {
            const kids = root.children
            for (let i = 0; i < kids.length; ++i) {
                if (kids[i].objectName === "snackBar" && typeof kids[i].show === "function")
                    return kids[i]
            }
        }
        if (!_ownSnack)
            _ownSnack = ownSnackComponent.createObject(chatMenu)
        return _ownSnack
    }

    // The loader's object, made now if it is not there yet.
    function _made(loader) {
        loader.active = true
        return loader.item
    }

    function openMenu() {
        controller.snackHost = _snackHost()
        const popup = _made(popupLoader)
        popup.entries = controller.items()
        popup.popup(button, button.width - popup.width, button.height)
    }

    // A page of this chat (its settings, the post editor) on the root navigator, which keeps it
    // in the window's theme.
    function _openPage(file, extra) {
        if (!chatMenu.nav)
            return
        chatMenu.nav.pushPage(Qt.resolvedUrl(file),
                              Object.assign({ nav: chatMenu.nav,
                                              session: chatMenu.screen ? chatMenu.screen.session : null,
                                              chatId: chatMenu.screen ? chatMenu.screen.chatId : 0 },
                                            extra || {}))
    }

    function _choose(value, label) {
        const type = value
        switch (type) {
        case "invite": controller.createInvite(); break
        case "settings":
            _openPage(label === "Настройки группы" ? "GroupSettingsScreen.qml" : "ChannelSettingsScreen.qml")
            break
        case "suggest": _openPage("PostEditorScreen.qml", { suggest: true }); break
        case "mute": controller.toggleMute(); break
        case "auto_delete": _made(autoDeleteLoader).openWith(controller.currentAutoDelete()); break
        case "chat_appearance": _made(appearanceLoader).open(); break
        case "block": {
            const q = controller.blockQuestion()
            if (q.title)
                _made(confirmLoader).ask(q.title, q.text, q.confirm, function(yes) { controller.answerBlock(yes) })
            break
        }
        }
    }

    IconToolButton {
        id: button
        objectName: "chatMenuMore"
        anchors.fill: parent
        iconName: "more_vert"
        iconColor: chatMenu._onSurface
        onClicked: chatMenu.openMenu()
    }

    Loader {
        id: popupLoader
        active: false
        sourceComponent: Menu {
            id: popup
            objectName: "chatMenu"
            // The items of this opening.
            property var entries: []
            Material.theme: chatMenu.theme.dark ? Material.Dark : Material.Light
            width: 280
            Repeater {
                model: popup.entries
                delegate: MenuItem {
                    id: row
                    required property var modelData
                    objectName: "chatMenu_" + modelData.value
                    text: modelData.label
                    contentItem: Row {
                        spacing: 16
                        Icon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: row.modelData.icon
                            size: 22
                            color: chatMenu._variant
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: row.text
                            textFormat: Text.PlainText
                            font.pixelSize: 15
                            color: chatMenu._onSurface
                        }
                    }
                    onTriggered: chatMenu._choose(modelData.value, modelData.label)
                }
            }
        }
    }

    Loader {
        id: confirmLoader
        active: false
        sourceComponent: ConfirmDialog {
            id: confirm
            objectName: "chatMenuConfirm"
            theme: chatMenu.theme
        }
    }

    // ---- Auto-delete --------------------------------------------------------------------------

    Loader {
        id: autoDeleteLoader
        active: false
        sourceComponent: Dialog {
            id: autoDeleteDialog
            objectName: "autoDeleteDialog"
            Material.theme: chatMenu.theme.dark ? Material.Dark : Material.Light
            property real current: 0
            function openWith(seconds) { current = seconds; open() }
            function _answer(seconds) { close(); controller.setAutoDelete(seconds) }
            parent: Overlay.overlay
            anchors.centerIn: parent
            modal: true
            Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.4) }
            width: Math.min(400, (parent ? parent.width : 400) - 48)
            padding: 0
            topPadding: 8
            bottomPadding: 8
            header: Label {
                text: "Автоудаление сообщений"
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                padding: 24
                bottomPadding: 8
                font.pixelSize: 20
                color: chatMenu._onSurface
            }
            contentItem: Column {
                Label {
                    width: parent.width
                    leftPadding: 24
                    rightPadding: 24
                    bottomPadding: 8
                    text: "Новые сообщения будут удаляться с этого чата через заданный срок; история старше срока тоже. Отсчёт ведёт сервер."
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 13
                    color: chatMenu._variant
                }
                Repeater {
                    model: controller.autoDeletePresets
                    delegate: ItemDelegate {
                        required property var modelData
                        required property int index
                        objectName: "autoDeletePreset" + index
                        width: parent ? parent.width : implicitWidth
                        height: 44
                        leftPadding: 24
                        rightPadding: 24
                        contentItem: RowLayout {
                            Text {
                                Layout.fillWidth: true
                                text: modelData.label
                                textFormat: Text.PlainText
                                font.pixelSize: 15
                                color: chatMenu._onSurface
                            }
                            Icon {
                                objectName: "autoDeleteCheck"
                                visible: modelData.seconds === autoDeleteDialog.current
                                name: "check"
                                size: 20
                                color: chatMenu.theme.primary || "#3390EC"
                            }
                        }
                        onClicked: autoDeleteDialog._answer(modelData.seconds)
                    }
                }
                ItemDelegate {
                    objectName: "autoDeleteCustom"
                    width: parent.width
                    height: 44
                    leftPadding: 24
                    contentItem: Text {
                        text: "Выбрать другой срок…"
                        textFormat: Text.PlainText
                        font.pixelSize: 15
                        verticalAlignment: Text.AlignVCenter
                        color: chatMenu.theme.primary || "#3390EC"
                    }
                    onClicked: chatMenu._made(customLoader).openFresh()
                }
            }
        }
    }

    Loader {
        id: customLoader
        active: false
        sourceComponent: Dialog {
            id: customDialog
            objectName: "customTtlDialog"
            Material.theme: chatMenu.theme.dark ? Material.Dark : Material.Light
            property int unit: ChatMenuController.Hours
            function openFresh() {
                numberField.text = "1"
                unit = ChatMenuController.Hours
                open()
            }
            function _done() {
                const outcome = controller.finishCustomTtl(numberField.text, unit)
                if (!outcome.closes)
                    return
                close()
                const periods = autoDeleteLoader.item
                if (outcome.seconds >= 0 && periods && periods.opened)
                    periods._answer(outcome.seconds)
            }
            parent: Overlay.overlay
            anchors.centerIn: parent
            modal: true
            Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.4) }
            width: Math.min(360, (parent ? parent.width : 360) - 48)
            onOpened: numberField.forceActiveFocus()
            header: Label {
                text: "Другой срок"
                textFormat: Text.PlainText
                padding: 24
                bottomPadding: 0
                font.pixelSize: 20
                color: chatMenu._onSurface
            }
            contentItem: Column {
                spacing: 12
                Label {
                    text: "Число (1–10000)"
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: numberField.activeFocus ? (chatMenu.theme.primary || "#3390EC") : chatMenu._variant
                }
                TextField {
                    id: numberField
                    objectName: "customTtlField"
                    width: parent.width
                    topPadding: 4
                    inputMethodHints: Qt.ImhDigitsOnly
                    selectByMouse: true
                    onAccepted: customDialog._done()
                }
                // One unit of three, as a segmented choice.
                Row {
                    objectName: "customTtlUnits"
                    spacing: -1
                    Repeater {
                        model: ["часы", "дни", "недели"]
                        delegate: AbstractButton {
                            id: segment
                            required property string modelData
                            required property int index
                            readonly property bool chosen: customDialog.unit === index
                            objectName: "customTtlUnit" + index
                            implicitWidth: 96
                            implicitHeight: 36
                            focusPolicy: Qt.NoFocus
                            background: Rectangle {
                                radius: 0
                                color: segment.chosen ? Qt.rgba(0.2, 0.56, 0.93, chatMenu.theme.dark ? 0.35 : 0.16)
                                                      : (segment.hovered ? Qt.rgba(0.5, 0.5, 0.5, 0.08) : "transparent")
                                border.width: 1
                                border.color: chatMenu.theme.divider || "#79747E"
                            }
                            contentItem: Item {
                                Row {
                                    anchors.centerIn: parent
                                    spacing: 4
                                    Icon {
                                        visible: segment.chosen
                                        anchors.verticalCenter: parent.verticalCenter
                                        name: "check"
                                        size: 16
                                        color: chatMenu._onSurface
                                    }
                                    Text {
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: segment.modelData
                                        textFormat: Text.PlainText
                                        font.pixelSize: 14
                                        color: chatMenu._onSurface
                                    }
                                }
                            }
                            onClicked: customDialog.unit = index
                        }
                    }
                }
            }
            footer: RowLayout {
                spacing: 8
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "customTtlCancel"
                    flat: true
                    text: "Отмена"
                    font.capitalization: Font.MixedCase
                    onClicked: customDialog.close()
                }
                FilledButton {
                    objectName: "customTtlDone"
                    theme: chatMenu.theme
                    text: "Готово"
                    Layout.rightMargin: 16
                    Layout.bottomMargin: 8
                    onClicked: customDialog._done()
                }
            }
        }
    }

    // ---- The chat's appearance ----------------------------------------------------------------

    Loader {
        id: appearanceLoader
        active: false
        sourceComponent: BottomSheet {
            id: appearanceSheet
            objectName: "chatAppearanceSheet"
            parent: Overlay.overlay
            theme: chatMenu.theme
            Column {
                x: 16
                width: parent.width - 32
                // Opens at three quarters of the window's height; taller content scrolls.
                height: Math.max(implicitHeight, (appearanceSheet.parent ? appearanceSheet.parent.height : 600) * 0.75 - 24)
                Label {
                    text: "Оформление чата"
                    textFormat: Text.PlainText
                    font.pixelSize: 16
                    font.weight: Font.Medium
                    color: chatMenu._onSurface
                }
                Item { width: 1; height: 12 }
                ChatBackgroundEditor {
                    objectName: "chatBackgroundEditor"
                    width: parent.width
                    theme: chatMenu.theme
                    chatId: chatMenu.screen ? chatMenu.screen.chatId : 0
                }
                Item { width: 1; height: 8 }
                Button {
                    objectName: "appearanceLikeApp"
                    text: "Как у приложения"
                    flat: true
                    font.capitalization: Font.MixedCase
                    background: Rectangle {
                        implicitHeight: 40
                        radius: 20
                        color: "transparent"
                        border.width: 1
                        border.color: chatMenu.theme.divider || "#79747E"
                    }
                    onClicked: {
                        controller.resetChatBackground()
                        appearanceSheet.close()
                    }
                }
            }
        }
    }

    // ---- The invite link ----------------------------------------------------------------------

    Loader {
        id: inviteLoader
        active: false
        sourceComponent: Dialog {
            id: inviteDialog
            objectName: "inviteDialog"
            Material.theme: chatMenu.theme.dark ? Material.Dark : Material.Light
            property string link
            parent: Overlay.overlay
            anchors.centerIn: parent
            modal: true
            Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.4) }
            width: Math.min(420, (parent ? parent.width : 420) - 48)
            header: Label {
                text: "Ссылка-приглашение"
                textFormat: Text.PlainText
                padding: 24
                bottomPadding: 0
                font.pixelSize: 20
                color: chatMenu._onSurface
            }
            contentItem: TextEdit {
                objectName: "inviteLink"
                text: inviteDialog.link
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
                font.pixelSize: 15
                color: chatMenu._onSurface
                selectionColor: chatMenu.theme.primary || "#3390EC"
            }
            footer: RowLayout {
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "inviteDone"
                    flat: true
                    text: "Готово"
                    font.capitalization: Font.MixedCase
                    Layout.rightMargin: 16
                    Layout.bottomMargin: 8
                    onClicked: inviteDialog.close()
                }
            }
        }
    }

    // A snack bar of its own where the window has none, made when first needed.
    property var _ownSnack: null
    Component {
        id: ownSnackComponent
        SnackBar {
            parent: chatMenu.Window.window ? chatMenu.Window.window.contentItem : chatMenu
            theme: chatMenu.theme
        }
    }
}
