import QtQuick
import Tavo

// The text of one message and the share of the history's selection that falls in it. A text
// without entities (most messages) is drawn by a light plain Text; only a text with entities
// gets the controller's one rich text (escaped runs, styled segments, link anchors by number) in
// a TextEdit made for it, with its custom emoji laid over their reserved places. Both lay a plain
// text out alike, so a message looks the same either way. Presses go to the bubble, which asks
// here for positions and links.
Item {
    id: root
    property BubbleController controller
    property var session: null
    property var theme: ({})
    property color color: "black"
    property font font
    // The selected part of this text (end excluded); -1 for none.
    property int selectionStart: -1
    property int selectionEnd: -1
    // The widest the text may be laid out (the bubble's room for it). The rich text's width is
    // known only once it is made and measured; until then it asks for all of this, so that it is
    // first laid out at the widest, never squeezed to what the rest of the bubble needs (Qt lays
    // a long word out over many lines in time of the square of its length: a peer's 16,384
    // letters laid out a few a line held the window for a fifth of a second).
    property real room: 0

    readonly property bool plain: !root.controller || root.controller.plain
    // The view showing the text: the plain Text, or the rich TextEdit.
    readonly property Item view: root.plain ? plainText : rich.item

    // A wrapping Text's own implicit width is its whole text on one line: the widest line is
    // measured instead.
    implicitWidth: root.plain ? (root.controller ? root.controller.plainWidth(plainText.text, plainText.font) : 0)
                              : rich.implicitWidth > 0 ? rich.implicitWidth : root.room
    implicitHeight: root.plain ? plainText.implicitHeight : rich.implicitHeight

    // The position of the text at a point of this item.
    function positionAt(x, y) {
        const view = root.view
        if (!view || y < 0)
            return 0
        if (y > view.height)
            return view.length
        return view.positionAt(x, y)
    }
    function linkAt(x, y) { return root.plain || !rich.item ? "" : rich.item.linkAt(x, y) }

    // The selection, painted under the text so that the text keeps its colours (a hidden
    // spoiler stays hidden): one rectangle per line, again after each new layout.
    readonly property var _selectionRects: {
        const view = root.view
        if (!root.controller || !view || root.selectionStart < 0 || root.selectionEnd <= root.selectionStart)
            return []
        view.width
        view.contentWidth
        view.contentHeight
        view.text
        return root.plain ? root.controller.plainSelectionRects(view, root.selectionStart, root.selectionEnd)
                          : root.controller.selectionRects(view.textDocument, root.selectionStart, root.selectionEnd)
    }
    readonly property int selectionRectCount: _selectionRects.length

    Repeater {
        model: root._selectionRects
        Rectangle {
            required property var modelData
            objectName: "selectionRect"
            x: modelData.x
            y: modelData.y
            width: modelData.width
            height: modelData.height
            color: {
                const c = Qt.lighter(root.theme.primary || "#3390EC", 1.0)
                return Qt.rgba(c.r, c.g, c.b, 0.3)
            }
        }
    }

    Text {
        id: plainText
        objectName: root.plain ? "messageText" : ""
        visible: root.plain
        width: root.width
        text: root.plain && root.controller ? root.controller.plainText : ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: root.font
        color: root.color
        // What a TextEdit answers, for the bubble and the selection.
        readonly property int length: text.length
        function positionAt(x, y) { return root.controller.plainPositionAt(plainText, x, y) }
        function positionToRectangle(position) { return root.controller.plainPositionRect(plainText, position) }
    }

    Loader {
        id: rich
        width: root.width
        active: !root.plain
        sourceComponent: TextEdit {
            id: edit
            objectName: "messageText"
            // The bubble's pointer area takes the presses (links, taps, drags).
            enabled: false
            readOnly: true
            selectByMouse: false
            activeFocusOnPress: false
            textFormat: TextEdit.RichText
            wrapMode: TextEdit.Wrap
            text: root.controller ? root.controller.html : ""
            font: root.font
            color: root.color

            property var places: []
            function placeEmoji() { edit.places = root.controller ? root.controller.places(edit.textDocument) : [] }
            onTextChanged: edit.placeEmoji()
            Component.onCompleted: edit.placeEmoji()

            Repeater {
                model: edit.places
                EmojiThumb {
                    required property var modelData
                    readonly property rect line: {
                        edit.width
                        edit.contentWidth
                        edit.contentHeight
                        edit.font
                        return modelData.position < edit.length ? edit.positionToRectangle(modelData.position)
                                                                : Qt.rect(0, 0, 0, 0)
                    }
                    objectName: "emoji"
                    x: line.x
                    y: line.y + (line.height - size) / 2
                    size: 28
                    session: root.session
                    fileId: modelData.fileId
                    theme: root.theme
                }
            }
        }
    }
}
