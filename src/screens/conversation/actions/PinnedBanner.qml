import QtQuick
import Tavo

// The pinned-message banner under the app bar. `jumpTo(row)` asks the list to bring a row into view.
Item {
    id: banner
    property ChatScreenController screen
    property var theme: ({})
    signal jumpTo(int row)
    implicitHeight: 0
    visible: false
}
