import QtQuick

// A filled rectangle with a radius of its own at each corner. An opaque colour (every bubble's,
// bar a translucent own-bubble colour) is drawn without clipping, as one rectangle with the
// largest radius and, at each corner with a smaller one, a square rounded by that radius laid
// over it: a row of the history costs a few plain rectangles. A translucent colour, whose
// overlaps would show, is drawn as four quarters, each a rounded rectangle of the whole size
// clipped to its corner's quarter.
Item {
    id: shape
    property color color: "white"
    property real topLeft: 16
    property real topRight: 16
    property real bottomLeft: 16
    property real bottomRight: 16

    readonly property real halfWidth: Math.ceil(width / 2)
    readonly property real halfHeight: Math.ceil(height / 2)
    readonly property bool _opaque: color.a >= 1
    // The radius of the whole, as the rectangle draws it (at most half the shorter side).
    readonly property real _outer: Math.min(Math.max(topLeft, topRight, bottomLeft, bottomRight),
                                            width / 2, height / 2)
    // A corner square reaches a little past the whole's curve, so that its own far corners fall
    // on the straight edges; never past the middle of a side.
    function _cornerSide(radius) { return Math.min(shape._outer + radius, shape.width / 2, shape.height / 2) }

    Rectangle {
        visible: shape._opaque
        anchors.fill: parent
        radius: shape._outer
        color: shape.color
    }

    // The corners whose radius is below the whole's, one bit each (top left first), and a square
    // that rounds each of them, made for those corners only (most bubbles have one). The bits
    // change only when a corner comes or goes, not with every change of the size.
    readonly property int _smaller: (topLeft < _outer ? 1 : 0) | (topRight < _outer ? 2 : 0)
                                    | (bottomLeft < _outer ? 4 : 0) | (bottomRight < _outer ? 8 : 0)
    readonly property var _squares: {
        if (!shape._opaque)
            return []
        const corners = [[topLeft, false, false], [topRight, true, false], [bottomLeft, false, true],
                         [bottomRight, true, true]]
        return corners.filter((c, i) => shape._smaller & (1 << i))
                      .map(c => ({ radius: c[0], atRight: c[1], atBottom: c[2] }))
    }
    Repeater {
        model: shape._squares
        Rectangle {
            required property var modelData
            width: shape._cornerSide(modelData.radius)
            height: width
            x: modelData.atRight ? shape.width - width : 0
            y: modelData.atBottom ? shape.height - height : 0
            radius: modelData.radius
            color: shape.color
        }
    }

    Repeater {
        model: shape._opaque ? 0 : 4
        Item {
            required property int index
            readonly property bool atRight: index % 2 === 1
            readonly property bool atBottom: index >= 2
            x: atRight ? shape.width - width : 0
            y: atBottom ? shape.height - height : 0
            width: atRight ? shape.width - shape.halfWidth : shape.halfWidth
            height: atBottom ? shape.height - shape.halfHeight : shape.halfHeight
            clip: true
            Rectangle {
                x: -parent.x
                y: -parent.y
                width: shape.width
                height: shape.height
                color: shape.color
                radius: parent.atBottom ? (parent.atRight ? shape.bottomRight : shape.bottomLeft)
                                      : (parent.atRight ? shape.topRight : shape.topLeft)
            }
        }
    }
}
