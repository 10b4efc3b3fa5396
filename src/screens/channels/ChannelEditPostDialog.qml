import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// A suggested post's text, edited before it is published. Loaded from its file on first use.
Dialog {
    id: editPost
    objectName: "editPostDialog"
    property var theme: ({})
    property ChannelSettingsScreenController controller
    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.4) }
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: Math.min(460, (parent ? parent.width : 460) - 48)
    title: "Правка текста публикации"
    property var postId: 0
    function openFor(postId) {
        editPost.postId = postId
        editField.text = controller.suggestedText(postId)
        open()
    }
    onOpened: editField.forceActiveFocus()
    header: Label { text: editPost.title; textFormat: Text.PlainText; padding: 24; bottomPadding: 0; font.pixelSize: 20; color: editPost.theme.onSurface || "black" }
    contentItem: TextArea {
        id: editField
        objectName: "editPostField"
        Layout.maximumHeight: font.pixelSize * 9
        wrapMode: TextEdit.Wrap
        textFormat: TextEdit.PlainText
        onTextChanged: if (length > 4096) remove(4096, length)
    }
    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        Button { objectName: "editPostCancel"; flat: true; text: "Отмена"; font.capitalization: Font.MixedCase; onClicked: editPost.close() }
        FilledButton {
            objectName: "editPostPublish"
            Layout.rightMargin: 16
            theme: editPost.theme
            text: "Опубликовать"
            onClicked: { editPost.close(); editPost.controller.decideSuggested(editPost.postId, "edit", editField.text) }
        }
    }
}
