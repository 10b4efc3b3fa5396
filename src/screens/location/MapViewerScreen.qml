import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// The map viewer: one location message over the whole page, between zoom 13 and 17, with the
// close button, "open in maps", the zoom cluster (in, ruler, out), "Вернуться к точке" while the
// camera does not follow the point, and the info card. MapViewerController decides.
LocationPage {
    id: page
    objectName: "mapViewerScreen"
    property var seq: 0
    readonly property alias controller: ctl
    readonly property var view: ctl.view
    readonly property color _surface: theme.surface || "white"
    readonly property color _onSurface: theme.onSurface || "black"
    readonly property color _primary: theme.primary || "#3390EC"
    readonly property color _muted: theme.onSurfaceVariant || "#5F6368"
    background: Rectangle { color: "black" }

    MapViewerController {
        id: ctl
        session: page.session
        chatId: page.chatId
        seq: page.seq
        map: mapLoader.item ? mapLoader.item.controller : null
        onNotice: function(text) { page.toast(text) }
    }

    BusyIndicator {
        objectName: "mapViewerWaiting"
        anchors.centerIn: parent
        visible: page.view.state !== "map"
        running: visible
    }
    Loader {
        id: mapLoader
        anchors.fill: parent
        active: page.view.state === "map"
        sourceComponent: TavoMap {
            objectName: "mapViewerMap"
            interactive: true
            minZoom: 13
            maxZoom: 17
            latitude: page.view.latitude
            longitude: page.view.longitude
            initialZoom: 15
            markerIcon: page.view.running ? "share_location" : "location_on"
            markerSize: 44
            markerColor: page.theme.error || "#BA1A1A"
            markers: [{ latitude: page.view.latitude, longitude: page.view.longitude }]
            // The viewer moves its camera itself (following), not by a new centre.
            recentre: false
            onReadyChanged: if (ready) ctl.mapReady()
            onCameraMoved: function(byGesture) { ctl.cameraChanged(byGesture) }
        }
    }

    MapButton {
        objectName: "mapViewerClose"
        x: 8
        y: 8
        tip: "Закрыть"
        icon: "close"
        background: page._surface
        foreground: page._onSurface
        onTapped: page.close()
    }
    Column {
        visible: page.view.state === "map"
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 8
        spacing: 10
        MapButton {
            objectName: "mapViewerOpenExternal"
            anchors.right: parent.right
            tip: "Открыть в приложении карт"
            icon: "map"
            background: page._surface
            foreground: page._onSurface
            onTapped: ctl.openExternal()
        }
        // The zoom cluster.
        Rectangle {
            anchors.right: parent.right
            width: 46
            height: cluster.implicitHeight
            radius: 23
            color: page._surface
            Column {
                id: cluster
                MapButton {
                    objectName: "mapZoomIn"
                    tip: "Приблизить"
                    icon: "add"
                    shadow: false
                    background: page._surface
                    foreground: page._onSurface
                    onTapped: ctl.zoomStep(1)
                }
                Item {
                    id: ruler
                    objectName: "map-zoom-ruler"
                    width: 46
                    height: 160
                    Rectangle {
                        x: 21
                        y: 6
                        width: 4
                        height: ruler.height - 12
                        radius: 2
                        color: page._onSurface
                        opacity: 0.3
                    }
                    Repeater {
                        model: 5
                        delegate: Rectangle {
                            required property int index
                            x: 17
                            y: index * (ruler.height - 12) / 4 + 6 - height / 2
                            width: 12
                            height: 1.8
                            color: page._onSurface
                            opacity: 0.4
                        }
                    }
                    Rectangle {
                        objectName: "map-zoom-thumb"
                        x: 11
                        y: ctl.rulerThumbCentre(ctl.shownZoom, ruler.height) - height / 2
                        width: 24
                        height: 4.5
                        radius: 2.25
                        color: page._primary
                    }
                    MouseArea {
                        anchors.fill: parent
                        preventStealing: true
                        onPressed: function(mouse) { ctl.rulerAt(mouse.y, ruler.height) }
                        onPositionChanged: function(mouse) { ctl.rulerAt(mouse.y, ruler.height) }
                    }
                }
                MapButton {
                    objectName: "mapZoomOut"
                    tip: "Отдалить"
                    icon: "remove"
                    shadow: false
                    background: page._surface
                    foreground: page._onSurface
                    onTapped: ctl.zoomStep(-1)
                }
            }
        }
        MapButton {
            objectName: "mapViewerReturn"
            anchors.right: parent.right
            visible: !ctl.following
            tip: "Вернуться к точке"
            icon: "my_location"
            background: page._surface
            foreground: page._onSurface
            onTapped: ctl.returnToPoint()
        }
    }

    // The info card.
    Rectangle {
        objectName: "mapViewerCard"
        visible: page.view.state === "map"
        x: 12
        width: Math.min(420, page.width - 24)
        y: page.height - height - 12
        height: card.implicitHeight + 24
        radius: 16
        color: page._surface
        border.color: "#1F000000"
        ColumnLayout {
            id: card
            x: 12
            y: 12
            width: parent.width - 24
            spacing: 4
            RowLayout {
                Layout.fillWidth: true
                spacing: 6
                Icon {
                    name: page.view.running ? "share_location" : "location_on"
                    size: 18
                    color: page.view.running ? page._primary : page._muted
                }
                Text {
                    objectName: "mapViewerCaption"
                    Layout.fillWidth: true
                    text: page.view.caption || ""
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    color: page.view.running ? page._primary : page._muted
                }
                Button {
                    objectName: "mapViewerStop"
                    visible: !!page.view.canStop
                    flat: true
                    text: ctl.stopping ? "…" : "Остановить"
                    font.capitalization: Font.MixedCase
                    enabled: !ctl.stopping
                    onClicked: ctl.stop()
                }
            }
            Text {
                objectName: "mapViewerAddress"
                Layout.fillWidth: true
                text: page.view.addressLine || ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 14
                color: page._onSurface
            }
            Text {
                objectName: "mapViewerMeta"
                Layout.fillWidth: true
                visible: text !== ""
                text: page.view.metaLine || ""
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 12
                color: page._muted
            }
            Text {
                objectName: "mapViewerRecipients"
                Layout.fillWidth: true
                visible: text !== ""
                text: page.view.recipientsLine || ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: page._muted
            }
        }
    }
}
