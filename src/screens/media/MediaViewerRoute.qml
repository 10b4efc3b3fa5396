import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tavo

// The picture viewer page: black, a transparent bar with a white back button, the picture in a
// canvas twice the viewport's size that pans by drag and zooms by wheel, pinch or the bar at the
// bottom ("Отдалить", "Сбросить масштаб", "Приблизить"), at a total scale of 0.5 to 8.
Page {
    id: page
    property url source
    property StackView nav
    property var theme: ({})
    readonly property alias controller: ctl
    objectName: "mediaViewer"
    background: Rectangle { color: "black" }

    header: ToolBar {
        Material.background: "transparent"
        Material.elevation: 0
        ToolButton {
            objectName: "viewerBack"
            contentItem: Icon { name: "arrow_back"; size: 24; color: "white" }
            onClicked: if (page.nav && page.nav.currentItem === page) page.nav.pop()
        }
    }

    PhotoViewerController { id: ctl }

    component BarButton: ToolButton {
        id: button
        property string glyph
        property string tip
        contentItem: Icon { name: button.glyph; size: 24; color: "white" }
        ToolTip.visible: hovered
        ToolTip.delay: 600
        ToolTip.text: tip
    }

    Item {
        id: viewport
        objectName: "viewerViewport"
        anchors.fill: parent
        clip: true
        onWidthChanged: page._layout()
        onHeightChanged: page._layout()

        Item {
            id: canvas
            objectName: "viewerCanvas"
            width: viewport.width * 2
            height: viewport.height * 2
            transform: Matrix4x4 { matrix: ctl.transform }

            RefImage {
                id: picture
                objectName: "viewerPicture"
                anchors.centerIn: parent
                // The picture at its own size, scaled down to fit the canvas.
                readonly property real fit: implicitWidth > 0 && implicitHeight > 0
                                            ? Math.min(1, canvas.width / implicitWidth, canvas.height / implicitHeight) : 0
                width: broken ? 220 : implicitWidth * fit
                height: broken ? 140 : implicitHeight * fit
                source: page.source
                theme: page.theme
            }
        }

        DragHandler {
            id: drag
            target: null
            property point last
            onActiveChanged: last = Qt.point(0, 0)
            onTranslationChanged: {
                ctl.pan(translation.x - last.x, translation.y - last.y)
                last = Qt.point(translation.x, translation.y)
            }
        }
        // Both zoom about the pointer: the point of the picture under it stays there.
        PinchHandler {
            id: pinch
            objectName: "viewerPinch"
            target: null
            property real last: 1
            onActiveChanged: last = 1
            onActiveScaleChanged: {
                ctl.zoomAt(pinch.centroid.position.x, pinch.centroid.position.y, activeScale / last)
                last = activeScale
            }
        }
        WheelHandler {
            id: wheel
            objectName: "viewerWheel"
            onWheel: function(event) {
                ctl.zoomAt(wheel.point.position.x, wheel.point.position.y, event.angleDelta.y > 0 ? 1.1 : 1 / 1.1)
            }
        }
    }

    function _layout() {
        if (ctl.centred || viewport.width <= 0)
            return
        // After the frame of the first layout.
        Qt.callLater(function() { ctl.laidOut(viewport.width, viewport.height) })
    }

    Rectangle {
        objectName: "viewerBar"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        width: bar.implicitWidth + 16
        height: 52
        radius: 24
        color: Qt.rgba(0, 0, 0, 0.54)
        Row {
            id: bar
            anchors.centerIn: parent
            BarButton {
                objectName: "zoomOut"
                glyph: "zoom_out"
                tip: "Отдалить"
                onClicked: ctl.zoom(viewport.width, viewport.height, 0.8)
            }
            BarButton {
                objectName: "resetZoom"
                glyph: "center_focus_strong"
                tip: "Сбросить масштаб"
                onClicked: ctl.centerContent(viewport.width, viewport.height)
            }
            BarButton {
                objectName: "zoomIn"
                glyph: "zoom_in"
                tip: "Приблизить"
                onClicked: ctl.zoom(viewport.width, viewport.height, 1.25)
            }
        }
    }
}
