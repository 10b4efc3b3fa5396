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
    // Made only for a drawn outline: most icons are glyphs.
    Loader {
        anchors.fill: parent
        active: icon.drawing !== ""
        sourceComponent: Image {
            // The colour as SVG takes it: rgb() and a separate opacity (no #aarrggbb there).
            readonly property string stroke: 'stroke="rgb(' + Math.round(icon.color.r * 255) + ','
                                             + Math.round(icon.color.g * 255) + ',' + Math.round(icon.color.b * 255)
                                             + ')" stroke-opacity="' + icon.color.a + '"'
            sourceSize.width: Math.ceil(icon.size)
            sourceSize.height: Math.ceil(icon.size)
            source: "data:image/svg+xml;utf8," + encodeURIComponent(
                        '<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">'
                        + '<path d="' + icon.drawing + '" fill="none" ' + stroke
                        + ' stroke-width="1.7" stroke-linejoin="round"/>'
                        + (icon.glyph === "settings_outline"
                           ? '<circle cx="12" cy="12" r="3.2" fill="none" ' + stroke + ' stroke-width="1.7"/>' : '')
                        + '</svg>')
        }
    }
}
