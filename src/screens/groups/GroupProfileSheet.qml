import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// The group's profile editor ("Изменить профиль" on the group settings screen): the title and
// the description, saved through the screen's controller. Loaded from its file on first use.
BottomSheet {
    id: profileSheet
    objectName: "profileEditorSheet"
    property GroupSettingsScreenController controller
    parent: Overlay.overlay
    title: "Профиль группы"
    readonly property color _muted: theme.onSurfaceVariant || "gray"

    function openWith(title, description) {
        titleField.text = title
        descriptionField.text = description
        open()
    }
    ColumnLayout {
        width: parent.width
        spacing: 8
        // The title's name stands above it, so it stays when the field is filled.
        Label { objectName: "profileTitleLabel"; Layout.fillWidth: true; Layout.leftMargin: 24; Layout.rightMargin: 24; text: "Название"; textFormat: Text.PlainText; font.pixelSize: 13; color: profileSheet._muted }
        TextField { id: titleField; objectName: "profileTitleField"; Layout.fillWidth: true; Layout.leftMargin: 24; Layout.rightMargin: 24; Layout.topMargin: -4; maximumLength: 128 }
        TextArea { id: descriptionField; objectName: "profileDescriptionField"; Layout.fillWidth: true; Layout.leftMargin: 24; Layout.rightMargin: 24; placeholderText: "Описание (необязательно)"; wrapMode: TextEdit.Wrap; textFormat: TextEdit.PlainText; onTextChanged: if (length > 512) remove(512, length) }
        Label { objectName: "profileDescriptionCounter"; Layout.alignment: Qt.AlignRight; Layout.rightMargin: 24; text: descriptionField.length + "/512"; font.pixelSize: 12; color: profileSheet._muted }
        Button {
            objectName: "profileSaveButton"
            Layout.fillWidth: true; Layout.leftMargin: 24; Layout.rightMargin: 24; Layout.bottomMargin: 16
            highlighted: true
            Material.accent: profileSheet.theme.primary || "#3390EC"
            font.capitalization: Font.MixedCase
            text: "Сохранить"
            onClicked: { profileSheet.close(); profileSheet.controller.saveProfile(titleField.text, descriptionField.text) }
        }
    }
}
