import QtQuick
import Tavo

// A message text with its custom emoji pictures inline. Without emoji it is plain text. With
// them it is rich text made only of the escaped runs of the text and, in place of each emoji's
// placeholder, a transparent 28-pixel image aligned to the middle of the line that keeps its
// place; the emoji thumbnail is laid over that place. Runs take the view's font and colour.
Item {
    id: root
    property var session: null
    property string text
    // The message's entities, all types mixed: {type, offset, length, value} objects.
    property var entities: []
    property font font
    property color color: "black"
    property int wrapMode: Text.NoWrap
    property var theme: ({})

    readonly property bool rich: layout.rich
    // The shown emoji, in text order: {position, fileId} with the document position of each.
    property var _places: []

    implicitWidth: rich ? edit.implicitWidth : plain.implicitWidth
    implicitHeight: rich ? edit.implicitHeight : plain.implicitHeight

    CustomEmojiLayout {
        id: layout
        text: root.text
        entities: root.entities || []
        side: 28
    }

    function _placeEmoji() {
        root._places = layout.rich ? layout.places(edit.textDocument) : []
    }
    Component.onCompleted: _placeEmoji()

    Text {
        id: plain
        objectName: "plainText"
        width: root.width
        visible: !root.rich
        text: root.rich ? "" : root.text
        textFormat: Text.PlainText
        font: root.font
        color: root.color
        wrapMode: root.wrapMode
    }

    TextEdit {
        id: edit
        objectName: "richText"
        width: root.width
        visible: root.rich
        readOnly: true
        selectByMouse: false
        activeFocusOnPress: false
        textFormat: TextEdit.RichText
        text: layout.html
        font: root.font
        color: root.color
        wrapMode: root.wrapMode
        onTextChanged: root._placeEmoji()
    }

    Repeater {
        model: root._places
        EmojiThumb {
            required property var modelData
            // The reserved place's line: its left edge and the line's extent, again at each
            // change of the layout (until the places are found again, the document may
            // already be another one).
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
