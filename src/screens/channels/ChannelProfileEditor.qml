import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavo

// The channel's profile editor ("Профиль канала"): the title, the description and the public
// address, saved through the channel settings screen's controller. Loaded from its file on
// first use.
ChannelEditorDialog {
    id: profileDialog
    objectName: "profileEditor"
    property ChannelSettingsScreenController controller
    title: "Профиль канала"
    function openWith(title, description, address) {
        titleField.text = title
        descriptionBox.text = description
        addressField.text = address
        open()
    }
    onSaved: controller.saveProfile(titleField.text, descriptionBox.text, addressField.text)

    // The name above a field.
    component FieldLabel: Label {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 13
        color: profileDialog._muted
    }
    // Each field's name stands above it, so it stays when the field is filled.
    contentItem: ColumnLayout {
        spacing: 4
        FieldLabel { objectName: "profileTitleLabel"; text: "Название" }
        TextField { id: titleField; objectName: "profileTitleField"; Layout.fillWidth: true; maximumLength: 128 }
        FieldLabel { objectName: "profileDescriptionLabel"; Layout.topMargin: 8; text: "Описание" }
        // Up to three lines; a longer description scrolls in them.
        BoundedTextArea {
            id: descriptionBox
            objectName: "profileDescriptionBox"
            areaName: "profileDescriptionField"
            Layout.fillWidth: true
            maxLines: 3
            maxLength: 512
        }
        FieldLabel { objectName: "profileAddressLabel"; Layout.topMargin: 8; text: "Публичный адрес (пусто — приватный)" }
        RowLayout {
            Layout.fillWidth: true
            spacing: 2
            Label { text: "@"; color: profileDialog._muted }
            TextField { id: addressField; objectName: "profileAddressField"; Layout.fillWidth: true; maximumLength: 32 }
        }
    }
}
