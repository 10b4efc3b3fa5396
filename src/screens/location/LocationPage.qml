import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Tavo

// What the send page and the map viewer share: the page's inputs and `toast`, which puts a text in
// the shell's snack bar for 4 s.
Page {
    id: page
    property var theme: ({})
    property StackView nav
    property QtObject session
    property var chatId: 0

    function toast(text) {
        const w = page.Window.window
        const root = w ? w.contentItem : null
        if (!root)
            return
        const kids = root.children
        for (let i = 0; i < kids.length; ++i) {
            if (kids[i].objectName === "snackBar" && typeof kids[i].show === "function") {
                kids[i].show(text, 4000)
                return
            }
        }
    }

    function close() {
        if (page.nav && page.nav.currentItem === page)
            page.nav.pop()
    }
}
