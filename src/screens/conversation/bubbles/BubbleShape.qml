import QtQuick

// A filled rectangle with a radius of its own at each corner: four quarters, each a rounded
// rectangle of the whole size clipped to its corner's quarter.
Item {
    id: shape
    property color color: "white"
    property real topLeft: 16
    property real topRight: 16
    property real bottomLeft: 16
    property real bottomRight: 16

    readonly property real halfWidth: Math.ceil(width / 2)
    readonly property real halfHeight: Math.ceil(height / 2)

    Repeater {
        model: 4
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
