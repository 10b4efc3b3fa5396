import QtQuick
import QtQuick.Controls
import Tavo

// The chat menu in the conversation's app bar.
Item {
    id: chatMenu
    property ChatScreenController screen
    property var theme: ({})
    property StackView nav
    implicitWidth: 40
    implicitHeight: 40
}
