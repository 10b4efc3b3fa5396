import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Dialogs
import QtCore
import Tavo

// The message and post menus of the conversation, in the shared bottom sheet: the quick
// reactions on top, then the entries the entry allows (MessageActionsController decides them
// when the menu opens). Every entry closes the sheet first, then acts. Also the pieces the
// entries open: the reaction picker, the delete question and the save-as dialog.
Item {
    id: menu
    property ChatScreenController screen
    property var theme: ({})
    property StackView nav
    // What is shown now: {form, reactions, items}.
    property var _menu: ({ form: "", reactions: [], items: [] })
    readonly property bool opened: sheet.opened
    readonly property alias sheet: sheet

    // Opens the menu for the entry at `row` of the screen's history (nothing for an entry that
    // has no menu: one still being sent, outside a channel).
    function openFor(row) {
        actions.snackHost = _snackHost()
        const m = actions.openMenu(row)
        if (!m.form)
            return false
        _menu = m
        sheet.open()
        return true
    }

    // The snack bar of the app's shell, which outlives this screen; our own when there is none.
    function _snackHost() {
        const w = menu.Window.window
        const root = w ? w.contentItem : null
        if (root) {
            const kids = root.children
            for (let i = 0; i < kids.length; ++i) {
                if (kids[i].objectName === "snackBar" && typeof kids[i].show === "function")
                    return kids[i]
            }
        }
        return ownSnack
    }

    function _act(action) {
        sheet.close()
        const seq = actions.menuSeq
        switch (action) {
        case "picker": pickerLoader.active = true; pickerLoader.item.seq = seq; pickerLoader.item.openPicker(); break
        case "reply": actions.reply(); break
        case "copyText": actions.copyText(); break
        case "copySelection": actions.copySelection(); break
        case "forward": actions.forward(); break
        case "save": actions.save(); break
        case "pin": actions.togglePin(); break
        case "edit": actions.edit(); break
        case "editPost":
            if (menu.nav)
                menu.nav.pushPage(Qt.resolvedUrl("PostEditorScreen.qml"),
                                  { nav: menu.nav, editSeq: Number(seq),
                                    session: menu.screen ? menu.screen.session : null,
                                    chatId: menu.screen ? menu.screen.chatId : 0 })
            break
        case "delete":
            confirm.ask("Удалить сообщение?", "", "Удалить", function(yes) { if (yes) actions.deleteMessage(seq) })
            break
        }
    }

    MessageActionsController {
        id: actions
        screen: menu.screen
        onSaveReady: function(fileName) {
            saveDialog.selectedFile = saveDialog.currentFolder + "/" + encodeURIComponent(fileName)
            saveDialog.open()
        }
    }

    component MenuEntry: ItemDelegate {
        id: entry
        property string iconName
        property bool filledIcon: false
        property bool danger: false
        width: parent ? parent.width : implicitWidth
        height: 48
        leftPadding: 24
        contentItem: Row {
            spacing: 20
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: entry.iconName
                filled: entry.filledIcon
                size: 22
                color: entry.danger ? (menu.theme.error || "#E53935") : (menu.theme.onSurfaceVariant || "#49454F")
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: entry.text
                textFormat: Text.PlainText
                font.pixelSize: 15
                color: entry.danger ? (menu.theme.error || "#E53935") : (menu.theme.onSurface || "black")
            }
        }
    }

    BottomSheet {
        id: sheet
        objectName: "messageMenuSheet"
        parent: Overlay.overlay
        theme: menu.theme

        Flow {
            objectName: "menuReactions"
            x: 16
            width: parent.width - 32
            spacing: 4
            bottomPadding: 4
            Repeater {
                model: menu._menu.reactions
                delegate: ToolButton {
                    required property string modelData
                    required property int index
                    objectName: "menuReaction" + index
                    width: 44
                    height: 44
                    focusPolicy: Qt.NoFocus
                    contentItem: Text {
                        text: modelData
                        textFormat: Text.PlainText
                        font.pixelSize: 22
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    onClicked: {
                        sheet.close()
                        actions.react(modelData)
                    }
                }
            }
        }
        Repeater {
            model: menu._menu.items
            delegate: MenuEntry {
                required property var modelData
                objectName: "menu_" + modelData.action
                text: modelData.label
                iconName: modelData.icon
                filledIcon: modelData.filled
                danger: modelData.danger
                onClicked: menu._act(modelData.action)
            }
        }
    }

    // The conversation's picker for the captured message.
    Loader {
        id: pickerLoader
        active: false
        sourceComponent: Component {
            ReactionPicker {
                property var seq: 0
                parent: Overlay.overlay
                theme: menu.theme
                session: menu.screen ? menu.screen.session : null
                onPicked: function(key) { actions.toggleReaction(Number(seq), key) }
            }
        }
    }

    ConfirmDialog {
        id: confirm
        objectName: "messageMenuConfirm"
        theme: menu.theme
    }

    // Save as: the platform's dialog where there is one (it asks before writing over a file);
    // Qt's own does not ask, so we do.
    GuardedFileDialog {
        id: saveDialog
        title: "Сохранить как…"
        fileMode: FileDialog.SaveFile
        modality: Qt.NonModal
        currentFolder: StandardPaths.writableLocation(StandardPaths.DownloadLocation)
        onChosen: function(file) {
            if (actions.usesOwnFileDialog(saveDialog) && actions.fileExists(file)) {
                const name = decodeURIComponent(String(file).replace(/^.*\//, ""))
                overwrite.ask("Заменить файл?", "Файл «" + name + "» уже существует.", "Заменить",
                              function(yes) { if (yes) actions.saveTo(file); else actions.cancelSave() })
                return
            }
            actions.saveTo(file)
        }
        onDismissed: actions.cancelSave()
    }
    ConfirmDialog {
        id: overwrite
        objectName: "overwriteConfirm"
        theme: menu.theme
    }

    SnackBar {
        id: ownSnack
        parent: menu.Window.window ? menu.Window.window.contentItem : menu
        theme: menu.theme
    }
}
