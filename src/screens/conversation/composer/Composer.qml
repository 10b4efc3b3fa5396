import QtQuick
import Tavo

// The composer area at the bottom of a conversation.
Item {
    id: composer
    property ChatScreenController screen
    property var theme: ({})
    implicitHeight: 56
}
