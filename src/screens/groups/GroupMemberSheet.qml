import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavo

// What an administrator can do with one member of the group (a tap on the member's row):
// promote or demote, the rights, the ownership offer, removal. The rights dialog and the offer's
// sheet are the screen's, asked for by the signals. Loaded from its file on first use.
BottomSheet {
    id: memberSheet
    objectName: "memberSheet"
    property GroupSettingsScreenController controller
    parent: Overlay.overlay
    property var accountId: 0
    property bool memberIsAdmin: false
    signal rightsAsked(var accountId)
    signal offerAsked(var accountId)

    function openFor(accountId) {
        const info = controller.memberSheet(accountId)
        memberSheet.accountId = accountId
        memberSheet.title = info.name || ""
        memberSheet.memberIsAdmin = !!info.isAdmin
        open()
    }
    ColumnLayout {
        width: parent.width
        spacing: 0
        GroupSheetEntry { objectName: "promoteEntry"; theme: memberSheet.theme; visible: !memberSheet.memberIsAdmin; text: "Назначить администратором"; iconName: "shield"; onClicked: { memberSheet.close(); memberSheet.controller.promote(memberSheet.accountId) } }
        GroupSheetEntry { objectName: "demoteEntry"; theme: memberSheet.theme; visible: memberSheet.memberIsAdmin; text: "Снять администратора"; iconName: "remove_moderator"; onClicked: { memberSheet.close(); memberSheet.controller.demote(memberSheet.accountId) } }
        GroupSheetEntry { objectName: "rightsEntry"; theme: memberSheet.theme; text: "Права участника…"; iconName: "tune"; onClicked: { memberSheet.close(); memberSheet.rightsAsked(memberSheet.accountId) } }
        GroupSheetEntry { objectName: "offerEntry"; theme: memberSheet.theme; text: "Предложить владение…"; iconName: "star"; onClicked: { memberSheet.close(); memberSheet.offerAsked(memberSheet.accountId) } }
        GroupSheetEntry { objectName: "removeEntry"; theme: memberSheet.theme; text: "Исключить из группы"; iconName: "person_remove"; Layout.bottomMargin: 12; onClicked: { memberSheet.close(); memberSheet.controller.removeMember(memberSheet.accountId) } }
    }
}
