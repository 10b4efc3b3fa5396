import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Dialogs
import QtQuick.Layouts
import Tavo

// Custom emoji sets: own, published and installed, as the server lists them. Failures of the
// actions go to the error line under the scope chips; it stays until a scope is chosen.
SettingsPage {
    id: page
    objectName: "emojiSettingsScreen"
    title: "Эмодзи"
    property alias controller: ctl

    EmojiSettingsScreenController {
        id: ctl
        session: page.session
        onNotice: function(text) { page.snack.show(text, 4000) }
    }

    readonly property color _muted: page.theme.onSurfaceVariant || "#5F6368"
    readonly property color _text: page.theme.onSurface || "black"
    readonly property color _error: page.theme.error || "#BA1A1A"
    property var _pickFor: 0

    headerActions: Component {
        RowLayout {
            spacing: 0
            ToolButton {
                objectName: "installByTokenButton"
                ToolTip.visible: hovered
                ToolTip.delay: 500
                ToolTip.text: "Установить по ссылке"
                contentItem: Icon { name: "download"; size: 24; color: page._text }
                onClicked: prompt.ask("Установить набор", "Токен ссылки tavo://set/…", "ОК", function(text) {
                    ctl.installByToken(text)
                }, "")
            }
            ToolButton {
                objectName: "newSetButton"
                ToolTip.visible: hovered
                ToolTip.delay: 500
                ToolTip.text: "Новый набор"
                contentItem: Icon { name: "add"; size: 24; color: page._text }
                onClicked: createDialog.openEmpty()
            }
        }
    }

    RowLayout {
        Layout.leftMargin: 16
        Layout.topMargin: 8
        spacing: 8
        Repeater {
            model: [{ scope: "mine", label: "Мои" }, { scope: "published", label: "Опубликованные" },
                    { scope: "installed", label: "Установленные" }]
            delegate: ChoiceChip {
                required property var modelData
                objectName: "scope_" + modelData.scope
                theme: page.theme
                text: modelData.label
                selected: ctl.scope === modelData.scope
                onClicked: ctl.scope = modelData.scope
            }
        }
    }
    Label {
        objectName: "emojiError"
        visible: ctl.error !== ""
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.topMargin: 8
        text: ctl.error
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: page._error
    }
    BusyIndicator {
        visible: ctl.listState === "loading"
        running: visible
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 24
    }
    Label {
        visible: ctl.listState === "failed"
        Layout.fillWidth: true
        Layout.margins: 24
        horizontalAlignment: Text.AlignHCenter
        text: ctl.listError
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: page._error
    }
    Label {
        objectName: "emojiEmpty"
        visible: ctl.listState === "ready" && ctl.sets.length === 0
        Layout.fillWidth: true
        Layout.margins: 24
        horizontalAlignment: Text.AlignHCenter
        text: ctl.scope === "mine" ? "Наборов нет — создайте кнопкой «+»" : "Пока пусто"
        color: page._muted
    }
    Repeater {
        model: ctl.listState === "ready" ? ctl.sets : []
        delegate: Pane {
            id: card
            required property var modelData
            objectName: "emojiSet_" + modelData.id
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 8
            padding: 12
            background: Rectangle {
                radius: 12
                color: page.theme.surfaceContainerHighest || Qt.rgba(0, 0, 0, 0.04)
            }
            ColumnLayout {
                anchors.left: parent.left
                anchors.right: parent.right
                spacing: 6
                RowLayout {
                    spacing: 8
                    Label {
                        text: card.modelData.name
                        textFormat: Text.PlainText
                        font.pixelSize: 16
                        font.weight: Font.DemiBold
                        color: page._text
                    }
                    Icon {
                        objectName: "installedMark"
                        visible: card.modelData.installed
                        name: "check_circle"
                        size: 18
                        color: page.theme.primary || "#3390EC"
                    }
                    Label {
                        visible: card.modelData.published
                        text: "опубликован"
                        font.pixelSize: 12
                        color: page._muted
                    }
                }
                Label {
                    visible: card.modelData.author !== ""
                    text: card.modelData.author
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: page._muted
                }
                Flow {
                    Layout.fillWidth: true
                    spacing: 6
                    Repeater {
                        model: card.modelData.items
                        delegate: Item {
                            id: emoji
                            required property var modelData
                            objectName: "emojiItem_" + modelData.id
                            width: 36
                            height: 36
                            EmojiThumb {
                                anchors.fill: parent
                                session: page.session
                                fileId: emoji.modelData.fileId
                                size: 36
                                theme: page.theme
                            }
                            MouseArea {
                                id: emojiArea
                                anchors.fill: parent
                                hoverEnabled: true
                                acceptedButtons: Qt.LeftButton | Qt.RightButton
                                onPressAndHold: if (card.modelData.own) page._askDelete(card.modelData.id, emoji.modelData)
                                onClicked: function(mouse) {
                                    if (mouse.button === Qt.RightButton && card.modelData.own)
                                        page._askDelete(card.modelData.id, emoji.modelData)
                                }
                            }
                            ToolTip.visible: emojiArea.containsMouse
                            ToolTip.delay: 500
                            ToolTip.text: emoji.modelData.name + (card.modelData.own ? " (долгое нажатие — удалить)" : "")
                        }
                    }
                    Label {
                        visible: card.modelData.items.length === 0
                        text: "эмодзи пока нет"
                        font.pixelSize: 12
                        color: page._muted
                    }
                }
                Flow {
                    Layout.fillWidth: true
                    spacing: 4
                    Button {
                        objectName: "addEmojiButton"
                        visible: card.modelData.own
                        flat: true
                        text: "Добавить эмодзи"
                        onClicked: {
                            page._pickFor = card.modelData.id
                            picker.open()
                        }
                    }
                    Button {
                        objectName: "publishButton"
                        visible: card.modelData.own && !card.modelData.published
                        flat: true
                        text: "Опубликовать"
                        onClicked: ctl.publish(card.modelData.id)
                    }
                    Button {
                        objectName: card.modelData.installed ? "uninstallButton" : "installButton"
                        flat: true
                        text: card.modelData.installed ? "Отказаться" : "Установить"
                        onClicked: card.modelData.installed ? ctl.uninstall(card.modelData.id) : ctl.install(card.modelData.id)
                    }
                }
            }
        }
    }
    Item { Layout.preferredHeight: 24 }

    function _askDelete(setId, item) {
        confirm.destructive = true
        confirm.ask("Удалить «" + item.name + "»?",
                    "Уже отправленные эмодзи продолжат отображаться — файл живёт независимо от набора.",
                    "Удалить", function(yes) {
            if (yes)
                ctl.deleteItem(setId, item.id)
        })
    }

    GuardedFileDialog {
        id: picker
        objectName: "emojiFileDialog"
        title: "Картинка для эмодзи"
        // Each ending in any letter case: the dialogs match letter case.
        nameFilters: ["Картинки (*.[pP][nN][gG] *.[gG][iI][fF] *.[jJ][pP][gG] *.[jJ][pP][eE][gG] *.[wW][eE][bB][pP])"]
        onChosen: function(file) {
            var setId = page._pickFor
            prompt.ask("Имя эмодзи", "Например: кот", "ОК", function(name) {
                ctl.addEmoji(setId, file, name)
            }, ctl.suggestedNameOf(file))
        }
    }

    // "Новый набор эмодзи": the name, at most 64 characters.
    Dialog {
        id: createDialog
        objectName: "createSetDialog"
        function openEmpty() {
            nameField.text = ""
            open()
            nameField.forceActiveFocus()
        }
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.4) }
        width: Math.min(400, (parent ? parent.width : 400) - 32)
        title: "Новый набор эмодзи"
        TextField {
            id: nameField
            objectName: "createSetName"
            width: parent.width
            placeholderText: "Название"
            maximumLength: 64
            onAccepted: createDialog.accept()
        }
        footer: DialogButtonBox {
            Button { flat: true; text: "Отмена"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
            Button {
                objectName: "createSetConfirm"
                flat: true
                text: "Создать"
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
        onAccepted: ctl.createSet(nameField.text)
    }

    PromptDialog { id: prompt; theme: page.theme; field.maximumLength: 200 }
    ConfirmDialog { id: confirm; theme: page.theme }
}
