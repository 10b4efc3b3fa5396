import QtQuick
import QtQuick.Controls

// The home place of a signed-in account until the home shell arrives: the account's name.
Page {
    id: page
    property var theme: ({})
    // The navigator it opens its pages on, and the program's session: set by whoever makes it.
    property StackView nav
    property QtObject session
    property string accountName
    objectName: "homePlace"
    background: Rectangle { color: page.theme.surface || "white" }
    Label {
        objectName: "homeName"
        anchors.centerIn: parent
        text: page.accountName
        textFormat: Text.PlainText
        font.pixelSize: 22
        color: page.theme.onSurface || "black"
    }
}
