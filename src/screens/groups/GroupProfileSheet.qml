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
        descriptionBox.text = description
        open()
    }
    ColumnLayout {
        width: parent.width
        spacing: 8
        // Each field's name stands above it, so it stays when the field is filled.
        Label { objectName: "profileTitleLabel"; Layout.fillWidth: true; Layout.leftMargin: 24; Layout.rightMargin: 24; text: "Название"; textFormat: Text.PlainText; font.pixelSize: 13; color: profileSheet._muted }
        TextField { id: titleField; objectName: "profileTitleField"; Layout.fillWidth: true; Layout.leftMargin: 24; Layout.rightMargin: 24; Layout.topMargin: -4; maximumLength: 128 }
        Label { objectName: "profileDescriptionLabel"; Layout.fillWidth: true; Layout.leftMargin: 24; Layout.rightMargin: 24; text: "Описание (необязательно)"; textFormat: Text.PlainText; font.pixelSize: 13; color: profileSheet._muted }
        // Up to three lines; a longer description scrolls in them.
        BoundedTextArea { id: descriptionBox; objectName: "profileDescriptionBox"; areaName: "profileDescriptionField"; Layout.fillWidth: true; Layout.leftMargin: 24; Layout.rightMargin: 24; Layout.topMargin: -4; maxLines: 3; maxLength: 512 }
        Label { objectName: "profileDescriptionCounter"; Layout.alignment: Qt.AlignRight; Layout.rightMargin: 24; text: descriptionBox.area.length + "/512"; font.pixelSize: 12; color: profileSheet._muted }
        FilledButton {
            objectName: "profileSaveButton"
            Layout.fillWidth: true; Layout.leftMargin: 24; Layout.rightMargin: 24; Layout.bottomMargin: 16
            theme: profileSheet.theme
            text: "Сохранить"
            onClicked: { profileSheet.close(); profileSheet.controller.saveProfile(titleField.text, descriptionBox.text) }
        }
    }
}
