import QtQuick
import Tavo

// The reaction chips under a bubble. `reactions`: the row's reactions role.
Item {
    id: chips
    property ChatScreenController screen
    property var theme: ({})
    property var seq: 0
    property var reactions: []
    implicitHeight: 0
}
