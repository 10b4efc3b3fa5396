import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// The comments of one channel post: the post's card, then its comment thread, the error line,
// the reply banner and the composer. Bubbles move right under a mouse drag and start a reply at
// 64 px; a long press or a right click opens the comment's menu, whose sheet and dialogs are made
// on first use.
Page {
    id: page
    property var theme: ({})
    property StackView nav
    property QtObject session
    property var chatId: 0
    property var postSeq: 0
    property var threadChatId: 0
    property var threadSeq: 0
    property alias controller: ctl
    objectName: "channelCommentsScreen"
    background: Rectangle { color: page.theme.dark ? "#0E1621" : "#E6EBEE" }

    readonly property bool _dark: !!theme.dark
    readonly property color _primary: theme.primary || "#3390EC"
    readonly property color _onPrimary: theme.onPrimary || "white"
    readonly property color _onSurface: theme.onSurface || "black"
    readonly property color _muted: theme.onSurfaceVariant || "gray"
    readonly property color _error: theme.error || "#B3261E"

    ChannelCommentsScreenController {
        id: ctl
        session: page.session
        chatId: Number(page.chatId)
        postSeq: Number(page.postSeq)
        threadChatId: Number(page.threadChatId)
        threadSeq: Number(page.threadSeq)
        window: page.Window.window
        // Only the page on top holds the thread open (a page outside a navigator, in tests, always).
        active: !page.StackView.view || page.StackView.status === StackView.Active
                || page.StackView.status === StackView.Activating
        onSnack: function(text) {
            const host = page._windowSnack()
            if (host)
                host.show(text, 4000)
        }
    }

    function _made(loader) {
        loader.active = true
        return loader.item
    }

    function _windowSnack() {
        const w = page.Window.window
        const kids = w ? w.contentItem.children : []
        for (let i = 0; i < kids.length; ++i)
            if (kids[i].objectName === "snackBar" && typeof kids[i].show === "function")
                return kids[i]
        return null
    }

    function openMenu(row) {
        const menu = ctl.menuFor(row)
        if (!menu.items)
            return
        const sheet = _made(menuLoader)
        sheet.row = row
        sheet.menu = menu
        sheet.open()
    }

    function _act(row, action) {
        switch (action) {
        case "reply": ctl.startReply(row); composer.forceActiveFocus(); break
        case "delete":
            _made(confirmLoader).destructive = false
            _made(confirmLoader).ask("Удалить комментарий?", "Комментарий будет удалён для всех участников обсуждения.",
                                     "Удалить", function(yes) { if (yes) ctl.deleteComment(row) })
            break
        case "report": {
            const prompt = _made(promptLoader)
            prompt.ask("Пожаловаться на комментарий", "Причина (необязательно)", "Отправить",
                       function(text) { ctl.reportComment(row, text) })
            break
        }
        case "ban":
            if (!ctl.mayBan(row))
                break
            _made(confirmLoader).destructive = true
            _made(confirmLoader).ask("Забанить подписчика?",
                                     "Автор комментария будет исключён из канала и его обсуждения и не сможет подписаться повторно.",
                                     "Забанить", function(yes) { if (yes) ctl.banAuthor(row) })
            break
        }
    }

    header: ToolBar {
        Material.background: page.theme.surface || "white"
        Material.elevation: 0
        RowLayout {
            anchors.fill: parent
            spacing: 4
            ToolButton {
                objectName: "commentsBack"
                contentItem: Icon { name: "arrow_back"; size: 24; color: page._onSurface }
                onClicked: if (page.nav && page.nav.currentItem === page) page.nav.pop()
            }
            Label {
                Layout.fillWidth: true
                text: "Комментарии"
                textFormat: Text.PlainText
                font.pixelSize: page.theme.titleSize || 18
                font.weight: Font.DemiBold
                color: page._onSurface
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            ListView {
                id: list
                objectName: "commentList"
                anchors.fill: parent
                clip: true
                model: ctl.comments
                spacing: 6
                bottomMargin: 8
                header: Column {
                    width: list.width
                    PostCard {
                        visible: ctl.postShown
                        width: parent.width
                        height: visible ? implicitHeight : 0
                        session: page.session
                        chatId: Number(page.chatId)
                        seq: Number(page.postSeq)
                        hasSeq: ctl.postHasSeq
                        title: ctl.channelTitle
                        avatarFileId: ctl.channelAvatarFileId
                        text: ctl.postText
                        entities: ctl.postEntities
                        attachment: ctl.postAttachment
                        kind: ctl.postKind
                        theme: page.theme
                    }
                    Item { width: 1; height: 8 }
                }
                delegate: commentBubble
            }
            Text {
                objectName: "commentsEmpty"
                visible: ctl.empty
                anchors.centerIn: parent
                horizontalAlignment: Text.AlignHCenter
                text: "Пока нет комментариев.\nБудьте первым!"
                textFormat: Text.PlainText
                color: page._muted
            }
        }

        Label {
            objectName: "commentsError"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            visible: ctl.errorText !== ""
            text: ctl.errorText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: page._error
        }

        Rectangle {
            objectName: "replyBanner"
            Layout.fillWidth: true
            visible: ctl.replying
            implicitHeight: 50
            color: page.theme.surface || "white"
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 4
                spacing: 8
                Rectangle { width: 4; height: 34; color: page._primary }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        text: "Ответ на комментарий"
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        font.weight: Font.DemiBold
                        color: page._primary
                    }
                    Text {
                        objectName: "replyPreview"
                        Layout.fillWidth: true
                        text: ctl.replyPreview
                        textFormat: Text.PlainText
                        maximumLineCount: 1
                        elide: Text.ElideRight
                        color: page._onSurface
                    }
                }
                ToolButton {
                    objectName: "cancelReply"
                    contentItem: Icon { name: "close"; size: 20; color: page._muted }
                    onClicked: ctl.cancelReply()
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: composerRow.implicitHeight + 16
            color: page.theme.surface || "white"
            RowLayout {
                id: composerRow
                anchors.fill: parent
                anchors.margins: 8
                spacing: 8
                Rectangle {
                    Layout.fillWidth: true
                    // One to five lines, then it scrolls.
                    implicitHeight: Math.min(composer.implicitHeight, composer.font.pixelSize * 1.4 * 5 + 20)
                    radius: 20
                    color: page.theme.surfaceContainerHighest || "#EEF0F2"
                    ScrollView {
                        anchors.fill: parent
                        TextArea {
                            id: composer
                            objectName: "commentComposer"
                            placeholderText: "Комментарий…"
                            text: ctl.composerText
                            textFormat: TextEdit.PlainText
                            wrapMode: TextEdit.Wrap
                            background: null
                            onTextChanged: ctl.composerText = text
                            // Enter sends; Shift+Enter starts a new line.
                            Keys.onReturnPressed: function(event) {
                                if (event.modifiers & Qt.ShiftModifier)
                                    event.accepted = false
                                else
                                    ctl.send()
                            }
                            Keys.onEnterPressed: ctl.send()
                        }
                    }
                }
                RoundButton {
                    objectName: "sendComment"
                    implicitWidth: 44
                    implicitHeight: 44
                    radius: 22
                    enabled: !ctl.busy
                    Material.background: page._primary
                    contentItem: Icon { name: "send"; size: 20; color: page._onPrimary }
                    onClicked: ctl.send()
                }
            }
        }
    }

    Component {
        id: commentBubble
        Item {
            id: row
            required property int index
            required property var seq
            required property bool mine
            required property string sender
            required property string text
            required property var entities
            required property string quote
            required property string time
            required property bool hasReactions
            required property string statusIcon
            property real offset: 0
            objectName: "comment_" + index
            width: list.width
            height: bubble.height

            Icon {
                x: 22
                anchors.verticalCenter: bubble.verticalCenter
                name: "reply"
                size: 20
                color: page._primary
                opacity: Math.max(0, Math.min(1, row.offset / 64))
                visible: row.offset > 0
            }

            Rectangle {
                id: bubble
                objectName: "commentBubble"
                readonly property real maxWidth: row.width * 0.8
                x: (row.mine ? row.width - width - 8 : 8) + row.offset
                width: Math.min(maxWidth, Math.max(content.implicitWidth, 80) + 20)
                height: content.implicitHeight + 14
                radius: 16
                color: row.mine ? (page._dark ? "#2B5278" : "#EFFDDE") : (page._dark ? "#182533" : "white")

                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.LeftButton | Qt.RightButton
                    property real lastX: 0
                    onPressed: function(mouse) { lastX = mouse.x + bubble.x }
                    onPositionChanged: function(mouse) {
                        const x = mouse.x + bubble.x
                        const step = ctl.dragUpdate(row.index, row.offset, x - lastX)
                        lastX = x
                        row.offset = step.offset
                    }
                    onReleased: row.offset = 0
                    onCanceled: row.offset = 0
                    onPressAndHold: { row.offset = 0; page.openMenu(row.index) }
                    onClicked: function(mouse) {
                        if (mouse.button === Qt.RightButton)
                            page.openMenu(row.index)
                    }
                }

                Column {
                    id: content
                    x: 10
                    y: 7
                    width: bubble.width - 20
                    spacing: 3
                    Text {
                        visible: !row.mine && row.sender !== ""
                        text: row.sender
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        width: Math.min(implicitWidth, bubble.maxWidth - 20)
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: page._primary
                    }
                    Row {
                        visible: row.quote !== ""
                        spacing: 6
                        Rectangle { width: 3; height: 24; color: page._primary }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            width: Math.min(implicitWidth, 180)
                            text: row.quote
                            textFormat: Text.PlainText
                            maximumLineCount: 1
                            elide: Text.ElideRight
                            color: page._muted
                        }
                    }
                    CustomEmojiText {
                        visible: row.text !== ""
                        width: Math.min(implicitWidth, bubble.maxWidth - 20)
                        session: page.session
                        text: row.text
                        entities: row.entities
                        wrapMode: Text.Wrap
                        font.pixelSize: 15
                        color: page._onSurface
                        theme: page.theme
                    }
                    Row {
                        anchors.right: parent.right
                        spacing: 4
                        Text {
                            text: row.time
                            textFormat: Text.PlainText
                            font.pixelSize: 11
                            color: page._muted
                        }
                        Icon {
                            objectName: "commentStatus"
                            visible: row.statusIcon !== ""
                            name: row.statusIcon
                            size: 14
                            color: page._error
                        }
                    }
                    ReactionStrip {
                        visible: row.hasReactions
                        session: page.session
                        chatId: Number(page.threadChatId)
                        seq: Number(row.seq) || 0
                        theme: page.theme
                    }
                }
            }
        }
    }

    Loader {
        id: menuLoader
        active: false
        sourceComponent: BottomSheet {
            id: sheet
            objectName: "commentMenuSheet"
            property int row: -1
            property var menu: ({ reactions: [], items: [] })
            parent: Overlay.overlay
            theme: page.theme
            Flow {
                x: 16
                width: parent.width - 32
                spacing: 4
                Repeater {
                    model: sheet.menu.reactions
                    delegate: ToolButton {
                        required property string modelData
                        required property int index
                        objectName: "commentReaction" + index
                        width: 44
                        height: 44
                        contentItem: Text {
                            text: modelData
                            textFormat: Text.PlainText
                            font.pointSize: 22
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                        }
                        onClicked: {
                            const r = sheet.row
                            sheet.close()
                            ctl.react(r, modelData)
                        }
                    }
                }
            }
            Repeater {
                model: sheet.menu.items
                delegate: ItemDelegate {
                    required property var modelData
                    objectName: "commentMenu_" + modelData.action
                    width: parent ? parent.width : implicitWidth
                    text: modelData.label
                    onClicked: {
                        const r = sheet.row
                        sheet.close()
                        page._act(r, modelData.action)
                    }
                }
            }
        }
    }
    Loader {
        id: confirmLoader
        active: false
        sourceComponent: ConfirmDialog { objectName: "commentConfirm"; theme: page.theme }
    }
    Loader {
        id: promptLoader
        active: false
        sourceComponent: PromptDialog {
            objectName: "commentReport"
            theme: page.theme
            Component.onCompleted: field.maximumLength = 200
        }
    }
}
