import QtQuick
import Tavo

// The text of one message: the controller's one rich text (escaped runs, styled segments, link
// anchors by number), its custom emoji laid over their reserved places, and the share of the
// history's selection that falls in it. Presses go to the bubble, which asks here for positions
// and links.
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

    implicitWidth: edit.implicitWidth
    implicitHeight: edit.implicitHeight

    property var _places: []
    function _placeEmoji() {
        root._places = root.controller ? root.controller.places(edit.textDocument) : []
    }

    // The position of the text at a point of this item.
    function positionAt(x, y) {
        if (y < 0)
            return 0
        if (y > edit.height)
            return edit.length
        return edit.positionAt(x, y)
    }
    function linkAt(x, y) { return edit.linkAt(x, y) }

    // The selection, painted under the text so that the text keeps its colours (a hidden
    // spoiler stays hidden): one rectangle per line, again after each new layout.
    readonly property var _selectionRects: {
        edit.width
        edit.contentWidth
        edit.contentHeight
        root.controller ? root.controller.html : ""
        return root.controller && root.selectionStart >= 0 && root.selectionEnd > root.selectionStart
            ? root.controller.selectionRects(edit.textDocument, root.selectionStart, root.selectionEnd) : []
    }
    readonly property int selectionRectCount: _selectionRects.length

    Repeater {
        model: root._selectionRects
        Rectangle {
            required property var modelData
            objectName: "selectionRect"
            x: edit.x + modelData.x
            y: edit.y + modelData.y
            width: modelData.width
            height: modelData.height
            color: {
                const c = Qt.lighter(root.theme.primary || "#3390EC", 1.0)
                return Qt.rgba(c.r, c.g, c.b, 0.3)
            }
        }
    }

    TextEdit {
        id: edit
        objectName: "messageText"
        width: root.width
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
        onTextChanged: root._placeEmoji()
        Component.onCompleted: root._placeEmoji()
    }

    Repeater {
        model: root._places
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
            x: edit.x + line.x
            y: edit.y + line.y + (line.height - size) / 2
            size: 28
            session: root.session
            fileId: modelData.fileId
            theme: root.theme
        }
    }
}
