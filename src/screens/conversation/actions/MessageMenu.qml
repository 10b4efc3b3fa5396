import QtQuick
import Tavo

// The message and post menus of the conversation, in the shared bottom sheet.
Item {
    id: menu
    property ChatScreenController screen
    property var theme: ({})
    property StackView nav
    // Opens the menu for the entry at `row` of the screen's history.
    function openFor(row) {}
}
