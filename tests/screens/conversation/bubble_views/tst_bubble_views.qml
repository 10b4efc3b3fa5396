import QtQuick
import QtTest
import Tavo
import TavoTest

// Bubbles in a list over a stand-in history: selection across bubbles and the copy key, a
// spoiler tap, a link tap (at once, or asked first where the text shows another host), the menu
// by right click, the width limit, a message not saved.
Item {
    id: testRoot
    width: 800
    height: 600

    readonly property var lightTheme: ({
        dark: false, primary: "#3390EC", surface: "#FFFFFF", onSurface: "#1A1C1E",
        onSurfaceVariant: "#5F6B76", fieldFill: "#F1F3F5", error: "#BA1A1A", divider: "#80C3C7CF"
    })

    ChatScreenController { id: screenCtl }
    TextSelectionController { id: sharedSelection; screen: screenCtl; model: BubbleFake.model }

    ListView {
        id: list
        anchors.fill: parent
        anchors.margins: 12
        model: BubbleFake.model
        delegate: MessageBubble {
            required property var model
            required property int index
            screen: screenCtl
            theme: testRoot.lightTheme
            entry: model
            row: index
            selection: sharedSelection
            onMenuRequested: function(row) { menuSpy.rows.push(row) }
        }
    }
    QtObject { id: menuSpy; property var rows: [] }
    SignalSpy { id: questionSpy; target: screenCtl; signalName: "linkQuestion" }
    TextInput { id: field; y: -100; text: "field text" }
    Component { id: shapeComponent; BubbleShape { color: "#FFFFFF" } }

    TestCase {
        name: "MessageBubble"
        when: windowShown

        function init() {
            sharedSelection.clear()
            BubbleFake.reset()
            BubbleFake.clearClipboard()
            menuSpy.rows = []
            questionSpy.clear()
        }

        function bubbleAt(row) {
            let item = null
            tryVerify(function() { item = list.itemAtIndex(row); return item !== null && item.height > 0 })
            return item
        }
        function textOf(row) { return findChild(bubbleAt(row), "messageText") }
        // The centre of a text position, in the test item's coordinates.
        function pointAt(row, position) {
            const edit = textOf(row)
            const r = edit.positionToRectangle(position)
            return edit.mapToItem(testRoot, r.x + 1, r.y + r.height / 2)
        }

        function test_dragAcrossThreeBubblesThenCopy() {
            BubbleFake.setRows([{ text: "first message" }, { text: "second one", mine: true, status: 3 },
                                { text: "third here" }])
            const from = pointAt(0, 6)
            const to = pointAt(2, 5)
            mousePress(testRoot, from.x, from.y)
            for (let i = 1; i <= 10; ++i)
                mouseMove(testRoot, from.x + (to.x - from.x) * i / 10, from.y + (to.y - from.y) * i / 10)
            mouseRelease(testRoot, to.x, to.y)
            compare(sharedSelection.selectedText, "message\nsecond one\nthird")
            compare(screenCtl.selectedText, "message\nsecond one\nthird")
            // Each bubble draws its share, under its text.
            compare([sharedSelection.startIn(0), sharedSelection.endIn(0)], [6, 13])
            compare([sharedSelection.startIn(1), sharedSelection.endIn(1)], [0, 10])
            compare([sharedSelection.startIn(2), sharedSelection.endIn(2)], [0, 5])
            for (let row = 0; row < 3; ++row)
                compare(findChild(bubbleAt(row), "bubbleText").selectionRectCount, 1)
            const first = findChild(bubbleAt(0), "selectionRect")
            const from6 = textOf(0).positionToRectangle(6)
            const to13 = textOf(0).positionToRectangle(13)
            fuzzyCompare(first.x, from6.x, 1)
            fuzzyCompare(first.width, to13.x - from6.x, 1)
            keyClick(Qt.Key_C, Qt.ControlModifier)
            compare(BubbleFake.clipboard(), "message\nsecond one\nthird")
            // A field with a selection of its own keeps the copy key.
            field.forceActiveFocus()
            field.select(0, 5)
            keyClick(Qt.Key_C, Qt.ControlModifier)
            compare(BubbleFake.clipboard(), "field")
            field.deselect()
            keyClick(Qt.Key_C, Qt.ControlModifier)
            compare(BubbleFake.clipboard(), "message\nsecond one\nthird")
            // A plain click clears it.
            const elsewhere = pointAt(1, 2)
            mouseClick(testRoot, elsewhere.x, elsewhere.y)
            compare(screenCtl.selectedText, "")
            compare(findChild(bubbleAt(0), "bubbleText").selectionRectCount, 0)
        }

        function test_spoilerTapReveals() {
            BubbleFake.setRows([{ seq: 5, text: "the end is near", entities: [{ type: "spoiler", offset: 4, length: 3, value: "" }] }])
            verify(textOf(0).text.indexOf("transparent") >= 0)
            const p = pointAt(0, 5)
            mouseClick(testRoot, p.x, p.y)
            verify(screenCtl.isRevealed(5))
            tryVerify(function() { return textOf(0).text.indexOf("transparent") < 0 })
            compare(menuSpy.rows, [])
        }

        // Selected, a hidden spoiler stays hidden: the selection is painted under the text.
        function test_selectedSpoilerStaysHidden() {
            BubbleFake.setRows([{ seq: 6, text: "the end is near", entities: [{ type: "spoiler", offset: 4, length: 3, value: "" }] }])
            const from = pointAt(0, 1)
            const to = pointAt(0, 12)
            mousePress(testRoot, from.x, from.y)
            for (let i = 1; i <= 5; ++i)
                mouseMove(testRoot, from.x + (to.x - from.x) * i / 5, from.y)
            mouseRelease(testRoot, to.x, to.y)
            compare(sharedSelection.selectedText, "he end is n")
            verify(textOf(0).text.indexOf("transparent") >= 0)
            verify(!screenCtl.isRevealed(6))
        }

        function test_linkTapOpensItsOwnTarget() {
            BubbleFake.setRows([{ text: "see one.example and two", entities: [
                { type: "text_link", offset: 4, length: 11, value: "https://one.example/a" },
                { type: "text_link", offset: 20, length: 3, value: "" }] }])
            let p = pointAt(0, 21)
            mouseClick(testRoot, p.x, p.y)
            p = pointAt(0, 5)
            mouseClick(testRoot, p.x, p.y)
            compare(BubbleFake.opened, ["https://two", "https://one.example/a"])
            compare(questionSpy.count, 0)
            // Outside the links: nothing opens.
            p = pointAt(0, 17)
            mouseClick(testRoot, p.x, p.y)
            compare(BubbleFake.opened.length, 2)
        }

        // A link whose text shows another host: the screen asks, and nothing opens before "yes".
        function test_linkToAnotherHostAsksFirst() {
            BubbleFake.setRows([{ text: "bankname.example", entities: [
                { type: "text_link", offset: 0, length: 16, value: "https://evil.example/phish" }] }])
            const p = pointAt(0, 3)
            mouseClick(testRoot, p.x, p.y)
            compare(questionSpy.count, 1)
            compare(questionSpy.signalArguments[0][0], "https://evil.example/phish")
            compare(BubbleFake.opened.length, 0)
            screenCtl.answerLink(false)
            compare(BubbleFake.opened.length, 0)
        }

        function test_rightClickAsksForTheMenu() {
            BubbleFake.setRows([{ text: "one" }, { text: "two", mine: true, status: 1 }])
            const p = pointAt(1, 1)
            mouseClick(testRoot, p.x, p.y, Qt.RightButton)
            compare(menuSpy.rows, [1])
        }

        // A bubble's shape rounds each corner with a radius below the whole's by a square laid
        // over that corner, and makes squares for those corners only.
        function test_shapeSquaresOnlyForSmallerCorners() {
            const shape = createTemporaryObject(shapeComponent, testRoot, { width: 200, height: 60, bottomLeft: 4 })
            const squares = function() {
                const found = []
                for (let i = 0; i < shape.children.length; ++i) {
                    const c = shape.children[i]
                    if (c.radius !== undefined && c.width < shape.width && c.visible)
                        found.push(c)
                }
                return found
            }
            compare(squares().length, 1)
            compare(squares()[0].radius, 4)
            compare(squares()[0].x, 0)
            compare(squares()[0].y + squares()[0].height, 60)
            // A short bubble: the whole's radius is half its height, still above the small corner.
            shape.height = 20
            compare(squares().length, 1)
            compare(squares()[0].y + squares()[0].height, 20)
            // A corner at or above that half height is the whole's own corner: no square.
            shape.bottomLeft = 12
            compare(squares().length, 0)
            shape.bottomLeft = 16
            shape.bottomRight = 2
            compare(squares().length, 1)
            compare(squares()[0].radius, 2)
            compare(squares()[0].x + squares()[0].width, 200)
            // A translucent colour is drawn in quarters, without squares.
            shape.color = Qt.rgba(1, 1, 1, 0.5)
            compare(squares().length, 0)
        }

        // An attachment without a body of its own shows its name on one line; a row without one
        // has no such line.
        function test_mediaLineOnlyForAnAttachmentWithoutBody() {
            BubbleFake.setRows([{ kind: 5, attachmentName: "отчёт.pdf" }, { text: "plain" }])
            const line = findChild(bubbleAt(0), "mediaLine")
            verify(line.visible)
            compare(findChild(line, "mediaLineText").text, "отчёт.pdf")
            verify(findChild(bubbleAt(0), "bubbleShape").width >= line.width + 24)
            const none = findChild(bubbleAt(1), "mediaLine")
            verify(!none.visible)
            verify(!none.item)
        }

        function test_widthAtMostThreeQuarters() {
            BubbleFake.setRows([{ text: "long ".repeat(200) }, { text: "short", mine: true, status: 0 }])
            const wide = findChild(bubbleAt(0), "bubbleShape")
            verify(wide.width <= testRoot.Window.width * 0.75 + 0.5, wide.width + " of " + testRoot.Window.width)
            verify(wide.width > testRoot.Window.width * 0.6)
            const own = findChild(bubbleAt(1), "bubbleShape")
            verify(own.width < 200)
            // Own bubbles on the right, others on the left.
            compare(wide.mapToItem(list, 0, 0).x, 0)
            compare(own.mapToItem(list, own.width, 0).x, list.width)
            compare(findChild(bubbleAt(1), "bubbleTime").text, "07:03")
            compare(findChild(bubbleAt(1), "statusIcon").name, "schedule")
        }

        function test_unsavedShowsFailedAndSaysSo() {
            BubbleFake.setRows([{ text: "stored", mine: true, status: 0 },
                                { text: "on a full disk", mine: true, status: 4, unsaved: true }])
            verify(!findChild(bubbleAt(0), "unsavedLabel").visible)
            const label = findChild(bubbleAt(1), "unsavedLabel")
            verify(label.visible)
            compare(label.text, "не сохранено")
            compare(findChild(bubbleAt(1), "statusIcon").name, "error_outline")
        }
    }
}
