import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtTest
import Tavo
import TavoTest

// "Копировать выделенное" copies what was selected when the menu opened.
Item {
    id: root
    width: 600
    height: 600

    ChatScreenController {
        id: screen
        session: ActionsWorld.session
        chatId: ActionsWorld.chatId
    }

    MessageMenu {
        id: menu
        anchors.fill: parent
        screen: screen
    }

    MessageActionsController { id: probe }
    FileDialog {
        id: ownDialog
        fileMode: FileDialog.SaveFile
        modality: Qt.NonModal
    }

    TestCase {
        name: "MessageMenu"
        when: windowShown

        function snackText() {
            const kids = root.Window.window.contentItem.children
            for (let i = 0; i < kids.length; ++i)
                if (kids[i].objectName === "snackBar")
                    return kids[i].message
            return ""
        }

        function entry(name) {
            return findChild(menu.sheet.contentItem, name)
        }

        function test_copySelection() {
            tryCompare(screen.messages, "count", 1)
            ActionsWorld.setClipboard("")
            screen.selectedText = "   "
            verify(menu.openFor(0))
            tryCompare(menu, "opened", true)
            verify(entry("menu_copyText"))
            verify(!entry("menu_copySelection"))
            verify(!entry("menu_edit"))
            verify(!entry("menu_delete"))
            menu._act("reply")
            tryCompare(menu, "opened", false)
            compare(screen.replyPreview, "Текст сообщения")

            screen.selectedText = "сообщ"
            verify(menu.openFor(0))
            tryCompare(menu, "opened", true)
            const copy = entry("menu_copySelection")
            verify(copy)
            compare(copy.text, "Копировать выделенное")
            screen.selectedText = "другое"
            wait(100) // the sheet settles its height after the first layout
            mouseClick(copy)
            tryCompare(menu, "opened", false)
            compare(ActionsWorld.clipboard(), "сообщ")
            compare(snackText(), "Выделенное скопировано")
        }

        function cleanup() {
            menu.sheet.close()
            tryCompare(menu, "opened", false)
        }

        // Without a platform dialog (none here) Qt's own dialog runs, which writes over a file
        // without asking: the menu knows to ask itself.
        function test_ownFileDialogIsRecognised() {
            ownDialog.open()
            tryVerify(function() { return probe.usesOwnFileDialog(ownDialog) })
            ownDialog.close()
            compare(probe.usesOwnFileDialog(null), false)
        }

        function test_noMenuOutOfRange() {
            compare(menu.openFor(99), false)
            compare(menu.opened, false)
        }
    }
}
