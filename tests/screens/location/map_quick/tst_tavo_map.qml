import QtQuick
import QtTest
import Tavo

Item {
    id: root
    width: 400
    height: 420

    TavoMap {
        id: map
        width: 400
        height: 300
        interactive: true
        minZoom: 13
        maxZoom: 17
        latitude: 55.75583
        longitude: 37.6173
        initialZoom: 15
        markers: [{ latitude: 55.75583, longitude: 37.6173 }]
    }
    TavoMap {
        id: still
        width: 200
        height: 100
        y: 310
        interactive: false
        latitude: 10
        longitude: 20
        initialZoom: 15
    }
    SignalSpy { id: moved; target: map; signalName: "cameraMoved" }
    Component {
        id: hostileMap
        TavoMap {
            width: 200
            height: 100
            y: 310
            interactive: false
        }
    }

    TestCase {
        name: "TavoMap"
        when: windowShown

        function init() {
            map.controller.setCamera(55.75583, 37.6173, 15)
            moved.clear()
        }

        function test_tilesAndMarker() {
            tryVerify(function() { return map.ready })
            // Some tile images arrive from the server.
            tryVerify(function() {
                const kids = map.children
                for (let i = 0; i < kids.length; ++i) {
                    const layer = kids[i]
                    for (let j = 0; j < layer.children.length; ++j) {
                        const tile = layer.children[j]
                        if (tile.status === Image.Ready && tile.opacity === 1)
                            return true
                    }
                }
                return false
            }, 5000)
            // The marker stands on the centre.
            const at = map.controller.markerPoints[0]
            fuzzyCompare(at.x, 200, 0.001)
            fuzzyCompare(at.y, 150, 0.001)
        }

        function test_drag() {
            const lon = map.controller.longitude
            mousePress(map, 200, 150)
            for (let i = 1; i <= 10; ++i)
                mouseMove(map, 200 - 10 * i, 150, 10)
            mouseRelease(map, 100, 150)
            // Dragged left by 100 px: the camera went east.
            verify(map.controller.longitude > lon)
            verify(moved.count > 0)
            compare(moved.signalArguments[0][0], true)
            // A quick release flings on; it runs out within a second.
            wait(1000)
        }

        function test_wheelAndLimits() {
            mouseWheel(map, 200, 150, 0, 120)
            compare(map.controller.zoom, 15.5)
            for (let i = 0; i < 10; ++i)
                mouseWheel(map, 200, 150, 0, 120)
            compare(map.controller.zoom, 17)
            for (let i = 0; i < 20; ++i)
                mouseWheel(map, 200, 150, 0, -120)
            compare(map.controller.zoom, 13)
        }

        function test_doubleClickZoomsIn() {
            mouseDoubleClickSequence(map, 200, 150)
            compare(map.controller.zoom, 16)
        }

        // Numbers that are no point or zoom: the map comes up on the world with a bounded grid of
        // tiles and no marker, and never hangs.
        function test_hostileNumbers_data() {
            return [
                { tag: "latitude NaN", latitude: NaN, longitude: 37.6, zoom: 15 },
                { tag: "longitude Infinity", latitude: 55.7, longitude: Infinity, zoom: 15 },
                { tag: "latitude -Infinity", latitude: -Infinity, longitude: 0, zoom: 15 },
                { tag: "out of range", latitude: 1e308, longitude: -1e308, zoom: 15 },
                { tag: "zoom NaN", latitude: 55.7, longitude: 37.6, zoom: NaN },
                { tag: "zoom 1e308", latitude: 55.7, longitude: 37.6, zoom: 1e308 },
                { tag: "zoom -Infinity", latitude: 55.7, longitude: 37.6, zoom: -Infinity },
            ]
        }
        function test_hostileNumbers(data) {
            const made = createTemporaryObject(hostileMap, root, {
                latitude: data.latitude, longitude: data.longitude, initialZoom: data.zoom,
                markers: [{ latitude: data.latitude, longitude: data.longitude }]
            })
            verify(made)
            tryVerify(function() { return made.ready })
            const c = made.controller
            verify(isFinite(c.latitude) && isFinite(c.longitude) && isFinite(c.zoom))
            verify(c.zoom >= c.minZoom && c.zoom <= c.maxZoom)
            // A 200 x 100 view shows a few tiles at most.
            verify(c.tiles.rowCount() > 0 && c.tiles.rowCount() <= 6, c.tiles.rowCount())
            const onGlobe = isFinite(data.latitude) && isFinite(data.longitude)
                && Math.abs(data.latitude) <= 90 && Math.abs(data.longitude) <= 180
            compare(c.markerPoints.length, onGlobe ? 1 : 0)
            // A new centre that is no point moves nothing off the world either.
            made.latitude = NaN
            verify(isFinite(c.latitude) && isFinite(c.zoom))
        }

        function test_stillMapTakesNoInput() {
            tryVerify(function() { return still.ready })
            const lon = still.controller.longitude
            mouseDrag(still, 100, 50, -60, 0)
            mouseWheel(still, 100, 50, 0, 120)
            compare(still.controller.longitude, lon)
            compare(still.controller.zoom, 15)
        }
    }
}
