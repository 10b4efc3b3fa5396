import QtQuick
import QtTest
import Tavo
import TavoTest

// The chips' tap animation follows the power saver's reaction-effects switch.
Item {
    id: root
    width: 400
    height: 200

    ReactionChips {
        id: chips
        width: 300
        seq: 5
        reactions: [{ emoji: "\u{1F44D}", count: 2, mine: false }, { emoji: "\u{1F525}", count: 1, mine: true }]
    }

    // A stand-alone strip for a message without reactions: only the add button.
    ReactionStrip {
        id: strip
        y: 100
        width: 300
        session: ActionsWorld.session
        chatId: ActionsWorld.chatId
        seq: 1
    }

    TestCase {
        name: "ReactionChips"
        when: windowShown

        function chip(key) { return findChild(chips, "reactionChip:5!" + key) }

        function init() {
            chips.deleted = false
            chips.reactions = [{ emoji: "\u{1F44D}", count: 2, mine: false }, { emoji: "\u{1F525}", count: 1, mine: true }]
        }
        function cleanup() { ActionsWorld.setSaving(false) }

        function test_chipsInOrderWithCounts() {
            const first = chip("\u{1F44D}")
            const second = chip("\u{1F525}")
            verify(first && second)
            compare(first.count, 2)
            compare(second.mine, true)
            verify(first.x < second.x)
            verify(findChild(chips, "reactionAdd:5"))
        }

        function test_customEmojiPictureOnlyForCustomEmoji() {
            chips.reactions = [{ emoji: "custom:file-7", count: 1, mine: false }, { emoji: "\u{1F44D}", count: 2, mine: false }]
            const picture = findChild(chip("custom:file-7"), "customEmoji")
            verify(picture.item)
            compare(picture.item.fileId, "file-7")
            compare(picture.item.size, 18)
            const plain = findChild(chip("\u{1F44D}"), "customEmoji")
            verify(!plain.item)
            verify(!plain.visible) // no gap before the emoji and its count
        }

        function test_noScaleUnderPowerSaver() {
            ActionsWorld.setSaving(true)
            const c = chip("\u{1F44D}")
            compare(c.animate, false)
            mouseClick(c)
            for (let i = 0; i < 6; ++i) {
                wait(30)
                compare(c.scale, 1.0)
                compare(c.running, false)
            }
            compare(c._anim, null)
        }

        function test_scaleWithEffects() {
            ActionsWorld.setSaving(false)
            const c = chip("\u{1F44D}")
            compare(c.animate, true)
            mouseClick(c)
            verify(c.running)
            tryVerify(function() { return c.scale > 1.1 }, 200)
            tryVerify(function() { return !c.running }, 500)
            compare(c.scale, 1.0)
            // Switching the effects off drops the animation.
            ActionsWorld.setSaving(true)
            compare(c._anim, null)
        }

        function test_keptAcrossUpdates() {
            const before = chip("\u{1F44D}")
            chips.reactions = [{ emoji: "\u{1F44D}", count: 3, mine: true }, { emoji: "\u{1F525}", count: 1, mine: true }]
            compare(chip("\u{1F44D}"), before)
            compare(before.count, 3)
            compare(before.mine, true)
            chips.reactions = [{ emoji: "\u{1F525}", count: 1, mine: true }]
            verify(!chip("\u{1F44D}"))
        }

        function test_stripWithoutReactions() {
            verify(findChild(strip, "stripAdd"))
            verify(strip.implicitHeight > 0)
        }

        function test_deletedShowsNothing() {
            chips.deleted = true
            compare(chips.visible, false)
            compare(chips.implicitHeight, 0)
            chips.deleted = false
            compare(chips.visible, true)
        }
    }
}
