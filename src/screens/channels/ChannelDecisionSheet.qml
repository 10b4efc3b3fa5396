import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavo

// The answer to a suggested post: publish as it is, publish with an edited text (the screen's
// edit dialog, asked for by `editAsked`) or reject. Loaded from its file on first use.
BottomSheet {
    id: decisionSheet
    objectName: "decisionSheet"
    property ChannelSettingsScreenController controller
    parent: Overlay.overlay
    property var postId: 0
    signal editAsked(var postId)
    function openFor(postId) {
        decisionSheet.postId = postId
        open()
    }
    function _answer(answer) {
        close()
        if (answer === "edit")
            editAsked(decisionSheet.postId)
        else
            controller.decideSuggested(decisionSheet.postId, answer, "")
    }
    ColumnLayout {
        width: parent.width
        spacing: 0
        ItemDelegate { objectName: "decisionPublish"; Layout.fillWidth: true; leftPadding: 24; text: "Опубликовать как есть"; onClicked: decisionSheet._answer("publish") }
        ItemDelegate { objectName: "decisionEdit"; Layout.fillWidth: true; leftPadding: 24; text: "Опубликовать с правкой текста"; onClicked: decisionSheet._answer("edit") }
        ItemDelegate { objectName: "decisionReject"; Layout.fillWidth: true; leftPadding: 24; text: "Отклонить"; onClicked: decisionSheet._answer("reject") }
        Item { implicitHeight: 12 }
    }
}
