import QtQuick

// Rounds the corners of the picture it fills, drawn over it in the colour of what lies around
// the picture (a bubble's, a card's): a ring whose inner edge is the picture's outline rounded by
// `radius`, reaching `ring` pixels out onto the surrounding colour. One plain rectangle, no layer
// and no clipping, so a list of pictures stays as cheap as without it. Needs an opaque colour
// around the picture; a translucent one would show on the picture's corners.
Rectangle {
    id: corners
    property real ring: 3
    property real cornerRadius: 8
    anchors.margins: -ring
    color: "transparent"
    radius: cornerRadius + ring
    border.width: ring
    antialiasing: true
}
