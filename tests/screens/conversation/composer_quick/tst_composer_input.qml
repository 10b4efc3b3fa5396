import QtQuick
import QtQuick.Controls
import QtTest
import Tavo
import TavoTest

// The composer view over a real session: keys, shortcuts, the menu, the link dialog, mentions.
Item {
    id: top
    width: 640
    height: 480

    Component {
        id: roomComponent
        Item {
            property alias screen: screen
            property alias composer: composer
            property var theme: ({})
            anchors.fill: parent
            Rectangle {
                anchors.fill: parent
                color: parent.theme.dark ? "#0E1621" : "#E6EBEE"
            }
            ChatScreenController {
                id: screen
                session: ComposerWorld.session
                chatId: ComposerWorld.chatId
            }
            Composer {
                id: composer
                screen: screen
                theme: parent.theme
                width: parent.width
                anchors.bottom: parent.bottom
            }
        }
    }

    TestCase {
        id: tc
        name: "Composer"
        when: windowShown

        property var room
        property var input
        property var textController

        function init() {
            room = createTemporaryObject(roomComponent, top)
            input = room.composer.input
            textController = room.screen.composer
            input.forceActiveFocus()
            verify(input.activeFocus)
        }

        function typeText(text) {
            for (let i = 0; i < text.length; ++i)
                keyClick(text[i])
        }

        function entities() { return ComposerWorld.entities(textController) }

        // Waits until a control that just appeared stays in one place (the composer grows upward).
        function settle(item) {
            let last = NaN
            tryVerify(function() {
                const y = item.mapToItem(null, 0, 0).y
                const still = y === last && item.visible && item.height > 0
                last = y
                return still
            })
            // Nor may the click make a double click with the one before.
            wait(Qt.styleHints.mouseDoubleClickInterval + 20)
        }

        function test_enterSends() {
            const before = ComposerWorld.sentCount()
            typeText("hello")
            compare(textController.text, "hello")
            compare(findChild(room.composer, "sendButton").visible, true)
            // Shift+Enter and Ctrl+Enter make no line break and send nothing.
            keyClick(Qt.Key_Return, Qt.ShiftModifier)
            keyClick(Qt.Key_Enter, Qt.ControlModifier)
            compare(input.text, "hello")
            compare(ComposerWorld.sentCount(), before)
            keyClick(Qt.Key_Return)
            tryCompare(input, "text", "")
            compare(ComposerWorld.sentCount(), before + 1)
            compare(ComposerWorld.lastText(), "hello")
            compare(findChild(room.composer, "recordButton").visible, true)
        }

        function test_spacesOnlyStay() {
            const before = ComposerWorld.sentCount()
            typeText("   ")
            verify(findChild(room.composer, "sendButton").visible)
            keyClick(Qt.Key_Return)
            compare(input.text, "   ")
            compare(ComposerWorld.sentCount(), before)
        }

        function test_ctrlBTwice() {
            typeText("hello world")
            input.select(6, 11)
            keyClick(Qt.Key_B, Qt.ControlModifier)
            compare(entities(), "bold:6-11")
            keyClick(Qt.Key_B, Qt.ControlModifier)
            compare(entities(), "")
            compare(input.text, "hello world")
        }

        function test_shortcuts_data() {
            return [
                { tag: "Ctrl+I", key: Qt.Key_I, mods: Qt.ControlModifier, expected: "italic:0-5" },
                { tag: "Ctrl+U", key: Qt.Key_U, mods: Qt.ControlModifier, expected: "underline:0-5" },
                { tag: "Ctrl+Shift+X", key: Qt.Key_X, mods: Qt.ControlModifier | Qt.ShiftModifier, expected: "strikethrough:0-5" },
                { tag: "Ctrl+Shift+M", key: Qt.Key_M, mods: Qt.ControlModifier | Qt.ShiftModifier, expected: "code:0-5" },
                { tag: "Ctrl+Shift+P", key: Qt.Key_P, mods: Qt.ControlModifier | Qt.ShiftModifier, expected: "spoiler:0-5" },
                { tag: "Ctrl+Shift+B", key: Qt.Key_B, mods: Qt.ControlModifier | Qt.ShiftModifier, expected: "" },
            ]
        }

        function test_shortcuts(data) {
            typeText("hello world")
            input.select(0, 5)
            keyClick(data.key, data.mods)
            compare(entities(), data.expected)
            // Formatting deletes nothing and keeps the selection.
            compare(input.text, "hello world")
            compare(input.selectedText, "hello")
        }

        function test_keyRepeatsCount() {
            typeText("hello")
            input.select(0, 5)
            keyPress(Qt.Key_B, Qt.ControlModifier)
            keyPress(Qt.Key_B, Qt.ControlModifier) // held down: the repeat toggles again
            keyRelease(Qt.Key_B, Qt.ControlModifier)
            compare(entities(), "")
        }

        function test_collapsedCaret() {
            typeText("hello")
            input.cursorPosition = 2
            keyClick(Qt.Key_B, Qt.ControlModifier)
            compare(entities(), "")
            mouseClick(input, 30, input.height / 2, Qt.RightButton)
            const menu = findChild(room.composer, "formatMenu")
            tryCompare(menu, "opened", true)
            verify(!findChild(menu.contentItem, "format_bold").visible)
            verify(!findChild(menu.contentItem, "format_text_link").visible)
            verify(findChild(menu.contentItem, "menuSelectAll").visible)
            verify(!findChild(menu.contentItem, "menuCopy").enabled)
            menu.close()
            tryCompare(menu, "visible", false)
        }

        function test_rightClickMenu() {
            typeText("hello world")
            input.select(0, 5)
            mouseClick(input, 20, input.height / 2, Qt.RightButton)
            const menu = findChild(room.composer, "formatMenu")
            tryCompare(menu, "opened", true)
            // The selection survives the right click.
            compare(input.selectedText, "hello")
            const labels = []
            for (const type of ["bold", "italic", "underline", "strikethrough", "code", "spoiler", "text_link"]) {
                const item = findChild(menu.contentItem, "format_" + type)
                verify(item.visible, type)
                labels.push(item.text)
            }
            compare(labels, ["Жирный", "Курсив", "Подчёркнутый", "Зачёркнутый", "Моноширинный", "Спойлер", "Ссылка"])
            const italic = findChild(menu.contentItem, "format_italic")
            mouseClick(italic)
            tryCompare(menu, "visible", false)
            compare(entities(), "italic:0-5")
            compare(input.text, "hello world")
        }

        function test_linkDialog() {
            typeText("hello world")
            input.select(6, 11)
            mouseClick(input, 20, input.height / 2, Qt.RightButton)
            const menu = findChild(room.composer, "formatMenu")
            tryCompare(menu, "opened", true)
            mouseClick(findChild(menu.contentItem, "format_text_link"))
            let dialog = null
            tryVerify(function() { dialog = findChild(room.composer, "linkDialog"); return dialog !== null && dialog.opened })
            compare(dialog.title, "Ссылка")
            const field = findChild(dialog, "linkField")
            tryVerify(function() { return field.activeFocus })
            typeText("example.org")
            keyClick(Qt.Key_Return)
            tryVerify(function() { return findChild(room.composer, "linkDialog") === null })
            compare(entities(), "text_link:6-11=example.org")

            // Cancel leaves the link as it was.
            input.forceActiveFocus()
            input.select(6, 11)
            room.composer._applyLink(6, 11)
            tryVerify(function() { dialog = findChild(room.composer, "linkDialog"); return dialog !== null && dialog.opened })
            typeText("https://other")
            mouseClick(findChild(dialog, "linkCancel"))
            tryVerify(function() { return findChild(room.composer, "linkDialog") === null })
            compare(entities(), "text_link:6-11=example.org")

            // "Готово" takes the trimmed text and replaces the value.
            room.composer._applyLink(6, 11)
            tryVerify(function() { dialog = findChild(room.composer, "linkDialog"); return dialog !== null && dialog.opened })
            tryVerify(function() { return findChild(dialog, "linkField").activeFocus })
            typeText("  https://new.example ")
            mouseClick(findChild(dialog, "linkDone"))
            tryVerify(function() { return findChild(room.composer, "linkDialog") === null })
            compare(entities(), "text_link:6-11=https://new.example")
        }

        function test_typingMovesFormatting() {
            typeText("hello world")
            input.select(6, 11)
            keyClick(Qt.Key_B, Qt.ControlModifier)
            input.cursorPosition = 0
            keyClick("X")
            compare(input.text, "Xhello world")
            compare(entities(), "bold:7-12")
            input.cursorPosition = 9
            keyClick("y")
            compare(entities(), "bold:7-13")
            input.cursorPosition = 13
            keyClick(Qt.Key_Backspace)
            keyClick(Qt.Key_Backspace)
            compare(input.text, "Xhello woyr")
            compare(entities(), "bold:7-11")
        }

        function test_likeCharactersFollowTheCaret() {
            typeText("aa")
            input.select(1, 2)
            keyClick(Qt.Key_B, Qt.ControlModifier)
            input.cursorPosition = 0
            keyClick("a")
            compare(entities(), "bold:2-3")
            keyClick(Qt.Key_Delete)
            compare(input.text, "aa")
            compare(entities(), "bold:1-2")
        }

        function test_pastedLineBreaksDropped() {
            typeText("ab")
            input.insert(2, "c\nd\r\ne")
            tryCompare(input, "text", "abcde")
            compare(textController.text, "abcde")
        }

        function test_customEmojiInTheInput() {
            typeText("ab")
            room.composer.controller._insertCustomEmoji("e1")
            compare(textController.text, "ab\uFFFC")
            // Shown as a stand-in of the same length, with the picture over it.
            compare(input.text, "ab\uE0FC")
            compare(input.cursorPosition, 3)
            verify(findChild(room.composer, "inputEmoji_2"))
            keyClick("c")
            compare(textController.text, "ab\uFFFCc")
            compare(room.screen.customEmojiIds, ["e1"])
            input.cursorPosition = 0
            room.composer.controller._insertCustomEmoji("e0")
            compare(room.screen.customEmojiIds, ["e0", "e1"])
            input.cursorPosition = 5
            keyClick(Qt.Key_Backspace)
            keyClick(Qt.Key_Backspace)
            compare(textController.text, "\uFFFCab")
            compare(room.screen.customEmojiIds, ["e0"])
            keyClick(Qt.Key_Return)
            tryCompare(input, "text", "")
            compare(ComposerWorld.lastText(), "\uFFFCab")
            compare(ComposerWorld.lastEntities(), "custom_emoji:0-1=e0")
        }

        function test_emojiPanelWithoutSets() {
            mouseClick(findChild(room.composer, "emojiButton"))
            const panel = findChild(room.composer, "emojiPanel")
            tryCompare(panel, "opened", true)
            const empty = findChild(panel.contentItem, "emojiPanelEmpty")
            tryCompare(empty, "visible", true)
            const settings = findChild(empty, "emojiPanelSettings")
            compare(settings.text, "Установить в настройках")
            mouseClick(settings)
            tryCompare(panel, "visible", false)
        }

        // With TAVO_FLOW_SHOTS=<folder>: the composer with every format, the bars and an emoji,
        // light and dark, for a person to look at.
        function test_zShots() {
            if (ComposerWorld.shotsFolder === "")
                skip("no TAVO_FLOW_SHOTS")
            const themes = {
                light: { dark: false, surface: "#FFFFFF", onSurface: "#1A1C1E", onSurfaceVariant: "#5F6B76", primary: "#3390EC",
                         surfaceContainerHighest: "#E2E5EA", outlineVariant: "#C3C7CF", onPrimary: "#FFFFFF" },
                dark: { dark: true, surface: "#17212B", onSurface: "#E6E9ED", onSurfaceVariant: "#9AA6B2", primary: "#7DB8F3",
                        surfaceContainerHighest: "#2B3644", outlineVariant: "#43474E", onPrimary: "#FFFFFF" }
            }
            for (const name of ["light", "dark"]) {
                const r = createTemporaryObject(roomComponent, top, { theme: themes[name] })
                const c = r.screen.composer
                r.composer.input.forceActiveFocus()
                typeText("bold italic under strike code spoiler link")
                const ranges = [["bold", 0, 4], ["italic", 5, 11], ["underline", 12, 17], ["strikethrough", 18, 24],
                                ["code", 25, 29], ["spoiler", 30, 37]]
                for (const [type, s, e] of ranges)
                    r.composer.controller._applyFormat(type, s, e)
                r.composer.controller._setLink(38, 42, "https://example.org")
                r.composer.controller._insertCustomEmoji("e1")
                r.screen.replyToSeq = 7
                r.screen.replyPreview = "Очень длинный текст сообщения, на которое отвечают, чтобы проверить многоточие в конце строки ответа"
                r.screen.editingSeq = 3
                wait(300)
                grabImage(r).save(ComposerWorld.shotsFolder + "/composer-quick-" + name + ".png")
            }
        }

        function test_mentionCompletion() {
            typeText("hi ")
            input.select(0, 2)
            keyClick(Qt.Key_B, Qt.ControlModifier)
            input.cursorPosition = 3
            typeText("@bo")
            const box = findChild(room.composer, "mentionSuggestions")
            tryCompare(box, "visible", true)
            const row = findChild(box, "mention_boris")
            verify(row)
            settle(row)
            mouseClick(row)
            compare(textController.text, "hi @boris ")
            compare(input.text, "hi @boris ")
            compare(input.cursorPosition, 10)
            verify(!box.visible)
            keyClick(Qt.Key_Return)
            tryCompare(input, "text", "")
            compare(ComposerWorld.lastText(), "hi @boris")
            compare(ComposerWorld.lastEntities(), "bold:0-2,mention:3-9=@boris")
        }

        // This machine's recorder lacks an element (the test's sources): a hold says so.
        function test_recordPress() {
            const record = findChild(room.composer, "recordButton")
            verify(record.visible)
            compare(record.Accessible.name, "Записать голосовое: удерживайте")
            mousePress(record)
            tryCompare(room.screen, "error", "на этой платформе функция пока недоступна")
            mouseRelease(record)
            compare(room.screen.recording.stage, "idle")
            compare(findChild(room.composer, "composerInput").visible, true)
            const mode = findChild(room.composer, "modeSwitch")
            compare(mode.ToolTip.text, "Режим: голосовые — переключить на видеокружки")
            mouseClick(mode)
            compare(room.screen.recordMode, "circle")
            compare(mode.ToolTip.text, "Режим: видеокружки — переключить на голосовые")
            compare(findChild(room.composer, "modeIcon").name, "videocam")
            const attach = findChild(room.composer, "attachButton")
            verify(attach.visible)
            verify(attach.enabled)
        }

        // The attach button opens the sheet with its eight entries in a group; Escape closes it.
        function test_attachSheet() {
            const attach = findChild(room.composer, "attachButton")
            mouseClick(attach)
            const sheet = findChild(room.composer, "attachSheet")
            verify(sheet)
            tryCompare(sheet, "opened", true)
            const keys = ["photo", "video", "audio", "document", "poll", "tasks", "location", "liveLocation"]
            for (const key of keys)
                verify(findChild(sheet.contentItem, "attach_" + key), key)
            compare(findChild(sheet.contentItem, "attach_photo").text, "Фото")
            compare(findChild(sheet.contentItem, "attach_liveLocation").text, "Транслировать геопозицию")
            keyClick(Qt.Key_Escape)
            tryCompare(sheet, "opened", false)
            // Uploading: the button waits.
            room.screen.uploading = true
            verify(!attach.enabled)
            room.screen.uploading = false
        }

        function test_bars() {
            room.screen.replyToSeq = 3
            room.screen.replyPreview = "<b>вопрос</b>"
            const reply = findChild(room.composer, "replyBar")
            tryCompare(reply, "visible", true)
            compare(findChild(reply, "replyPreview").text, "Ответ на: <b>вопрос</b>")
            settle(findChild(reply, "replyBarClose"))
            mouseClick(findChild(reply, "replyBarClose"))
            compare(room.screen.replyToSeq, 0)
            verify(!reply.visible)

            typeText("draft")
            room.screen.editingSeq = 4
            const edit = findChild(room.composer, "editBar")
            tryCompare(edit, "visible", true)
            settle(findChild(edit, "editBarClose"))
            mouseClick(findChild(edit, "editBarClose"))
            compare(room.screen.editingSeq, 0)
            compare(input.text, "")
        }
    }
}
