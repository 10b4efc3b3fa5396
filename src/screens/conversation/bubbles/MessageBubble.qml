import QtQuick
import Tavo

// One entry of the history. `entry` is the list model's row (its roles as properties).
Item {
    id: bubble
    property ChatScreenController screen
    property var theme: ({})
    property var entry
    property int row: -1
    // The selection across bubbles (set by the list).
    property var selection
    // A long press or right click: the post menu for this row.
    signal menuRequested(int row)
    width: ListView.view ? ListView.view.width : 0
    implicitHeight: label.implicitHeight + 8
    Text {
        id: label
        text: bubble.entry ? bubble.entry.text : ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        width: parent.width
        color: bubble.theme.onSurface || "black"
    }
}
