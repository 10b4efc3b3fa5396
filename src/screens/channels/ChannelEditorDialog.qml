import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// The frame of the channel settings' editors (the profile, the welcome message): a centred modal
// dialog with its title, "Отмена" and "Сохранить"; `saved` follows a save, after it closes.
Dialog {
    id: editor
    property var theme: ({})
    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.4) }
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: Math.min(460, (parent ? parent.width : 460) - 48)
    readonly property color _muted: theme.onSurfaceVariant || "gray"
    signal saved()
    header: Label { text: editor.title; textFormat: Text.PlainText; padding: 24; bottomPadding: 0; font.pixelSize: 20; color: editor.theme.onSurface || "black" }
    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        Button { objectName: "editorCancel"; flat: true; text: "Отмена"; font.capitalization: Font.MixedCase; onClicked: editor.close() }
        FilledButton {
            objectName: "editorSave"
            Layout.rightMargin: 16
            theme: editor.theme
            text: "Сохранить"
            onClicked: { editor.close(); editor.saved() }
        }
    }
}
