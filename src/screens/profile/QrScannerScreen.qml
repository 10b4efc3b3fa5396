import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// The QR scanner page. This build has no camera reader yet: the page shows where the code goes
// and closes with nothing when the user goes back. A result (a profile or an invite result, an
// opaque value for its opener) is handed over by `finish`, once, before the page closes.
Page {
    id: page
    property var theme: ({})
    // The navigator it was opened on; it closes through it.
    property StackView nav
    property bool _handled: false
    objectName: "qrScannerScreen"
    title: "Сканировать QR-код"
    background: Rectangle { color: "black" }

    // The code that was read; the opener decides what to do with it.
    signal scanned(var result)

    function finish(result) {
        if (page._handled)
            return
        page._handled = true
        page.scanned(result)
        if (page.nav && page.nav.currentItem === page)
            page.nav.pop()
    }

    header: ToolBar {
        Material.background: "black"
        Material.foreground: "white"
        Material.elevation: 0
        RowLayout {
            anchors.fill: parent
            spacing: 4
            ToolButton {
                objectName: "backButton"
                onClicked: page.nav.pop()
                contentItem: Icon { name: "arrow_back"; size: 24; color: "white" }
            }
            Label {
                Layout.fillWidth: true
                text: page.title
                font.pixelSize: page.theme.titleSize || 18
                font.weight: page.theme.titleWeight || 600
                color: "white"
            }
        }
    }

    // The frame the code goes in; it lets touches through.
    Rectangle {
        anchors.centerIn: parent
        width: 240
        height: 240
        radius: 16
        color: "transparent"
        border.width: 3
        border.color: "white"
    }
    Label {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 32
        width: Math.min(implicitWidth, parent.width - 32)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: "Наведите на QR-код профиля или приглашения"
        color: "white"
        font.pixelSize: 15
    }
}
