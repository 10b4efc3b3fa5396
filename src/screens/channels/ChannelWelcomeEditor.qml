import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavo

// The channel's welcome message editor; an empty text switches the message off. Saved through
// the channel settings screen's controller. Loaded from its file on first use.
ChannelEditorDialog {
    id: welcomeDialog
    objectName: "welcomeEditor"
    property ChannelSettingsScreenController controller
    title: "Приветственное сообщение"
    function openWith(text) {
        welcomeField.text = text
        open()
    }
    onOpened: welcomeField.forceActiveFocus()
    onSaved: controller.saveWelcome(welcomeField.text)
    contentItem: ColumnLayout {
        spacing: 8
        Label { Layout.fillWidth: true; text: "Уйдёт новому подписчику личным сообщением от владельца канала. Оставьте пустым, чтобы выключить."; wrapMode: Text.Wrap; color: welcomeDialog._muted }
        TextArea {
            id: welcomeField
            objectName: "welcomeField"
            Layout.fillWidth: true
            Layout.maximumHeight: font.pixelSize * 6.5
            wrapMode: TextEdit.Wrap
            textFormat: TextEdit.PlainText
            onTextChanged: if (length > 512) remove(512, length)
        }
    }
}
