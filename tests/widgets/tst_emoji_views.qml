import QtQuick
import QtTest
import Tavo
import TavoTest

// The emoji thumbnail's states and the text with emoji inline.
Item {
    id: top
    width: 600
    height: 400

    QtObject { id: fakeSession }
    QtObject { id: otherSession }
    Component { id: thumbComponent; EmojiThumb { session: fakeSession } }
    Component { id: textComponent; CustomEmojiText { session: fakeSession; font.pixelSize: 15 } }

    readonly property string p: "\uFFFC"
    function emoji(offset, fileId, length) {
        return { type: "custom_emoji", offset: offset, length: length === undefined ? 1 : length, value: fileId }
    }

    TestCase {
        name: "EmojiThumb"
        when: windowShown

        function init() { EmojiFileFake.reset() }

        function test_pendingThenPicture() {
            const t = createTemporaryObject(thumbComponent, top, { fileId: "e1", size: 28 })
            compare(t.width, 28)
            compare(t.height, 28)
            compare(EmojiFileFake.requests, ["e1"])
            const pending = findChild(t, "pending")
            verify(pending.visible)
            compare(pending.strokeWidth, 1.5)
            verify(pending.width <= 28)
            verify(!findChild(t, "picture").visible)
            verify(!findChild(t, "failed").visible)

            EmojiFileFake.answer("e1", EmojiFileFake.cachePicture("e1", 200, 100))
            const picture = findChild(t, "picture")
            tryVerify(function() { return picture.status === Image.Ready })
            verify(picture.visible)
            verify(!pending.visible)
            compare(picture.width, 28)
            compare(picture.height, 28)
            // Decoded at twice the side, not at the picture's own 200.
            compare(picture.sourceSize.width, 56)
            compare(picture.implicitWidth, 56)
            compare(picture.implicitHeight, 28)
            verify(!findChild(t, "brokenMedia").visible)
        }

        function test_decodeWidthRounds() {
            const t = createTemporaryObject(thumbComponent, top, { fileId: "e2", size: 20.3 })
            compare(findChild(t, "picture").sourceSize.width, 41)
        }

        function test_asksOnlyOnce() {
            const t = createTemporaryObject(thumbComponent, top, { fileId: "e1" })
            EmojiFileFake.fail("e1")
            tryVerify(function() { return findChild(t, "failed").visible })
            // Nothing the view re-evaluates asks again (the session would retry a failure).
            t.session = otherSession
            t.fileId = "e1"
            t.size = 40
            compare(EmojiFileFake.requests, ["e1"])
            verify(findChild(t, "failed").visible)
            // Another picture is another request.
            t.fileId = "e2"
            compare(EmojiFileFake.requests, ["e1", "e2"])
            verify(findChild(t, "pending").visible)
        }

        function test_answerForAnOldFileIdIsDropped() {
            const t = createTemporaryObject(thumbComponent, top, { fileId: "old" })
            t.fileId = "new"
            EmojiFileFake.fail("old")
            wait(20)
            verify(findChild(t, "pending").visible)
            EmojiFileFake.answer("new", EmojiFileFake.cachePicture("new", 8, 8))
            tryVerify(function() { return findChild(t, "picture").status === Image.Ready })
        }

        function test_failed() {
            const t = createTemporaryObject(thumbComponent, top, { fileId: "gone", size: 28 })
            EmojiFileFake.fail("gone")
            const failed = findChild(t, "failed")
            tryVerify(function() { return failed.visible })
            compare(failed.width, 28)
            const icon = findChild(t, "failedIcon")
            compare(icon.size, 19.6)
            compare(icon.width, 19.6)
            compare(icon.name, "broken_image")
            verify(!findChild(t, "pending").visible)
            verify(!findChild(t, "picture").visible)
        }

        function test_withoutSessionWaits() {
            const t = createTemporaryObject(thumbComponent, top, { fileId: "later", session: null })
            compare(EmojiFileFake.requests, [])
            verify(findChild(t, "pending").visible)
            t.session = fakeSession
            compare(EmojiFileFake.requests, ["later"])
        }

        function test_corruptFileLeavesTheCache() {
            const t = createTemporaryObject(thumbComponent, top, { fileId: "bad" })
            const path = EmojiFileFake.cacheCorrupt("bad")
            verify(EmojiFileFake.exists(path))
            EmojiFileFake.expectWarning("bad")
            EmojiFileFake.answer("bad", path)
            const broken = findChild(t, "brokenMedia")
            tryVerify(function() { return broken.visible })
            verify(!EmojiFileFake.exists(path))
            verify(!findChild(t, "picture").visible)
            verify(!findChild(t, "failed").visible)
            compare(broken.width, 28)
        }
    }

    TestCase {
        name: "CustomEmojiText"
        when: windowShown

        function init() { EmojiFileFake.reset() }

        function make(text, entities, props) {
            const o = Object.assign({ text: text, entities: entities }, props || {})
            return createTemporaryObject(textComponent, top, o)
        }
        function thumbs(v) {
            const list = []
            for (let i = 0; i < v.children.length; ++i) {
                const c = v.children[i]
                if (c.objectName === "emoji")
                    list.push(c)
            }
            list.sort(function(a, b) { return a.modelData.position - b.modelData.position })
            return list
        }
        // The shown document as text: each reserved place is U+FFFC.
        function shown(v) {
            const edit = findChild(v, "richText")
            return edit.getText(0, edit.length)
        }
        function place(v, position) { return findChild(v, "richText").positionToRectangle(position) }

        function test_emojiBetweenLetters() {
            const v = make("a" + p + "b", [emoji(1, "f1")])
            verify(v.rich)
            verify(findChild(v, "richText").visible)
            verify(!findChild(v, "plainText").visible)
            compare(shown(v), "a" + p + "b")
            const t = thumbs(v)
            compare(t.length, 1)
            compare(t[0].fileId, "f1")
            compare(t[0].size, 28)
            // The thumbnail covers the reserved 28-pixel place between "a" and "b".
            compare(t[0].x, place(v, 1).x)
            compare(place(v, 2).x - place(v, 1).x, 28)
            verify(t[0].x > 0)
            compare(EmojiFileFake.requests, ["f1"])
        }

        function test_emojiFirst() {
            const v = make(p + "b", [emoji(0, "f1")])
            compare(shown(v), p + "b")
            const t = thumbs(v)
            compare(t.length, 1)
            compare(t[0].x, 0)
        }

        function test_ignoredEntitiesLeavePlainText_data() {
            return [
                { tag: "length 2", text: "a" + p + p, entities: [emoji(1, "f1", 2)] },
                { tag: "over a letter", text: "ab" + p, entities: [emoji(1, "f1")] },
                { tag: "offset 2^32-1", text: p, entities: [emoji(4294967295, "f1")] },
                { tag: "negative offset", text: p, entities: [emoji(-1, "f1")] },
                { tag: "offset past 2^32", text: p, entities: [emoji(4294967296, "f1")] },
                { tag: "other types", text: "<i>" + p, entities: [{ type: "bold", offset: 0, length: 3 }] },
            ]
        }
        function test_ignoredEntitiesLeavePlainText(data) {
            const v = make(data.text, data.entities)
            verify(!v.rich)
            const plain = findChild(v, "plainText")
            verify(plain.visible)
            compare(plain.textFormat, Text.PlainText)
            compare(plain.text, data.text)
            verify(!findChild(v, "richText").visible)
            compare(thumbs(v).length, 0)
            compare(EmojiFileFake.requests, [])
        }

        function test_endsWithEmoji() {
            const v = make("ab" + p, [emoji(2, "f1")])
            compare(shown(v), "ab" + p)
            const t = thumbs(v)
            compare(t.length, 1)
            compare(t[0].modelData.position, 2)
            compare(t[0].x, place(v, 2).x)
        }

        function test_unsortedAndRepeatedShowTextOnce() {
            const v = make(p + "x" + p + "y", [emoji(2, "b"), emoji(0, "a"), emoji(2, "c"), emoji(0, "a")])
            compare(shown(v), p + "x" + p + "y")
            const t = thumbs(v)
            compare(t.length, 2)
            compare(t[0].fileId, "a")
            compare(t[1].fileId, "b")
            compare(EmojiFileFake.requests.slice().sort(), ["a", "b"])
        }

        // Whether anything is drawn between two positions of the first line.
        function drawnBetween(v, from, to) {
            const edit = findChild(v, "richText")
            const image = grabImage(edit)
            const a = edit.positionToRectangle(from)
            const b = edit.positionToRectangle(to)
            for (let x = Math.ceil(a.x); x < Math.floor(b.x); ++x) {
                for (let y = Math.ceil(a.y); y < Math.floor(a.y + a.height); ++y) {
                    const c = image.pixel(x, y)
                    if (c.a > 0.5 && c.r < 0.5)
                        return true
                }
            }
            return false
        }

        function test_placeholderWithoutEmojiKeepsTheRestDrawn() {
            const v = make("a" + p + "b" + p + "tail", [emoji(1, "f1")], { color: "black" })
            compare(thumbs(v).length, 1)
            // Shown as nothing, as plain text shows it, one position wide.
            compare(shown(v), "a" + p + "b\u2060tail")
            waitForRendering(v)
            verify(drawnBetween(v, 4, 8))
            verify(drawnBetween(v, 0, 1))
        }

        function test_sameEmojiSideBySide() {
            const v = make(p + p + "!", [emoji(0, "f1"), emoji(1, "f1")])
            const t = thumbs(v)
            compare(t.length, 2)
            compare(t[0].x, 0)
            compare(t[1].x, 28)
            compare(t[1].fileId, "f1")
        }

        function test_markupShownAsText() {
            const text = "<b>x</b> &amp; <img src=\"http://h/x.png\"> " + p + " <a href=\"y\">"
            const v = make(text, [emoji(text.indexOf(p), "f\"<>&")])
            compare(shown(v), text)
            const t = thumbs(v)
            compare(t.length, 1)
            // The id comes back whole from the image's reference.
            compare(t[0].fileId, "f\"<>&")
        }

        function test_lineBreaksAndWrapping() {
            const text = "first line\r\nsecond " + p + " end"
            const v = make(text, [emoji(text.indexOf(p), "f1")], { width: 400, wrapMode: Text.Wrap })
            let t = thumbs(v)
            compare(t.length, 1)
            // Below the first line, right after "second ".
            verify(t[0].y > 15)
            verify(t[0].x > 20)
            compare(t[0].x, place(v, t[0].modelData.position).x)
            // Narrower: the picture moves to a line of its own and the thumbnail follows it.
            const before = t[0].y
            v.width = 40
            t = thumbs(v)
            const line = place(v, t[0].modelData.position)
            compare(t[0].x, line.x)
            compare(t[0].y, line.y + (line.height - 28) / 2)
            verify(t[0].y > before)
        }

        function test_textChangeMovesThumbs() {
            const v = make("a" + p, [emoji(1, "f1")])
            v.text = "longer text " + p
            v.entities = [emoji(12, "f2")]
            const t = thumbs(v)
            compare(t.length, 1)
            compare(t[0].fileId, "f2")
            compare(t[0].x, place(v, 12).x)
            // No emoji left: plain text again, no thumbnails.
            v.entities = []
            verify(!v.rich)
            compare(findChild(v, "plainText").text, "longer text " + p)
            compare(thumbs(v).length, 0)
        }

        function test_sizeFollowsTheShownText() {
            const v = make("abc" + p, [emoji(3, "f1")])
            compare(v.implicitWidth, findChild(v, "richText").implicitWidth)
            verify(v.implicitHeight >= 28)
            v.entities = []
            compare(v.implicitWidth, findChild(v, "plainText").implicitWidth)
        }
    }

    Component { id: refImageComponent; RefImage { width: 100; height: 80 } }
    Component { id: errorComponent; Rectangle { objectName: "callersError"; color: "blue" } }

    TestCase {
        name: "RefImage"
        when: windowShown

        function test_decodedAtCacheWidth() {
            const path = EmojiFileFake.cachePicture("wide", 800, 400)
            const v = createTemporaryObject(refImageComponent, top, { source: "file://" + path, cacheWidth: 440 })
            const picture = findChild(v, "picture")
            tryVerify(function() { return v.status === Image.Ready })
            verify(picture.visible)
            compare(picture.sourceSize.width, 440)
            compare(picture.implicitWidth, 440)
            compare(picture.implicitHeight, 220)
            verify(!findChild(v, "brokenMedia").visible)
            // Without a width the file's own size is decoded.
            const whole = createTemporaryObject(refImageComponent, top, { source: "file://" + path })
            tryVerify(function() { return whole.status === Image.Ready })
            compare(findChild(whole, "picture").implicitWidth, 800)
        }

        function test_corruptFile_data() {
            return [
                { tag: "placeholder", withError: false },
                { tag: "caller's error item", withError: true },
            ]
        }
        function test_corruptFile(data) {
            const path = EmojiFileFake.cacheCorrupt("broken-" + data.tag.length)
            EmojiFileFake.expectWarning("broken-" + data.tag.length)
            const props = { source: "file://" + path }
            if (data.withError)
                props.errorItem = errorComponent
            const v = createTemporaryObject(refImageComponent, top, props)
            const failed = signalSpy.createObject(v, { target: v, signalName: "decodeFailed" })
            tryVerify(function() { return v.broken })
            verify(!EmojiFileFake.exists(path))
            compare(findChild(v, "brokenMedia").visible, !data.withError)
            const own = findChild(v, "callersError")
            compare(own !== null && own.visible, data.withError)
            verify(!findChild(v, "picture").visible)
        }
    }
    Component { id: signalSpy; SignalSpy {} }
}
