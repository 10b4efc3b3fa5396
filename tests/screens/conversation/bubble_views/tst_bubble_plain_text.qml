import QtQuick
import QtTest
import Tavo

// A message without entities is drawn by the light plain-text view, one with entities by the
// rich text. An entity of a type that styles nothing leaves a text looking as it was, so each
// kind of entry is drawn both ways here and the two compared pixel by pixel, and the plain view's
// positions (pointing and selecting) against the rich view's.
Item {
    id: testRoot
    width: 800
    height: 700

    readonly property var lightTheme: ({
        dark: false, primary: "#3390EC", surface: "#FFFFFF", onSurface: "#1A1C1E",
        onSurfaceVariant: "#5F6B76", fieldFill: "#F1F3F5", error: "#BA1A1A", divider: "#80C3C7CF"
    })

    ChatScreenController { id: screenCtl }

    Component {
        id: bubbleComponent
        MessageBubble {
            width: 600
            screen: screenCtl
            theme: testRoot.lightTheme
        }
    }

    TestCase {
        name: "BubblePlainText"
        when: windowShown

        function entryOf(fields, entities) {
            const entry = { key: "1", seq: 1, clientMsgId: "", senderId: 2, senderName: "", text: "",
                            entities: entities, createdAt: new Date(2026, 0, 10, 7, 3), mine: false,
                            replyToSeq: 0, kind: 1, attachmentName: "", hasPendingMedia: false,
                            deleted: false, status: -1, reactions: [] }
            for (const key in fields)
                entry[key] = fields[key]
            return entry
        }

        // The pixels of two grabs of one size that differ by more than the last bits of a channel
        // (a GL rasteriser may round one glyph's edge a step apart from another run's).
        function differingPixels(a, b) {
            compare([a.width, a.height], [b.width, b.height])
            let count = 0
            for (let y = 0; y < a.height; ++y) {
                for (let x = 0; x < a.width; ++x) {
                    const p = a.pixel(x, y)
                    const q = b.pixel(x, y)
                    if (Math.max(Math.abs(p.r - q.r), Math.abs(p.g - q.g), Math.abs(p.b - q.b), Math.abs(p.a - q.a)) > 4 / 255)
                        ++count
                }
            }
            return count
        }

        function test_plainAndRichLookTheSame_data() {
            return [
                { tag: "one line", fields: { text: "Встречаемся завтра у входа в десять" } },
                { tag: "line feeds", fields: { text: "Первая строка\nвторая\n\nчетвёртая, после пустой" } },
                { tag: "wrapped", fields: { text: "Длинное сообщение, которое не помещается в строку. ".repeat(6) } },
                { tag: "own, read", fields: { text: "Моё сообщение", mine: true, status: 3 } },
                { tag: "Latin, spaces and a tab", fields: { text: "  two  spaces\tand a tab, then  end " } },
                { tag: "emoji", fields: { text: "Привет 👋 как дела? ❤️" } },
                { tag: "caption", fields: { text: "подпись к фото", kind: 2, attachmentName: "дача.jpg" } },
                { tag: "stray characters", fields: { text: "a\uFFFCb\rc\u0000d" } },
            ]
        }

        function test_plainAndRichLookTheSame(data) {
            // The unstyled entity covers the first character only: the rest is one run as well.
            const plain = createTemporaryObject(bubbleComponent, testRoot, { entry: entryOf(data.fields, []) })
            const rich = createTemporaryObject(bubbleComponent, testRoot,
                                               { y: 350, entry: entryOf(data.fields, [{ type: "unstyled", offset: 0, length: 1, value: "" }]) })
            verify(plain && rich)
            verify(plain.controller.plain)
            verify(!rich.controller.plain)
            const plainText = findChild(plain, "messageText")
            const richText = findChild(rich, "messageText")
            tryVerify(function() { return plainText.height > 0 && richText.height > 0 })
            compare(plainText.length, richText.length)
            compare(plain.height, rich.height)
            compare(findChild(plain, "bubbleText").implicitWidth, findChild(rich, "bubbleText").implicitWidth)
            waitForRendering(testRoot)
            const a = grabImage(plain)
            const b = grabImage(rich)
            compare(differingPixels(a, b), 0, "pixels where the plain and the rich bubble differ")
            // Each position has the same caret rectangle, and a point gives the same position.
            for (let p = 0; p <= plainText.length; ++p) {
                const r = plainText.positionToRectangle(p)
                const s = richText.positionToRectangle(p)
                fuzzyCompare(r.x, s.x, 0.5)
                fuzzyCompare(r.y, s.y, 0.5)
                fuzzyCompare(r.height, s.height, 0.5)
                const x = r.x + 2
                const y = r.y + r.height / 2
                compare(plainText.positionAt(x, y), richText.positionAt(x, y), "position under " + x + "," + y)
            }
        }

        // A Text takes U+009C for the end of the first of several alternative texts and would
        // show nothing after it: the plain view shows an invisible U+2060 in its place.
        function test_stringTerminatorHidesNothing() {
            const bubble = createTemporaryObject(bubbleComponent, testRoot, { entry: entryOf({ text: "до\u009Cпосле" }, []) })
            const shown = findChild(bubble, "messageText")
            tryVerify(function() { return shown.height > 0 })
            compare(shown.text, "до\u2060после")
            const whole = createTemporaryObject(measure, testRoot, { text: "допосле", font: shown.font })
            fuzzyCompare(shown.contentWidth, whole.contentWidth, 1)
        }
    }

    Component {
        id: measure
        Text { textFormat: Text.PlainText }
    }
}
