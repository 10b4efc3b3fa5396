import QtQuick
import QtQuick.Controls
import Tavo

// The reaction chips under a bubble. `reactions`: the row's reactions role ([{emoji, count,
// mine}] in the server's order). One chip per group, then the add button that opens the picker;
// a deleted message (or one without reactions) shows nothing. Chips are kept by key while the
// row changes, so a chip's tap animation runs on across the update the tap brings.
Item {
    id: chips
    property ChatScreenController screen
    property var theme: ({})
    property var seq: 0
    property var reactions: []
    property bool deleted: false

    readonly property bool shown: !deleted && !!reactions && reactions.length > 0 && Number(seq) > 0
    visible: shown
    implicitWidth: shown ? flow.implicitWidth : 0
    implicitHeight: shown ? flow.implicitHeight + 4 : 0

    ReactionEffects { id: effects }
    ListModel { id: chipModel }

    // Brings the model in step with `reactions`, key by key: kept chips only change their count.
    function _sync() {
        const list = shown ? reactions : []
        const keys = list.map(r => r.emoji)
        for (let i = chipModel.count - 1; i >= 0; --i) {
            if (keys.indexOf(chipModel.get(i).emoji) < 0)
                chipModel.remove(i)
        }
        for (let i = 0; i < list.length; ++i) {
            const r = list[i]
            let at = -1
            for (let j = i; j < chipModel.count; ++j) {
                if (chipModel.get(j).emoji === r.emoji) { at = j; break }
            }
            if (at < 0)
                chipModel.insert(i, { emoji: r.emoji, count: r.count, mine: !!r.mine })
            else {
                if (at !== i)
                    chipModel.move(at, i, 1)
                chipModel.setProperty(i, "count", r.count)
                chipModel.setProperty(i, "mine", !!r.mine)
            }
        }
    }
    onReactionsChanged: _sync()
    onShownChanged: _sync()
    Component.onCompleted: _sync()

    property var _actions: null
    function _act() {
        if (!_actions)
            _actions = actionsComponent.createObject(chips, { screen: chips.screen })
        return _actions
    }
    Component { id: actionsComponent; MessageActionsController {} }

    Flow {
        id: flow
        y: 4
        width: chips.width > 0 ? chips.width : implicitWidth
        spacing: 4
        Repeater {
            model: chipModel
            delegate: ReactionChip {
                id: chip
                objectName: "reactionChip:" + chips.seq + "!" + model.emoji
                theme: chips.theme
                session: chips.screen ? chips.screen.session : null
                emoji: model.emoji
                count: model.count
                mine: model.mine
                animate: effects.animate
                onTapped: chips._act().toggleReaction(Number(chips.seq), chip.emoji)
            }
        }
        ReactionAddButton {
            objectName: "reactionAdd:" + chips.seq
            theme: chips.theme
            onClicked: {
                if (!pickerLoader.active)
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
                theme: chips.theme
                session: chips.screen ? chips.screen.session : null
                onPicked: function(key) { chips._act().toggleReaction(Number(chips.seq), key) }
            }
        }
    }
}
