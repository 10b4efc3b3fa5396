import QtQuick
import QtQuick.Controls
import QtTest
import Tavo

// The root page: a cross-fade only when the place key changes; the lock page over every pushed
// page, which comes back when the lock opens; every page opened on the navigator follows the
// root's theme while it is open.
Item {
    id: top
    width: 400
    height: 300

    Component {
        id: place
        Rectangle { property string placeKey; objectName: "place-" + placeKey }
    }
    Component {
        id: lock
        Rectangle { objectName: "lockPage"; color: "black" }
    }
    Component {
        id: page
        Rectangle { property string label; objectName: "page-" + label }
    }
    Component {
        id: themedPage
        Rectangle {
            property string label
            property var theme: ({})
            objectName: "themed-" + label
            color: theme.surface || "transparent"
        }
    }
    Component {
        id: chatPage
        Rectangle {
            property var theme: ({})
            property var nav
            property var session
            property var chatId
            color: theme.surface || "transparent"
        }
    }
    // What opens a page (a message bubble, say): it may go while its page stays open.
    Component {
        id: opener
        QtObject { property var theme: ({ surface: "#ffffff" }) }
    }
    Component {
        id: switcherComponent
        RootSwitcher {
            anchors.fill: parent
            placeKey: "login"
            placeComponent: place
            lockComponent: lock
        }
    }

    TestCase {
        name: "RootSwitcher"
        when: windowShown

        function makeSwitcher() {
            const s = createTemporaryObject(switcherComponent, top)
            verify(s !== null)
            tryCompare(s.stack, "busy", false)
            return s
        }

        function test_fadeOnlyOnKeyChange() {
            const s = makeSwitcher()
            compare(s.fadeCount, 0)
            compare(s.stack.currentItem.placeKey, "login")

            s.placeKey = "login"          // the same key: no change, no fade
            compare(s.fadeCount, 0)
            s.locked = true; s.locked = false   // other changes: no fade
            compare(s.fadeCount, 0)

            s.placeKey = "42"             // signed in
            compare(s.fadeCount, 1)
            tryCompare(s.stack, "busy", false)
            compare(s.stack.currentItem.placeKey, "42")
            compare(s.stack.depth, 1)

            s.placeKey = "43"             // another account: a fresh place
            compare(s.fadeCount, 2)
            s.placeKey = "login"          // signed out
            compare(s.fadeCount, 3)
            tryCompare(s.stack, "busy", false)
            compare(s.stack.currentItem.placeKey, "login")
        }

        function test_crossFadeLasts200ms() {
            const s = makeSwitcher()
            compare(s.fadeDuration, 200)
            s.placeKey = "42"
            verify(s.stack.busy)          // the fade runs...
            wait(100)
            verify(s.stack.busy)
            tryCompare(s.stack, "busy", false, 1000)   // ...and ends
        }

        // Back closes the top page only: never the place, never while locked.
        function test_backClosesTopPageOnly() {
            const s = makeSwitcher()
            verify(!s.back())
            compare(s.stack.depth, 1)
            s.stack.push(page, { label: "a" }, StackView.Immediate)
            s.stack.push(page, { label: "b" }, StackView.Immediate)
            s.locked = true
            verify(!s.back())
            compare(s.stack.depth, 3)
            s.locked = false
            verify(s.back())
            tryCompare(s.stack, "busy", false)
            compare(s.stack.currentItem.label, "a")
            verify(s.back())
            tryCompare(s.stack, "busy", false)
            verify(!s.back())
            compare(s.stack.currentItem.placeKey, "login")
        }

        function test_lockedOverPushedPages() {
            const s = makeSwitcher()
            s.placeKey = "42"
            tryCompare(s.stack, "busy", false)
            s.stack.push(page, { label: "chat1" }, StackView.Immediate)
            compare(s.stack.depth, 2)

            s.locked = true
            verify(!s.stack.visible)
            const lockPage = findChild(s, "lockPage")
            verify(lockPage !== null)
            verify(lockPage.visible)

            // A page pushed while locked (a notification tap) stays beneath the lock.
            s.stack.push(page, { label: "chat2" }, StackView.Immediate)
            compare(s.stack.depth, 3)
            verify(!s.stack.visible)
            compare(s.fadeCount, 1)

            s.locked = false
            verify(s.stack.visible)
            tryVerify(function() { return findChild(s, "lockPage") === null })
            compare(s.stack.depth, 3)
            compare(s.stack.currentItem.label, "chat2")
            s.stack.pop(StackView.Immediate)
            compare(s.stack.currentItem.label, "chat1")
            compare(s.fadeCount, 1)
        }

        // Every page opened on the navigator follows the root's theme while it is open, also
        // after whatever opened it went; a theme the opener hands over never wins over the root's.
        function test_pagesFollowTheRootTheme() {
            const s = makeSwitcher()
            s.theme = { surface: "#ffffff" }
            s.chatComponent = chatPage
            const from = createTemporaryObject(opener, top)
            const pushed = s.stack.pushPage(themedPage, { label: "pushed", theme: from.theme },
                                            StackView.Immediate)
            const chat = s.stack.openChat(7)
            tryCompare(s.stack, "busy", false)
            from.destroy()
            wait(0)

            s.theme = { surface: "#17212b" }
            for (const shown of [pushed, chat]) {
                compare(shown.theme.surface, "#17212b")
                verify(Qt.colorEqual(shown.color, "#17212b"))
            }

            // In place of the top page: the same.
            const replaced = s.stack.replacePage(themedPage, { label: "replaced" })
            tryCompare(s.stack, "busy", false)
            compare(s.stack.depth, 3)
            verify(s.stack.currentItem === replaced)
            s.theme = { surface: "#fafafa" }
            for (const shown of [pushed, replaced])
                verify(Qt.colorEqual(shown.color, "#fafafa"))
        }
    }
}