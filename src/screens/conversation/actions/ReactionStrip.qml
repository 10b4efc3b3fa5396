import QtQuick
import QtQuick.Controls
import Tavo

// A self-contained reaction row for one message (channel posts and comments): the session's
// reactions of (chatId, seq), largest count first, without tap animation, and the add button,
// which is always there. Taps and the picker's choice toggle through the session; failures are
// not reported.
Item {
    id: strip
    property QtObject session
    property var chatId: 0
    property var seq: 0
    property var theme: ({})
    objectName: "reactionStrip"

    implicitWidth: flow.implicitWidth
    implicitHeight: flow.implicitHeight

    ReactionStripController {
        id: controller
        session: strip.session
        chatId: Number(strip.chatId)
        seq: Number(strip.seq)
    }

    Flow {
        id: flow
        width: strip.width > 0 ? strip.width : implicitWidth
        spacing: 4
        Repeater {
            model: controller.chips
            delegate: ReactionChip {
                required property var modelData
                objectName: "stripChip:" + modelData.emoji
                theme: strip.theme
                session: strip.session
                emoji: modelData.emoji
                count: modelData.count
                mine: modelData.mine
                animate: false
                onTapped: controller.toggle(modelData.emoji)
            }
        }
        ReactionAddButton {
            objectName: "stripAdd"
            theme: strip.theme
            onClicked: {
                pickerLoader.active = true
                pickerLoader.item.openPicker()
            }
        }
    }

    Loader {
        id: pickerLoader
        active: false
        sourceComponent: Component {
            ReactionPicker {
                parent: Overlay.overlay
                theme: strip.theme
                session: strip.session
                onPicked: function(key) { controller.toggle(key) }
            }
        }
    }
}
