import QtQuick
import Tavo

// Our own slippy map: grey ground, one asynchronous Image per tile (fading in over 100 ms), the
// markers, the attribution. TavoMapController holds the camera and decides which tiles are in
// view; this view only places them and turns gestures into camera moves: drag with fling, wheel,
// double-click (zoom in at the point), double-click and drag (zoom by the vertical motion), pinch.
// A map that is not interactive takes no input at all.
Item {
    id: map
    objectName: "tavoMap"
    property real latitude: 0
    property real longitude: 0
    property real initialZoom: 15
    // [{latitude, longitude}]
    property var markers: []
    property bool interactive: false
    property alias minZoom: ctl.minZoom
    property alias maxZoom: ctl.maxZoom
    property alias controller: ctl
    property color markerColor: "#BA1A1A"
    property string markerIcon: "location_on"
    property real markerSize: 40
    // A new centre from outside moves the camera there (at the first zoom); a page that moves the
    // camera itself turns this off.
    property bool recentre: true
    readonly property bool ready: ctl.ready
    // A camera change: from a gesture of the user, or a programmatic move.
    signal cameraMoved(bool byGesture)
    clip: true

    TavoMapController {
        id: ctl
        viewWidth: map.width
        viewHeight: map.height
        markers: map.markers
        onCameraChanged: function(byGesture) { map.cameraMoved(byGesture) }
    }
    Component.onCompleted: ctl.setCamera(map.latitude, map.longitude, map.initialZoom)
    // A failed move (before the map is ready) is ignored.
    onLatitudeChanged: if (recentre) ctl.moveTo(map.latitude, map.longitude, map.initialZoom)
    onLongitudeChanged: if (recentre) ctl.moveTo(map.latitude, map.longitude, map.initialZoom)

    Rectangle {
        anchors.fill: parent
        color: "#E0E0E0"
    }
    Item {
        id: layer
        x: ctl.layerX
        y: ctl.layerY
        Repeater {
            model: ctl.tiles
            delegate: Image {
                required property int column
                required property int row
                required property string tileUrl
                x: column * ctl.tileSize
                y: row * ctl.tileSize
                width: ctl.tileSize
                height: ctl.tileSize
                asynchronous: true
                smooth: true
                source: tileUrl
                opacity: status === Image.Ready ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: 100 } }
            }
        }
    }
    Repeater {
        model: ctl.markerPoints
        delegate: Item {
            required property var modelData
            objectName: "mapMarker"
            x: modelData.x - width / 2
            y: modelData.y - height / 2
            width: map.markerSize
            height: map.markerSize
            // The soft shadow under the pin.
            Icon {
                x: 1
                y: 2
                name: map.markerIcon
                filled: true
                size: map.markerSize
                color: "#40000000"
            }
            Icon {
                name: map.markerIcon
                filled: true
                size: map.markerSize
                color: map.markerColor
            }
        }
    }
    OsmAttribution {}

    // ---- Gestures ----
    MouseArea {
        id: mouse
        anchors.fill: parent
        enabled: map.interactive
        visible: map.interactive
        acceptedButtons: Qt.LeftButton
        property point last
        property bool zoomDrag: false
        property real zoomDragStartY: 0
        property real zoomDragStartZoom: 0
        property point zoomDragAt
        property real lastTime: 0
        property real vx: 0
        property real vy: 0
        onPressed: function(mouse) {
            fling.stop()
            last = Qt.point(mouse.x, mouse.y)
            lastTime = Date.now()
            vx = 0
            vy = 0
        }
        onDoubleClicked: function(mouse) {
            // A second press that then moves zooms by the drag; one that does not zooms in.
            zoomDrag = true
            zoomDragStartY = mouse.y
            zoomDragStartZoom = ctl.zoom
            zoomDragAt = Qt.point(mouse.x, mouse.y)
        }
        onPositionChanged: function(mouse) {
            if (zoomDrag) {
                ctl.zoomAround(zoomDragStartZoom + (mouse.y - zoomDragStartY) / 100, zoomDragAt.x, zoomDragAt.y)
                return
            }
            const now = Date.now()
            const dt = Math.max(1, now - lastTime)
            const dx = mouse.x - last.x
            const dy = mouse.y - last.y
            vx = 0.6 * vx + 0.4 * dx / dt
            vy = 0.6 * vy + 0.4 * dy / dt
            lastTime = now
            last = Qt.point(mouse.x, mouse.y)
            ctl.panBy(dx, dy)
        }
        onReleased: function(mouse) {
            if (zoomDrag) {
                zoomDrag = false
                if (Math.abs(mouse.y - zoomDragStartY) < 4)
                    ctl.zoomAround(Math.floor(zoomDragStartZoom + 1), mouse.x, mouse.y)
                return
            }
            if (Date.now() - lastTime < 80 && Math.hypot(vx, vy) > 0.3)
                fling.start()
        }
        onWheel: function(wheel) {
            ctl.zoomAround(ctl.zoom + wheel.angleDelta.y / 120 * 0.5, wheel.x, wheel.y)
        }
    }
    // A fling slows down over about half a second.
    Timer {
        id: fling
        interval: 16
        repeat: true
        onTriggered: {
            mouse.vx *= 0.9
            mouse.vy *= 0.9
            if (Math.hypot(mouse.vx, mouse.vy) < 0.05) {
                stop()
                return
            }
            ctl.panBy(mouse.vx * interval, mouse.vy * interval)
        }
    }
    PinchHandler {
        enabled: map.interactive
        target: null
        property real startZoom: 0
        property vector2d lastTranslation
        onActiveChanged: if (active) { startZoom = ctl.zoom; lastTranslation = Qt.vector2d(0, 0) }
        onActiveScaleChanged: ctl.zoomAround(startZoom + Math.log2(activeScale), centroid.position.x, centroid.position.y)
        // The translation counts from the start of the pinch: move by what is new of it.
        onTranslationChanged: {
            ctl.panBy(translation.x - lastTranslation.x, translation.y - lastTranslation.y)
            lastTranslation = translation
        }
    }
}
