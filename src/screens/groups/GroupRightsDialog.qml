import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// A member's individual rights ("Права участника…"), one box a right, saved through the group
// settings screen's controller. Loaded from its file on first use.
Dialog {
    id: rightsDialog
    objectName: "rightsDialog"
    property var theme: ({})
    property GroupSettingsScreenController controller
    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    property var accountId: 0
    property var rows: []
    readonly property color _onSurface: theme.onSurface || "black"
    readonly property color _muted: theme.onSurfaceVariant || "gray"

    function openFor(accountId) {
        rightsDialog.accountId = accountId
        rightsDialog.title = controller.rightsTitle(accountId)
        rightsDialog.rows = controller.rightsRows(accountId)
        open()
    }
    header: Label { text: rightsDialog.title; textFormat: Text.PlainText; padding: 24; bottomPadding: 0; font.pixelSize: 20; color: rightsDialog._onSurface }
    contentItem: ColumnLayout {
        implicitWidth: 360
        spacing: 0
        Repeater {
            id: rightsRepeater
            model: rightsDialog.rows
            delegate: CheckDelegate {
                id: right
                required property var modelData
                objectName: "rightRow"
                Layout.fillWidth: true
                checked: modelData.checked
                // With a text the box stands at the row's end, not over the middle of it.
                text: modelData.label
                contentItem: ColumnLayout {
                    spacing: 0
                    Text { Layout.fillWidth: true; Layout.rightMargin: right.indicator.width + right.spacing; text: right.modelData.label; textFormat: Text.PlainText; elide: Text.ElideRight; font.pixelSize: 14; color: rightsDialog._onSurface }
                    Text { Layout.fillWidth: true; Layout.rightMargin: right.indicator.width + right.spacing; text: right.modelData.description; textFormat: Text.PlainText; elide: Text.ElideRight; font.pixelSize: 12; color: rightsDialog._muted }
                }
            }
        }
    }
    footer: RowLayout {
        Item { Layout.fillWidth: true }
        Button { objectName: "rightsCancel"; flat: true; text: "Отмена"; font.capitalization: Font.MixedCase; onClicked: rightsDialog.close() }
        FilledButton {
            objectName: "rightsSave"
            theme: rightsDialog.theme
            Layout.rightMargin: 16
            text: "Сохранить"
            onClicked: {
                const ticked = []
                for (let i = 0; i < rightsRepeater.count; ++i) {
                    const item = rightsRepeater.itemAt(i)
                    if (item.checked)
                        ticked.push(item.modelData.bit)
                }
                rightsDialog.close()
                rightsDialog.controller.saveRights(rightsDialog.accountId, ticked)
            }
        }
    }
}
