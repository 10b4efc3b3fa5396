import QtQuick
import QtTest
import Tavo
import TavoTest

Item {
    id: top
    width: 400
    height: 400

    Component { id: avatarComponent; TavoAvatar {} }
    Component { id: qrComponent; TavoQrView {} }
    Component { id: groupComponent; GroupAvatar { session: AvatarFetchFake } }
    Component { id: attachComponent; AttachmentsController {} }
    // A name in the icon font, as Icon draws it.
    Component { id: glyphComponent; Text { font.family: IconFont.family; font.pixelSize: 24; textFormat: Text.PlainText } }
    QtObject { id: noSession }

    TestCase {
        name: "SmallViews"
        when: windowShown

        function test_avatar() {
            const a = createTemporaryObject(avatarComponent, top, { name: "<b>анна</b>", radius: 30 })
            compare(a.width, 60)
            const initial = findChild(a, "initial")
            compare(initial.text, "<")
            compare(initial.textFormat, Text.PlainText)
            compare(initial.font.pixelSize, 24)
            a.name = ""
            compare(initial.text, "?")
        }

        // A chat kind's sign is a glyph of the icon font in place of the initial, on both avatars.
        function test_avatarSign_data() {
            return [
                { tag: "bookmark", sign: "bookmark", glyph: "bookmark" },
                { tag: "megaphone", sign: "megaphone", glyph: "campaign" },
                { tag: "group", sign: "group", glyph: "group" },
                { tag: "unknown", sign: "rocket", glyph: "" },
                { tag: "none", sign: "", glyph: "" },
            ]
        }
        function test_avatarSign(data) {
            const a = createTemporaryObject(avatarComponent, top, { name: "Дача", iconName: data.sign })
            const g = createTemporaryObject(groupComponent, top, { fileId: "", name: "Дача", iconName: data.sign })
            for (const avatar of [a, g]) {
                const sign = findChild(avatar, "sign")
                compare(sign.text, data.glyph)
                compare(sign.visible, data.glyph !== "")
                compare(sign.font.family, IconFont.family)
                compare(findChild(avatar, "initial").visible, data.glyph === "")
            }
        }

        // A picture icon is made only when one is given, in place of the initial.
        function test_avatarPictureIcon() {
            const icon = "data:image/svg+xml;utf8,%3Csvg xmlns%3D%22http%3A%2F%2Fwww.w3.org%2F2000%2Fsvg%22 width%3D%2224%22 height%3D%2224%22%2F%3E"
            const a = createTemporaryObject(avatarComponent, top, { name: "Дача" })
            const g = createTemporaryObject(groupComponent, top, { fileId: "", name: "Дача" })
            for (const avatar of [a, g]) {
                compare(findChild(avatar, "icon"), null)
                avatar.icon = icon
                verify(findChild(avatar, "icon").visible)
                compare(String(findChild(avatar, "icon").source), icon)
                verify(!findChild(avatar, "initial").visible)
                avatar.icon = ""
                tryVerify(function() { return findChild(avatar, "icon") === null })
                verify(findChild(avatar, "initial").visible)
            }
        }

        function test_qrCard() {
            const q = createTemporaryObject(qrComponent, top, { text: "tavo", size: 220 })
            compare(q.width, 244)
            compare(q.radius, 16)
            const p = findChild(q, "qrPainter")
            compare(p.width, 220)
            tryVerify(function() { return p.paintCount >= 1 })
        }
    
        readonly property var theme: ({ primary: "#3390ec", error: "#e53935" })

        function init() { AvatarFetchFake.reset() }

        function test_groupAvatarLoads() {
            const g = createTemporaryObject(groupComponent, top, { fileId: "f1", name: "élan", radius: 24, theme: theme })
            compare(g.width, 48)
            compare(AvatarFetchFake.requests, ["f1"])
            // While the picture loads: the theme's circle with the initial, not the gradient.
            const placeholder = findChild(g, "placeholder")
            verify(placeholder.visible)
            compare(placeholder.color, Qt.color("#3390ec"))
            const initial = findChild(g, "initial")
            compare(initial.text, "É")
            compare(initial.textFormat, Text.PlainText)
            verify(!findChild(g, "picture").visible)
            AvatarFetchFake.answer("f1", "blue")
            tryVerify(function() { return g.loaded })
            const picture = findChild(g, "picture")
            verify(picture.visible)
            verify(picture.decoded)
            verify(AvatarFetchFake.isPicture(picture.bytes, "blue"))
            verify(!placeholder.visible)
            // The same file id again starts nothing.
            g.fileId = "f1"
            compare(AvatarFetchFake.requests, ["f1"])
        }

        function test_groupAvatarFileIdChangeDropsOldAnswer() {
            const g = createTemporaryObject(groupComponent, top, { fileId: "A", name: "b", theme: theme })
            g.fileId = "B"
            compare(AvatarFetchFake.requests, ["A", "B"])
            AvatarFetchFake.answer("B", "green")
            tryVerify(function() { return g.loaded })
            AvatarFetchFake.answer("A", "red")
            wait(20)
            verify(AvatarFetchFake.isPicture(findChild(g, "picture").bytes, "green"))
            // A new file id clears the picture and loads again.
            g.fileId = "C"
            verify(!g.loaded)
            verify(!g.failed)
            compare(AvatarFetchFake.requests, ["A", "B", "C"])
            compare(findChild(g, "initial").text, "B")
        }

        function test_groupAvatarFailure() {
            const g = createTemporaryObject(groupComponent, top, { fileId: "gone", name: "x", theme: theme })
            AvatarFetchFake.fail("gone")
            tryVerify(function() { return g.failed })
            verify(!g.loaded)
            compare(findChild(g, "placeholder").color, Qt.color("#e53935"))
            verify(findChild(g, "broken").visible)
            compare(findChild(g, "broken").width, 18)
            verify(!findChild(g, "initial").visible)
            // No retry on its own.
            wait(20)
            compare(AvatarFetchFake.requests, ["gone"])
        }

        function test_groupAvatarEmptyName() {
            const g = createTemporaryObject(groupComponent, top, { fileId: "", name: "" })
            compare(AvatarFetchFake.requests, [])
            compare(findChild(g, "initial").text, "?")
        }

        // Each icon the attach sheet names is one glyph of the font: a name the font lacks would
        // show as its letters.
        function test_attachSheetIcons() {
            const entries = createTemporaryObject(attachComponent, top)._showAttachSheet()
            compare(entries.length, 8)
            for (const e of entries) {
                const glyph = createTemporaryObject(glyphComponent, top, { text: e.icon })
                verify(glyph.implicitWidth > 0 && glyph.implicitWidth <= 24.5, e.icon + ": " + glyph.implicitWidth)
            }
            verify(createTemporaryObject(glyphComponent, top, { text: "no_such_icon" }).implicitWidth > 48)
        }

        function test_avatarPictureOnlyWithSessionAndFileId() {
            const a = createTemporaryObject(avatarComponent, top, { name: "a", session: AvatarFetchFake })
            verify(!findChild(a, "pictureLoader").active)
            verify(findChild(a, "initial").visible)
            a.session = null
            a.avatarFileId = "p1"
            verify(!findChild(a, "pictureLoader").active)
            compare(AvatarFetchFake.requests, [])
            a.session = AvatarFetchFake
            verify(findChild(a, "pictureLoader").active)
            compare(AvatarFetchFake.requests, ["p1"])
            verify(!findChild(a, "initial").visible)
        }
    }
}
