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
    // Outlines drawn here: stroked shapes on a 24-unit square.
    readonly property var drawings: ({
        "phone_outline": "M6.6 10.8c1.45 2.83 3.77 5.14 6.6 6.6l2.2-2.2c.27-.27.67-.36 1.02-.24 1.12.37 2.33.57 3.58.57.55 0 1 .45 1 1V20c0 .55-.45 1-1 1C10.6 21 3 13.4 3 4c0-.55.45-1 1-1h3.5c.55 0 1 .45 1 1 0 1.25.2 2.45.57 3.57.11.35.03.74-.25 1.02z",
        "settings_outline": "M19.9 10.6 L22.1 10.9 L22.1 13.1 L19.9 13.4 L19.4 15.1 L18.5 16.6 L20.0 18.4 L18.4 20.0 L16.6 18.5 L15.1 19.4 L13.4 19.9 L13.1 22.1 L10.9 22.1 L10.6 19.9 L8.9 19.4 L7.4 18.5 L5.6 20.0 L4.0 18.4 L5.5 16.6 L4.6 15.1 L4.1 13.4 L1.9 13.1 L1.9 10.9 L4.1 10.6 L4.6 8.9 L5.5 7.4 L4.0 5.6 L5.6 4.0 L7.4 5.5 L8.9 4.6 L10.6 4.1 L10.9 1.9 L13.1 1.9 L13.4 4.1 L15.1 4.6 L16.6 5.5 L18.4 4.0 L20.0 5.6 L18.5 7.4 L19.4 8.9 Z"
    })
    readonly property string drawing: drawings[glyph] || ""
    // The colour as SVG takes it: rgb() and a separate opacity (no #aarrggbb there).
    readonly property string _stroke: 'stroke="rgb(' + Math.round(color.r * 255) + ',' + Math.round(color.g * 255) + ','
                                      + Math.round(color.b * 255) + ')" stroke-opacity="' + color.a + '"'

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
    Image {
        anchors.fill: parent
        visible: icon.drawing !== ""
        sourceSize.width: Math.ceil(icon.size)
        sourceSize.height: Math.ceil(icon.size)
        source: icon.drawing === "" ? ""
              : "data:image/svg+xml;utf8," + encodeURIComponent(
                    '<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">'
                    + '<path d="' + icon.drawing + '" fill="none" ' + icon._stroke
                    + ' stroke-width="1.7" stroke-linejoin="round"/>'
                    + (icon.glyph === "settings_outline"
                       ? '<circle cx="12" cy="12" r="3.2" fill="none" ' + icon._stroke + ' stroke-width="1.7"/>' : '')
                    + '</svg>')
    }
}
