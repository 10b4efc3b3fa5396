import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// The interface language: Russian or English, switched at once.
SettingsPage {
    id: page
    objectName: "settingsLanguageScreen"
    title: L.language

    SettingsLanguageScreenController { id: ctl }

    Repeater {
        // The two names read the same in both languages.
        model: [{ code: "ru", name: "Русский" }, { code: "en", name: "English" }]
        delegate: RadioDelegate {
            required property var modelData
            objectName: "language_" + modelData.code
            Layout.fillWidth: true
            text: modelData.name
            checked: ctl.code === modelData.code
            onClicked: ctl.choose(modelData.code)
        }
    }
    Label {
        objectName: "languageNote"
        Layout.fillWidth: true
        Layout.margins: 16
        text: L.languageNote
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: page.theme.onSurfaceVariant || "#5F6368"
    }
    Label {
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        text: L.languageCoverage
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: page.theme.onSurfaceVariant || "#5F6368"
    }
}
