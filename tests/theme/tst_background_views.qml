import QtQuick
import QtTest
import Tavo
import TavoTest

// The chat background painter, the view of a chat's background and the editor.
Item {
    id: top
    width: 500
    height: 700

    readonly property var light: ({ dark: false, surface: "#ffffff", onSurface: "#1a1c1e", onSurfaceVariant: "#5f6b76",
                                    primary: "#3390ec", divider: "#80c3c7cf" })

    Component { id: painterComponent; ChatBackgroundPainter { width: 200; height: 120 } }
    Component { id: viewComponent; ChatBackgroundView { width: 200; height: 120 } }
    Component { id: editorComponent; ChatBackgroundEditor { width: 420; theme: top.light } }

    function near(actual, expected, tolerance) {
        return Math.abs(actual.r - expected.r) * 255 <= tolerance
            && Math.abs(actual.g - expected.g) * 255 <= tolerance
            && Math.abs(actual.b - expected.b) * 255 <= tolerance
    }
    // A pixel of the item as drawn, checked by the test case `tc`.
    function verifyPixel(tc, item, x, y, expected, tolerance) {
        const got = tc.grabImage(item).pixel(x, y)
        tc.verify(near(got, Qt.color(expected), tolerance === undefined ? 1 : tolerance),
                  "pixel " + x + "," + y + " is " + got + ", expected " + expected)
    }

    TestCase {
        id: painterCase
        name: "Painter"
        when: windowShown

        function init() { BackgroundFixture.reset() }

        function test_standardColourPerTheme_data() {
            return [
                { tag: "light", dark: false, colour: "#e6ebee" },
                { tag: "dark", dark: true, colour: "#0e1621" },
            ]
        }
        function test_standardColourPerTheme(data) {
            // The background's own colours do not count for the standard kind.
            const p = createTemporaryObject(painterComponent, top,
                                            { background: { type: "standard", color1: "#ff0000" }, dark: data.dark })
            compare(p.showing, "colour")
            verifyPixel(painterCase, p, 100, 60, data.colour)
            verifyPixel(painterCase, p, 0, 0, data.colour)
        }

        function test_solidAndGradient() {
            const p = createTemporaryObject(painterComponent, top, { background: { type: "solid", color1: "#fdf2e3" } })
            verifyPixel(painterCase, p, 100, 60, "#fdf2e3")
            // Corner to corner: the first colour at the top left, the second at the bottom right,
            // half way in the middle; blur adds nothing to a gradient.
            p.background = { type: "gradient", color1: "#000000", color2: "#ffffff", blur: true }
            compare(p.showing, "gradient")
            verifyPixel(painterCase, p, 0, 0, "#000000", 4)
            verifyPixel(painterCase, p, 199, 119, "#ffffff", 4)
            verifyPixel(painterCase, p, 100, 60, "#808080", 6)
        }

        function test_missingPictureShowsStandardColour_data() {
            return [
                { tag: "no path", path: "" },
                { tag: "deleted file", path: BackgroundFixture.missing() },
            ]
        }
        function test_missingPictureShowsStandardColour(data) {
            const p = createTemporaryObject(painterComponent, top,
                                            { background: { type: "image", imagePath: data.path, blur: true } })
            compare(p.showing, "colour")
            verifyPixel(painterCase, p, 100, 60, "#e6ebee")
            p.dark = true
            verifyPixel(painterCase, p, 100, 60, "#0e1621")
        }

        function test_pngStoredAsJpgIsPainted_data() {
            return [ { tag: "sharp", blur: false }, { tag: "blurred", blur: true } ]
        }
        function test_pngStoredAsJpgIsPainted(data) {
            const path = BackgroundFixture.picture("bg_1700000000001.jpg", 64, 32, "#d03020")
            const p = createTemporaryObject(painterComponent, top,
                                            { background: { type: "image", imagePath: path, blur: data.blur } })
            tryCompare(p, "showing", "picture")
            // Covers the whole area, corners included.
            verifyPixel(painterCase, p, 100, 60, "#d03020", 2)
            verifyPixel(painterCase, p, 1, 1, "#d03020", 2)
            verifyPixel(painterCase, p, 198, 118, "#d03020", 2)

            // Looked for again at the next rebuild: gone, it shows the standard colour.
            BackgroundFixture.remove(path)
            p.dark = true
            compare(p.showing, "colour")
            verifyPixel(painterCase, p, 100, 60, "#0e1621")
        }

        function test_pictureIsCoveredNotStretched() {
            // A 400 x 120 picture on a 200 x 120 area: scaled by 1 and cropped at both sides,
            // so the middle line between blue and red stays at the middle.
            const path = BackgroundFixture.halves("bg_halves.jpg", 400, 120)
            const p = createTemporaryObject(painterComponent, top, { background: { type: "image", imagePath: path } })
            tryCompare(p, "showing", "picture")
            verifyPixel(painterCase, p, 100, 55, "#0000ff", 2)
            verifyPixel(painterCase, p, 100, 65, "#ff0000", 2)
        }

        function test_dim_data() {
            return [
                { tag: "none", dim: 0, colour: "#ffffff" },
                { tag: "35 %", dim: 0.35, colour: Qt.rgba(0.65, 0.65, 0.65, 1) },
            ]
        }
        function test_dim(data) {
            const p = createTemporaryObject(painterComponent, top,
                                            { background: { type: "solid", color1: "#ffffff", dim: data.dim } })
            verifyPixel(painterCase, p, 100, 60, data.colour, 1)
        }

        function test_driftMovesAndResumes() {
            BackgroundFixture.clock = 1000
            const path = BackgroundFixture.halves("bg_drift.jpg", 200, 120)
            const p = createTemporaryObject(painterComponent, top,
                                            { background: { type: "image", imagePath: path, motion: true } })
            tryCompare(p, "showing", "picture")
            verify(p.driftRunning)
            // At the start 8 above its place: the middle line at 60 - 8 = 52.
            fuzzyCompare(p.driftOffset, -8, 0.001)
            verifyPixel(painterCase, p, 100, 50, "#0000ff", 2)
            verifyPixel(painterCase, p, 100, 55, "#ff0000", 2)

            // A leg later, 8 below: the line at 68.
            BackgroundFixture.clock = 13000
            fuzzyCompare(p.driftOffset, 8, 0.001)
            wait(50) // the next frames
            verifyPixel(painterCase, p, 100, 65, "#0000ff", 2)
            verifyPixel(painterCase, p, 100, 70, "#ff0000", 2)

            // Half way back, motion off: shown unmoved and unscaled, the drift kept where it stood.
            BackgroundFixture.clock = 19000
            p.background = { type: "image", imagePath: path, motion: false }
            verify(!p.driftRunning)
            compare(p.driftOffset, 0)
            verifyPixel(painterCase, p, 100, 58, "#0000ff", 2)
            verifyPixel(painterCase, p, 100, 61, "#ff0000", 2)

            // On again much later: it goes on from the middle, forward, to the end of the leg.
            BackgroundFixture.clock = 90000
            p.background = { type: "image", imagePath: path, motion: true }
            verify(p.driftRunning)
            fuzzyCompare(p.driftOffset, 0, 0.001)
            BackgroundFixture.clock = 96000
            fuzzyCompare(p.driftOffset, 8, 0.001)
        }

        function test_hiddenPainterStopsTheDrift() {
            BackgroundFixture.clock = 0
            const p = createTemporaryObject(painterComponent, top, { background: { type: "solid", motion: true } })
            verify(p.driftRunning)
            BackgroundFixture.clock = 6000
            p.visible = false
            verify(!p.driftRunning)
            BackgroundFixture.clock = 50000
            fuzzyCompare(p.driftOffset, 0, 0.001)
            p.visible = true
            verify(p.driftRunning)
            BackgroundFixture.clock = 56000
            fuzzyCompare(p.driftOffset, 8, 0.001)
        }
    }

    TestCase {
        id: viewCase
        name: "View"
        when: windowShown

        function init() { BackgroundFixture.reset() }

        function test_chatsOwnElseDefaultLimitedByPower() {
            BackgroundFixture.setDefaultBackground({ type: "solid", color1: "#e3f2e8" })
            BackgroundFixture.setChatBackground(5, { type: "gradient", blur: true, motion: true, dim: 0.2 })
            const v = createTemporaryObject(viewComponent, top, { theme: top.light, chatId: 5 })
            const painter = findChild(v, "chatBackgroundPainter")
            compare(painter.background.type, "gradient")
            verify(painter.background.motion)
            verify(painter.driftRunning)

            BackgroundFixture.powerSaving(true)
            verify(!painter.background.motion)
            verify(!painter.background.blur)
            verify(!painter.driftRunning)
            // The stored background keeps both.
            verify(BackgroundFixture.storedBackground(5).motion)

            v.chatId = 6
            compare(painter.background.type, "solid")
            verifyPixel(viewCase, v, 100, 60, "#e3f2e8")
        }
    }

    TestCase {
        name: "Editor"
        when: windowShown

        function init() { BackgroundFixture.reset() }

        function test_sliderStepsWithArrowKeys() {
            const e = createTemporaryObject(editorComponent, top, { chatId: 0 })
            const slider = findChild(e, "dimSlider")
            compare(slider.from, 0)
            compare(slider.to, 0.7)
            slider.forceActiveFocus()
            keyClick(Qt.Key_Right)
            fuzzyCompare(BackgroundFixture.storedBackground(0).dim, 0.05, 1e-9)
            compare(findChild(e, "dimLabel").text, "5 %")
            compare(findChild(e, "dimLine").text, "Затемнение: 5 %")
            // Fourteen steps in all.
            for (let i = 0; i < 13; ++i)
                keyClick(Qt.Key_Right)
            fuzzyCompare(BackgroundFixture.storedBackground(0).dim, 0.7, 1e-9)
            keyClick(Qt.Key_Right)
            fuzzyCompare(BackgroundFixture.storedBackground(0).dim, 0.7, 1e-9)
            compare(findChild(e, "dimLabel").text, "70 %")
            keyClick(Qt.Key_Left)
            fuzzyCompare(BackgroundFixture.storedBackground(0).dim, 0.65, 1e-9)
            compare(findChild(e, "dimLine").text, "Затемнение: 65 %")
        }

        function test_dimShownInPercent() {
            BackgroundFixture.setDefaultBackground({ type: "standard", dim: 0.35 })
            const e = createTemporaryObject(editorComponent, top, { chatId: 0 })
            compare(findChild(e, "dimLabel").text, "35 %")
            compare(findChild(e, "dimLine").text, "Затемнение: 35 %")
            fuzzyCompare(findChild(e, "dimSlider").value, 0.35, 1e-9)
        }

        function test_kindsAndSwatches() {
            const e = createTemporaryObject(editorComponent, top, { chatId: 0 })
            const row1 = findChild(e, "color1Row")
            const row2 = findChild(e, "color2Row")
            verify(!row1.visible)
            mouseClick(findChild(e, "bgType1"))
            compare(BackgroundFixture.storedBackground(0).type, "solid")
            verify(row1.visible)
            verify(!row2.visible)
            compare(row1.title, "Цвет фона")
            // The stored colour is the first swatch: ringed.
            compare(findChild(row1, "swatch0").border.width, 3)
            mouseClick(findChild(row1, "swatch5"))
            verify(Qt.colorEqual(BackgroundFixture.storedBackground(0).color1, "#202b38"))
            compare(findChild(row1, "swatch5").border.width, 3)
            compare(findChild(row1, "swatch0").border.width, 1)
            compare(findChild(row1, "swatch5").width, 36)

            mouseClick(findChild(e, "bgType2"))
            compare(BackgroundFixture.storedBackground(0).type, "gradient")
            verify(row2.visible)
            compare(row1.title, "Начало градиента")
            compare(row2.title, "Конец градиента")
            mouseClick(findChild(row2, "swatch7"))
            verify(Qt.colorEqual(BackgroundFixture.storedBackground(0).color2, "#16241b"))
            // A colour set elsewhere marks no circle.
            BackgroundFixture.setDefaultBackground({ type: "gradient", color1: "#123456" })
            for (let i = 0; i < 8; ++i)
                compare(findChild(row1, "swatch" + i).border.width, 1)
        }

        function test_chatEditorStoresTheChatsOwn() {
            const e = createTemporaryObject(editorComponent, top, { chatId: 9 })
            mouseClick(findChild(e, "motionSwitch"))
            verify(BackgroundFixture.storedBackground(9).motion)
            verify(!BackgroundFixture.storedBackground(0).motion)
            verify(findChild(e, "motionSwitch").checked)
        }

        function test_pictureLine() {
            const e = createTemporaryObject(editorComponent, top, { chatId: 0 })
            verify(!findChild(e, "pickImageButton").visible)
            mouseClick(findChild(e, "bgType3"))
            verify(findChild(e, "pickImageButton").visible)
            verify(findChild(e, "blurSwitch").visible)
            compare(findChild(e, "pictureLine").text, "Картинка не выбрана")
            BackgroundFixture.setDefaultBackground({ type: "image", imagePath: "/somewhere/chat_backgrounds/bg_5.jpg" })
            compare(findChild(e, "pictureLine").text, "Выбрано: bg_5.jpg")
            mouseClick(findChild(e, "blurSwitch"))
            verify(BackgroundFixture.storedBackground(0).blur)
        }

        function test_previewBubbles() {
            BackgroundFixture.setOwnBubble("#123456")
            const e = createTemporaryObject(editorComponent, top, { chatId: 0 })
            compare(findChild(e, "backgroundPreview").height, 130)
            const own = findChild(e, "ownBubble")
            // Chosen: the own colour, with white text on it.
            verify(e.customBubble)
            verify(Qt.colorEqual(own.color, "#123456"))
            verify(Qt.colorEqual(own.textColor, "white"))
            // Not chosen: the theme's colour even though one is stored.
            e.customBubble = false
            verify(!Qt.colorEqual(own.color, "#123456"))
            const incoming = findChild(e, "incomingBubble")
            verify(Qt.colorEqual(incoming.color, "white"))
            verify(Qt.colorEqual(incoming.textColor, Qt.rgba(0, 0, 0, 0.87)))
            verify(own.width <= 190)
        }
    }
}
