import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// The body of a location message: a small map of the point that takes no input (a tap opens the
// viewer), the caption with "Остановить" for the own running share, the address line and the
// meta line. LocationBubbleController decides; the view only draws its `view`.
BubbleCard {
    id: loc
    objectName: "locationBubble"
    property alias session: ctl.session
    property alias chatId: ctl.chatId
    property alias seq: ctl.seq
    property alias fallbackText: ctl.fallbackText
    property alias controller: ctl
    // A tap on the map: the page shows the viewer.
    signal viewerRequested()
    view: ctl.view
    cardLimit: 320

    readonly property color _primary: theme.primary || "#3390EC"
    readonly property color _muted: theme.onSurfaceVariant || "#5F6368"
    readonly property color _error: theme.error || "#BA1A1A"

    LocationBubbleController {
        id: ctl
        onNotice: function(text) { loc.toast(text) }
    }

    Item {
        width: parent.width
        height: 170
        // Without a point the map stays grey: no tiles, no marker.
        Rectangle {
            anchors.fill: parent
            color: "#E0E0E0"
        }
        Loader {
            anchors.fill: parent
            active: !!loc.view.hasPoint
            sourceComponent: TavoMap {
                objectName: "locationBubbleMap"
                interactive: false
                latitude: loc.view.latitude
                longitude: loc.view.longitude
                initialZoom: 15
                markerColor: loc._error
                markers: [{ latitude: loc.view.latitude, longitude: loc.view.longitude }]
            }
        }
        MouseArea {
            objectName: "locationBubbleTap"
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: loc.viewerRequested()
        }
    }
    RowLayout {
        width: parent.width
        spacing: 6
        Icon {
            name: loc.view.running ? "share_location" : "location_on"
            size: 16
            color: loc.view.running ? loc._primary : loc._muted
        }
        Text {
            objectName: "locationCaption"
            Layout.fillWidth: true
            text: loc.view.caption || ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 13
            color: loc.view.running ? loc._primary : loc._muted
        }
        Button {
            objectName: "locationStop"
            visible: !!loc.view.canStop
            flat: true
            text: ctl.stopping ? "…" : "Остановить"
            font.capitalization: Font.MixedCase
            enabled: !ctl.stopping
            onClicked: ctl.stop()
        }
    }
    Text {
        objectName: "locationAddress"
        visible: text !== ""
        width: parent.width
        text: loc.view.addressLine || ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        font.pixelSize: 14
        color: loc.theme.onSurface || "black"
    }
    Text {
        objectName: "locationMeta"
        visible: text !== ""
        width: parent.width
        text: loc.view.metaLine || ""
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font.pixelSize: 12
        color: loc._muted
    }
}
