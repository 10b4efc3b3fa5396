import QtQuick
import QtQuick.Controls
import QtTest
import Tavo

// The shared pieces the screens build on: snack bar, confirmation and prompt dialogs, bottom
// sheet, icons and the bounded text area.
Item {
    id: top
    width: 600
    height: 500

    Component { id: snackComponent; SnackBar {} }
    Component { id: confirmComponent; ConfirmDialog {} }
    Component { id: promptComponent; PromptDialog {} }
    Component { id: sheetComponent; BottomSheet { Label { objectName: "sheetRow"; text: "row" } } }
    Component { id: iconComponent; Icon {} }
    Component { id: areaComponent; BoundedTextArea { width: 300 } }

    TestCase {
        name: "SharedPieces"
        when: windowShown

        function test_snackBarReplacesAndExpires() {
            const bar = createTemporaryObject(snackComponent, top)
            verify(!bar.visible)
            bar.show("<b>первое</b>", 4000)
            verify(bar.visible)
            compare(findChild(bar, "snackText").textFormat, Text.PlainText)
            bar.show("второе", 50)
            compare(findChild(bar, "snackText").text, "второе")
            tryVerify(function() { return !bar.visible }, 2000)
            compare(bar.message, "")
        }

        function test_confirmAnswers_data() {
            return [
                { tag: "yes button", action: "yes", expected: true },
                { tag: "no button", action: "no", expected: false },
                { tag: "escape", action: "escape", expected: false },
                { tag: "click outside", action: "outside", expected: false },
            ]
        }
        function test_confirmAnswers(data) {
            const dialog = createTemporaryObject(confirmComponent, top)
            let answers = []
            dialog.ask("Вход по QR", "<i>текст</i>", "Подтвердить", function(yes) { answers.push(yes) })
            tryVerify(function() { return dialog.opened })
            compare(findChild(dialog, "confirmMessage").textFormat, Text.PlainText)
            if (data.action === "yes")
                mouseClick(findChild(dialog, "confirmYes"))
            else if (data.action === "no")
                mouseClick(findChild(dialog, "confirmNo"))
            else if (data.action === "escape")
                keyClick(Qt.Key_Escape)
            else
                mouseClick(top, 5, 5)
            tryVerify(function() { return !dialog.visible })
            compare(answers, [data.expected])
        }

        function test_promptFocusAndEnter() {
            const dialog = createTemporaryObject(promptComponent, top)
            let got = []
            dialog.ask("Личный чат", "@username", "Открыть", function(text) { got.push(text) })
            tryVerify(function() { return dialog.opened })
            tryVerify(function() { return dialog.field.activeFocus })
            keyClick(Qt.Key_A)
            keyClick(Qt.Key_B)
            keyClick(Qt.Key_Return)
            tryVerify(function() { return !dialog.visible })
            compare(got, ["ab"])
            // Escape closes without an answer.
            dialog.ask("Личный чат", "@username", "Открыть", function(text) { got.push(text) })
            tryVerify(function() { return dialog.opened })
            keyClick(Qt.Key_C)
            keyClick(Qt.Key_Escape)
            tryVerify(function() { return !dialog.visible })
            compare(got, ["ab"])
        }

        // A message capped in lines ends in an ellipsis on its last line; the cap goes with 0.
        function test_confirmMessageLines() {
            const dialog = createTemporaryObject(confirmComponent, top)
            const question = "«" + "Анонс городской ярмарки выходного дня ".repeat(30) + "» не выйдет в запланированное время."
            dialog.messageLines = 4
            dialog.ask("Отменить публикацию?", question, "Отменить публикацию", null)
            tryVerify(function() { return dialog.opened })
            const message = findChild(dialog, "confirmMessage")
            compare(message.lineCount, 4)
            verify(message.truncated)
            // The dialog stays inside the window, its buttons with it.
            const yes = findChild(dialog, "confirmYes")
            verify(yes.mapToItem(top, 0, yes.height).y <= top.height)
            dialog.close()
            tryVerify(function() { return !dialog.visible })
            dialog.messageLines = 0
            dialog.ask("Отменить публикацию?", question, "Отменить публикацию", null)
            tryVerify(function() { return dialog.opened })
            verify(message.lineCount > 4)
            verify(!message.truncated)
        }

        // With `labelAbove` the label names the field above it and stays while the field holds
        // text; without, it is the empty field's hint.
        function test_promptLabel_data() {
            return [
                { tag: "above", above: true },
                { tag: "hint", above: false },
            ]
        }
        function test_promptLabel(data) {
            const dialog = createTemporaryObject(promptComponent, top, { labelAbove: data.above })
            dialog.ask("id группы обсуждения", "id группы", "Привязать", null)
            tryVerify(function() { return dialog.opened })
            const label = findChild(dialog, "promptLabel")
            const field = dialog.field
            compare(label.visible, data.above)
            compare(field.placeholderText, data.above ? "" : "id группы")
            tryVerify(function() { return field.activeFocus })
            keyClick(Qt.Key_4)
            keyClick(Qt.Key_2)
            compare(field.text, "42")
            if (data.above) {
                verify(label.visible)
                compare(label.text, "id группы")
                verify(label.mapToItem(null, 0, label.height).y <= field.mapToItem(null, 0, 0).y)
                verify(label.height > 0)
            }
            keyClick(Qt.Key_Escape)
            tryVerify(function() { return !dialog.visible })
        }

        // The area grows with its lines up to `maxLines`, then keeps that height and scrolls.
        function test_boundedTextAreaLines_data() {
            return [
                { tag: "one line", lines: 1, shown: 1 },
                { tag: "two lines", lines: 2, shown: 2 },
                { tag: "three lines", lines: 3, shown: 3 },
                { tag: "ten lines", lines: 10, shown: 3 },
            ]
        }
        function test_boundedTextAreaLines(data) {
            const box = createTemporaryObject(areaComponent, top, { maxLines: 3 })
            const area = box.area
            const parts = []
            for (let i = 0; i < data.lines; ++i)
                parts.push("строка " + i)
            box.text = parts.join("\n")
            compare(area.lineCount, data.lines)
            const line = area.contentHeight / data.lines
            verify(line > 10)
            const shown = box.height - area.topPadding - area.bottomPadding
            verify(Math.abs(shown - data.shown * line) < 1, shown + " for " + data.shown + " lines of " + line)
        }

        // The text is cut at `maxLength` UTF-16 code units.
        function test_boundedTextAreaCut() {
            const box = createTemporaryObject(areaComponent, top, { maxLength: 5 })
            box.text = "абвгдеж"
            compare(box.text, "абвгд")
        }

        function test_bottomSheetOpensWithContent() {
            const sheet = createTemporaryObject(sheetComponent, top, { title: "Скрыть чат" })
            sheet.open()
            tryVerify(function() { return sheet.opened })
            verify(sheet.height > 40)
            keyClick(Qt.Key_Escape)
            tryVerify(function() { return !sheet.visible })
        }

        function test_iconForms_data() {
            return [
                { tag: "outline", name: "people_outline", filled: false, glyph: "people_outline", drawn: false },
                { tag: "filled from outline", name: "people_outline", filled: true, glyph: "people", drawn: false },
                { tag: "plain name", name: "broken_image", filled: true, glyph: "broken_image", drawn: false },
                { tag: "own outline", name: "phone_outline", filled: false, glyph: "phone_outline", drawn: true },
                { tag: "own outline filled", name: "settings_outline", filled: true, glyph: "settings", drawn: false },
            ]
        }
        function test_iconForms(data) {
            const icon = createTemporaryObject(iconComponent, top, { name: data.name, filled: data.filled, size: 28 })
            compare(icon.glyph, data.glyph)
            compare(icon.drawing !== "", data.drawn)
            compare(icon.width, 28)
        }

        // An outline the program draws is there as soon as its icon is, so the first frame that
        // shows the icon draws it (nothing loads in the background to come a frame later), in the
        // colour given, its alpha included. The grab renders the window before any event runs.
        function test_iconDrawingIsThereAtOnceInItsColour() {
            const icon = createTemporaryObject(iconComponent, top, { name: "phone_outline", color: "#80ff0000", size: 48 })
            // The drawing is made for the outline alone.
            verify(icon.children[1].item)
            const shot = grabImage(icon)
            let strongest = 0
            for (let y = 0; y < shot.height; ++y) {
                for (let x = 0; x < shot.width; ++x) {
                    const c = shot.pixel(x, y)
                    strongest = Math.max(strongest, c.r - c.g)
                }
            }
            verify(strongest > 0.3, "drawn: " + strongest)
            verify(strongest < 0.7, "half transparent: " + strongest)
            const glyph = createTemporaryObject(iconComponent, top, { name: "chat" })
            verify(!glyph.children[1].item)
        }
    }
}
