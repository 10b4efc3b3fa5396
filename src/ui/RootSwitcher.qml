import QtQuick
import QtQuick.Controls

// The root page: the lock page over everything while locked, else the place for `placeKey`.
// A new place cross-fades in over 200 ms, only when the key changes. Its stack is the root
// navigator: the place at the bottom, the pages opened from it above; back closes the top page
// (the pages' back buttons, Escape, Alt+Left, the Back key and the mouse's back button).
Item {
    id: root
    property string placeKey
    property bool locked: false
    property Component placeComponent
    property Component lockComponent
    // The conversation page that openChat pushes (given theme, nav, session and chatId): a
    // Component, or the URL of its file, loaded when the first chat opens.
    property var chatComponent
    // Given to every page opened on the navigator, which follows it.
    property var theme: ({})
    property QtObject session
    property alias stack: stack
    // Counts the cross-fades, for tests.
    property int fadeCount: 0
    readonly property int fadeDuration: 200

    StackView {
        id: stack
        anchors.fill: parent
        visible: !root.locked
        replaceEnter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: root.fadeDuration } }
        replaceExit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: root.fadeDuration } }
        Component.onCompleted: stack.push(root.placeComponent, { placeKey: root.placeKey }, StackView.Immediate)

        // Every page opened above the place comes here (a conversation through openChat): the
        // page is given the root's theme and follows it (light, dark, accent) while it is open.
        // The page's theme is bound to the root itself, never to whoever opened it: a row of a
        // list (a message bubble) can go while its page stays. `properties` need not hold the
        // theme; `operation` is one of StackView's, the usual transition when left out.
        function pushPage(target, properties, operation) {
            const given = Object.assign({}, properties || {}, { theme: root.theme })
            if (operation === undefined)
                return root._followTheme(stack.push(target, given))
            return root._followTheme(stack.push(target, given, operation))
        }
        // The same, in place of the top page.
        function replacePage(target, properties, operation) {
            const given = Object.assign({}, properties || {}, { theme: root.theme })
            if (operation === undefined)
                return root._followTheme(stack.replace(target, given))
            return root._followTheme(stack.replace(target, given, operation))
        }

        // Every way into a conversation (a chat row, a search hit, a profile, a notification)
        // comes here: the conversation is pushed as a full page over whatever is shown.
        function openChat(chatId) {
            if (!root.chatComponent || root.locked)
                return null
            return pushPage(root.chatComponent, { nav: stack, session: root.session, chatId: chatId })
        }

        // A page that has done its work (a creation wizard) gives its place to the conversation
        // it made: the top page is replaced, so back leads to where the page was opened from.
        function replaceWithChat(chatId) {
            if (!root.chatComponent || root.locked)
                return null
            return replacePage(root.chatComponent, { nav: stack, session: root.session, chatId: chatId })
        }
    }

    // The page, made to follow the root's theme; none when none was made.
    function _followTheme(page) {
        if (page)
            page.theme = Qt.binding(function() { return root.theme })
        return page
    }

    // Closes the top page; the place itself never closes. False when there was nothing to close.
    // The page is asked first: one with steps of its own (a wizard) goes a step back instead and
    // keeps itself by answering true from its `handleBack()`.
    function back() {
        if (root.locked || stack.depth < 2 || stack.busy)
            return false
        const top = stack.currentItem
        if (top && typeof top.handleBack === "function" && top.handleBack())
            return true
        stack.pop()
        return true
    }

    Shortcut {
        sequences: ["Escape", "Alt+Left", "Back"]
        enabled: !root.locked && stack.depth > 1
        onActivated: root.back()
    }
    // Above the pages, it takes only the mouse's back button: the pages themselves take every
    // button press, and other buttons and the wheel go past this area to them. With no page to
    // close, the press goes on to the place (whose own back may do something there).
    MouseArea {
        anchors.fill: parent
        z: 5
        acceptedButtons: Qt.BackButton
        onPressed: function(mouse) { mouse.accepted = root.locked || stack.depth > 1 }
        onClicked: root.back()
    }

    onPlaceKeyChanged: {
        if (stack.depth === 0)
            return
        fadeCount += 1
        // Pages pushed above the old place go with it.
        stack.replace(null, root.placeComponent, { placeKey: root.placeKey })
    }

    // The lock page: above every page, with the keyboard while it is shown.
    Loader {
        anchors.fill: parent
        active: root.locked
        sourceComponent: root.lockComponent
        z: 10
        focus: root.locked
        onLoaded: item.forceActiveFocus()
    }
}
