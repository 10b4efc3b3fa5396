import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Window
import Tavo

// The frame of a poll or task-list body: a rounded box with a spinner while the first fetch
// runs, the message's own text when there is nothing to show, else the card's content, at most
// 420 wide (`cardLimit`) on the left. `toast` puts a text in the shell's snack bar.
Item {
    id: card
    property var theme: ({})
    // The controller's view.
    property var view: ({})
    // The room the bubble has; the card takes at most 420 of it.
    property real maxWidth: 420
    property real cardLimit: 420
    readonly property real cardWidth: Math.min(cardLimit, maxWidth)
    default property alias content: body.data
    readonly property string state_: view.state || "fallback"
    readonly property color boxColor: theme.surfaceContainerHighest || theme.fieldFill || "#EEF0F2"
    implicitWidth: state_ === "card" ? cardWidth
                 : state_ === "loading" ? 52 : fallback.implicitWidth
    implicitHeight: state_ === "card" ? body.implicitHeight + 24
                  : state_ === "loading" ? 44 : fallback.implicitHeight

    function toast(text) {
        const w = card.Window.window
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

    Rectangle {
        visible: card.state_ !== "fallback"
        width: card.implicitWidth
        height: card.implicitHeight
        radius: 14
        color: card.boxColor
        // The spinner exists only while the first fetch runs.
        Loader {
            anchors.centerIn: parent
            active: card.state_ === "loading"
            sourceComponent: BusyIndicator {
                objectName: "bubbleCardLoading"
                running: true
                width: 20
                height: 20
                padding: 0
            }
        }
    }
    Text {
        id: fallback
        objectName: "bubbleCardFallback"
        visible: card.state_ === "fallback"
        width: Math.min(implicitWidth, card.maxWidth)
        text: card.view.fallbackText || ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 15
        color: card.theme.onSurface || "black"
    }
    Column {
        id: body
        visible: card.state_ === "card"
        x: 12
        y: 12
        width: card.cardWidth - 24
        spacing: 6
    }
}
