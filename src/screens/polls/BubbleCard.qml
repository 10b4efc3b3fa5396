import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Window
import Tavo

// The frame of a poll or task-list body: a rounded box with a spinner while the first fetch
// runs, the message's own text when there is nothing to show, else the card's content, at most
// 420 wide (`cardLimit`) on the left. The box, and the boxes its rows ask for, are drawn by
// BodyBoxes: their insides before the content, their antialiased rims after it. `toast` puts a
// text in the shell's snack bar.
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

    // The rounded box and the boxes the content's rows ask for (a row's `boxes`, in its own
    // coordinates), drawn in two parts: their insides under the content, their rims after it.
    readonly property var _boxes: {
        if (state_ === "fallback")
            return []
        const all = [{ x: 0, y: 0, width: implicitWidth, height: implicitHeight, radius: 14, color: boxColor }]
        if (state_ !== "card")
            return all
        const rows = body.children
        for (let i = 0; i < rows.length; ++i) {
            const row = rows[i]
            if (!row.visible || !row.boxes)
                continue
            for (let j = 0; j < row.boxes.length; ++j) {
                const b = row.boxes[j]
                all.push({ x: body.x + row.x + b.x, y: body.y + row.y + b.y, width: b.width, height: b.height,
                           radius: b.radius, color: b.color, borderColor: b.borderColor,
                           borderWidth: b.borderWidth })
            }
        }
        return all
    }
    BodyBoxes {
        objectName: "bubbleCardBoxes"
        part: BodyBoxes.Fill
        boxes: card._boxes
    }
    // The spinner exists only while the first fetch runs.
    Loader {
        x: Math.round((card.implicitWidth - 20) / 2)
        y: Math.round((card.implicitHeight - 20) / 2)
        active: card.state_ === "loading"
        sourceComponent: BusyIndicator {
            objectName: "bubbleCardLoading"
            running: true
            width: 20
            height: 20
            padding: 0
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
    BodyBoxes {
        part: BodyBoxes.Edges
        boxes: card._boxes
    }
}
