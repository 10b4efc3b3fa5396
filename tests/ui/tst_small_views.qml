import QtQuick
import QtTest
import Tavo

Item {
    id: top
    width: 400
    height: 400

    Component { id: avatarComponent; TavoAvatar {} }
    Component { id: qrComponent; TavoQrView {} }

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

        function test_qrCard() {
            const q = createTemporaryObject(qrComponent, top, { text: "tavo", size: 220 })
            compare(q.width, 244)
            compare(q.radius, 16)
            const p = findChild(q, "qrPainter")
            compare(p.width, 220)
            tryVerify(function() { return p.paintCount >= 1 })
        }
    }
}
