import QtQuick
import Tavo

// The handset glyph of every call button (the accept and hang-up buttons, the pill's and the
// banner's hang-up): the glyph is drawn 15 % of its size to the left, so the handset looks
// centred in its round button; the item itself keeps its size and place.
Item {
    id: handset
    property string name: "call_end"
    property real size: 24
    property color color: "white"
    implicitWidth: size
    implicitHeight: size

    Icon {
        objectName: "handsetGlyph"
        x: -0.15 * handset.size
        name: handset.name
        size: handset.size
        color: handset.color
    }
}
