import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavo

// Offering the group to a member: whether the owner stays an administrator or an ordinary
// member after the transfer. Loaded from its file on first use.
BottomSheet {
    id: ownershipSheet
    objectName: "ownershipSheet"
    property GroupSettingsScreenController controller
    parent: Overlay.overlay
    property var accountId: 0

    function openFor(accountId) {
        ownershipSheet.accountId = accountId
        ownershipSheet.title = controller.ownershipSheetTitle(accountId)
        open()
    }
    ColumnLayout {
        width: parent.width
        spacing: 0
        Text { Layout.fillWidth: true; Layout.leftMargin: 24; Layout.rightMargin: 24; Layout.bottomMargin: 8; text: "Предложение нужно принять отдельным решением. До принятия группа остаётся вашей."; textFormat: Text.PlainText; wrapMode: Text.Wrap; font.pixelSize: 14; color: ownershipSheet.theme.onSurfaceVariant || "gray" }
        GroupSheetEntry { objectName: "offerStayAdmin"; theme: ownershipSheet.theme; text: "Остаться администратором"; line: "Сохранить управление модерацией после передачи"; iconName: "shield"; onClicked: { ownershipSheet.close(); ownershipSheet.controller.offerOwnership(ownershipSheet.accountId, true) } }
        GroupSheetEntry { objectName: "offerStayMember"; theme: ownershipSheet.theme; text: "Остаться обычным участником"; iconName: "person"; onClicked: { ownershipSheet.close(); ownershipSheet.controller.offerOwnership(ownershipSheet.accountId, false) } }
        Button { Layout.alignment: Qt.AlignRight; Layout.rightMargin: 16; Layout.bottomMargin: 12; flat: true; text: "Отмена"; font.capitalization: Font.MixedCase; onClicked: ownershipSheet.close() }
    }
}
