import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// A new invite link of the group: its lifetime and its use limit, both "none" at every opening;
// "Создать и скопировать" hands them to the group settings screen's controller. Loaded from its
// file on first use.
BottomSheet {
    id: inviteSheet
    objectName: "inviteSheet"
    property GroupSettingsScreenController controller
    parent: Overlay.overlay
    title: "Ссылка-приглашение"
    property int duration: 0
    property int limit: 0
    readonly property color _muted: theme.onSurfaceVariant || "gray"
    readonly property color _primary: theme.primary || "#3390EC"

    // Both choices start at none at every opening.
    function openFresh() {
        duration = 0
        limit = 0
        open()
    }
    ColumnLayout {
        width: parent.width
        spacing: 8
        Label { Layout.leftMargin: 24; text: "Срок действия"; color: inviteSheet._muted; font.pixelSize: 13 }
        Flow {
            Layout.fillWidth: true; Layout.leftMargin: 24; Layout.rightMargin: 24
            spacing: 8
            Repeater {
                model: [[0, "Без срока"], [3600, "1 час"], [86400, "1 день"], [604800, "7 дней"]]
                delegate: ChoiceChip {
                    required property var modelData
                    objectName: "durationChip_" + modelData[0]
                    theme: inviteSheet.theme
                    text: modelData[1]
                    selected: inviteSheet.duration === modelData[0]
                    onClicked: inviteSheet.duration = modelData[0]
                }
            }
        }
        Label { Layout.leftMargin: 24; text: "Лимит использований"; color: inviteSheet._muted; font.pixelSize: 13 }
        Flow {
            Layout.fillWidth: true; Layout.leftMargin: 24; Layout.rightMargin: 24
            spacing: 8
            Repeater {
                model: [[0, "Без лимита"], [1, "1"], [5, "5"], [20, "20"]]
                delegate: ChoiceChip {
                    required property var modelData
                    objectName: "limitChip_" + modelData[0]
                    theme: inviteSheet.theme
                    text: modelData[1]
                    selected: inviteSheet.limit === modelData[0]
                    onClicked: inviteSheet.limit = modelData[0]
                }
            }
        }
        // Outlined, as the screen's own actions.
        Button {
            id: confirm
            objectName: "createInviteConfirm"
            Layout.leftMargin: 24
            Layout.bottomMargin: 16
            text: "Создать и скопировать"
            flat: true
            font.capitalization: Font.MixedCase
            Material.foreground: inviteSheet._primary
            contentItem: Row {
                spacing: 8
                Icon { anchors.verticalCenter: parent.verticalCenter; name: "add_link"; size: 20; color: inviteSheet._primary }
                Text { anchors.verticalCenter: parent.verticalCenter; text: confirm.text; textFormat: Text.PlainText; font.pixelSize: 14; color: inviteSheet._primary }
            }
            background: Rectangle { radius: 18; color: "transparent"; border.width: 1; border.color: inviteSheet.theme.outline || "#79747E"; opacity: confirm.enabled ? 1 : 0.4 }
            onClicked: { inviteSheet.close(); inviteSheet.controller.createInvite(inviteSheet.duration, inviteSheet.limit) }
        }
    }
}
