import QtQuick
import Tavo

// One icon by name: a glyph of the Material Icons font (its names are ligatures: "people",
// "people_outline", "chat_bubble_outline", "broken_image"...), or, for the outlines the font
// lacks, a small drawing of our own ("phone_outline", "settings_outline"). `filled` picks the
// filled form of a name that has an outline ("people" for "people_outline").
Item {
    id: icon
    property string name
    property bool filled: false
    property real size: 24
    property color color: "black"
    implicitWidth: size
    implicitHeight: size

    readonly property string glyph: {
        if (!filled)
            return name
        if (name.endsWith("_outline"))
            return name.slice(0, -8)
        if (name.endsWith("_outlined"))
            return name.slice(0, -9)
        return name
    }
    // An outline drawn here (a stroked shape on a 24-unit square), or "" for a glyph of the font.
    readonly property string drawing: glyph.endsWith("_outline") ? IconFont.drawing(glyph) : ""

    Text {
        anchors.centerIn: parent
        visible: icon.drawing === ""
        text: icon.glyph
        textFormat: Text.PlainText
        font.family: IconFont.family
        font.pixelSize: icon.size
        color: icon.color
        renderType: Text.QtRendering
    }
    // Made only for a drawn outline: most icons are glyphs. It is drawn in the frame it first
    // shows in.
    Loader {
        anchors.fill: parent
        active: icon.drawing !== ""
        sourceComponent: IconDrawing {
            name: icon.glyph
            color: icon.color
        }
    }
}
