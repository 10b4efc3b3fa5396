import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavo

// What the user can do with one subscriber of the channel (a tap on the subscriber's row), one
// entry an action the controller offers. Loaded from its file on first use.
BottomSheet {
    id: memberSheet
    objectName: "memberSheet"
    property ChannelSettingsScreenController controller
    parent: Overlay.overlay
    property var accountId: 0
    property var rows: []
    function openFor(accountId) {
        memberSheet.accountId = accountId
        memberSheet.title = controller.memberSheetTitle(accountId)
        memberSheet.rows = controller.memberSheetRows()
        open()
    }
    ColumnLayout {
        width: parent.width
        spacing: 0
        Repeater {
            model: memberSheet.rows
            delegate: ItemDelegate {
                required property var modelData
                objectName: "memberSheetRow_" + modelData.answer
                Layout.fillWidth: true
                leftPadding: 24
                text: modelData.label
                font.pixelSize: 15
                onClicked: { memberSheet.close(); memberSheet.controller.memberAction(memberSheet.accountId, modelData.answer) }
            }
        }
        Item { implicitHeight: 12 }
    }
}
