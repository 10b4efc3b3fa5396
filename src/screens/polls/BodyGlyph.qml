import QtQuick
import Tavo

// One glyph of the icon font as the poll and task-list bodies draw it: the glyph centred in a
// square of its size, as Icon draws it, without Icon's loader for the drawn outlines these
// bodies never show. A body draws many of them (a mark on every row).
Item {
    property string name
    property real size: 24
    property color color: "black"
    width: size
    height: size
    Text {
        anchors.centerIn: parent
        text: parent.name
        textFormat: Text.PlainText
        font.family: IconFont.family
        font.pixelSize: parent.size
        color: parent.color
        renderType: Text.QtRendering
    }
}
