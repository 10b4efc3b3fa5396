import QtQuick
import QtTest
import Tavo
import TavoTest

// Every quick reaction draws in colour, in a reaction chip and in the message menu's row, in the
// light and the dark theme (the default sans font's fallbacks hold monochrome glyphs for some of
// them); letters beside an emoji keep the font they had.
Item {
    id: root
    width: 600
    height: 600

    readonly property var light: ({ dark: false, surface: "#FFFFFF", onSurface: "#1A1C1E",
                                    surfaceContainerHighest: "#E2E5EA", primary: "#3390EC" })
    readonly property var dark: ({ dark: true, surface: "#17212B", onSurface: "#E6E9ED",
                                   surfaceContainerHighest: "#2B3644", primary: "#7DB5F2" })

    ReactionPickerController { id: picker }

    ReactionChip {
        id: chip
        count: 1
    }

    Text {
        id: mixed
        y: 40
        font.pixelSize: 14
        text: "Hello Привет"
    }

    ChatScreenController {
        id: screen
        session: ActionsWorld.session
        chatId: ActionsWorld.chatId
    }

    MessageMenu {
        id: menu
        anchors.fill: parent
        screen: screen
    }

    TestCase {
        name: "EmojiColour"
        when: windowShown

        // The window's grab renders it anew, with every change so far.
        function colourful(item) { return FontProbe.colourfulPixels(item) }

        function themes() {
            return [{ tag: "light", theme: root.light }, { tag: "dark", theme: root.dark }]
        }

        function test_tenQuickReactions() {
            compare(picker.quick.length, 10)
        }

        function test_chips_data() { return themes() }
        function test_chips(data) {
            chip.theme = data.theme
            for (const key of picker.quick) {
                chip.emoji = key
                const pixels = colourful(chip)
                verify(pixels >= 20, "chip " + key + ": " + pixels + " coloured pixels")
            }
        }

        function test_menuRow_data() { return themes() }
        function test_menuRow(data) {
            tryCompare(screen.messages, "count", 1)
            menu.theme = data.theme
            menu._menu = { form: "message", reactions: picker.quick, items: [] }
            menu.sheet.open()
            tryCompare(menu, "opened", true)
            wait(100) // the sheet settles its height after the first layout
            for (let i = 0; i < picker.quick.length; ++i) {
                const button = findChild(menu.sheet.contentItem, "menuReaction" + i)
                verify(button, "button " + i)
                const pixels = colourful(button)
                verify(pixels >= 20, "menu " + picker.quick[i] + ": " + pixels + " coloured pixels")
            }
            menu.sheet.close()
            tryCompare(menu, "opened", false)
        }

        // The letters stay in the font the platform gave them; only the emoji goes to the emoji font.
        function test_lettersKeepTheirFont() {
            const before = FontProbe.platformFamilies(mixed.text, mixed.font.pixelSize)
            compare(before.length, 1)
            compare(FontProbe.families(mixed.text, mixed.font), before)
            const withEmoji = FontProbe.families(mixed.text + " \u{1F44D}", mixed.font)
            verify(withEmoji.indexOf(before[0]) >= 0, withEmoji.join(", "))
            verify(withEmoji.indexOf("Noto Color Emoji") >= 0, withEmoji.join(", "))
        }

        // A family a view names itself (the sign-in fields' one) keeps its letters and draws
        // emoji in the emoji font too.
        function test_namedFamilyTakesEmoji() {
            const mono = Qt.font({ family: "JetBrains Mono", pixelSize: 16 })
            compare(FontProbe.families("Pass", mono), ["JetBrains Mono"])
            const families = FontProbe.families("Pass \u{1F441} \u{1F512}", mono)
            compare(families.length, 2, families.join(", "))
            verify(families.indexOf("JetBrains Mono") >= 0, families.join(", "))
            verify(families.indexOf("Noto Color Emoji") >= 0, families.join(", "))
        }
    }
}
