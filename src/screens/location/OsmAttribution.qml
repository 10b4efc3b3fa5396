import QtQuick

// The map's attribution in its bottom-right corner: near-black type on a translucent white box.
Rectangle {
    objectName: "osmAttribution"
    anchors.right: parent ? parent.right : undefined
    anchors.bottom: parent ? parent.bottom : undefined
    width: label.implicitWidth + 8
    height: label.implicitHeight + 2
    color: "#B3FFFFFF"
    Text {
        id: label
        anchors.centerIn: parent
        text: "© OpenStreetMap"
        textFormat: Text.PlainText
        font.pointSize: 10
        color: "#DE000000"
    }
}
