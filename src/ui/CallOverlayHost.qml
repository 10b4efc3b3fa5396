import QtQuick

// Hosts the call screens around its child page. The calls bring their full-screen page and
// pill; until then it only shows the child.
Item {
    id: host
    default property alias content: holder.data
    Item {
        id: holder
        anchors.fill: parent
    }
}
