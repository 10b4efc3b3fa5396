import QtQuick
import QtQuick.Controls.Material
import QtQuick.Shapes
import Tavo

// One custom emoji picture, `size` square: a thin spinner while its file is on its way, then the
// picture (decoded at twice its side); a broken-picture sign when the file could not be had, and
// the media placeholder when it does not decode (its cache file is then dropped, so that a later
// thumbnail downloads it again).
Item {
    id: thumb
    property var session: null
    property string fileId
    property real size: 28
    property var theme: ({})

    implicitWidth: size
    implicitHeight: size
    width: implicitWidth
    height: implicitHeight

    readonly property int status: file.status
    readonly property bool broken: picture.broken

    EmojiThumbFile {
        id: file
        session: thumb.session
        fileId: thumb.fileId
    }

    // Pending: a circular indicator with a stroke of 1.5, at most 36 across.
    Item {
        id: spinner
        objectName: "pending"
        readonly property real diameter: Math.min(thumb.size, 36)
        anchors.centerIn: parent
        width: diameter
        height: diameter
        visible: file.status === EmojiThumbFile.Pending
        readonly property real strokeWidth: 1.5

        Shape {
            anchors.fill: parent
            ShapePath {
                strokeWidth: spinner.strokeWidth
                strokeColor: thumb.theme.primary || thumb.Material.accent
                fillColor: "transparent"
                capStyle: ShapePath.RoundCap
                PathAngleArc {
                    centerX: spinner.diameter / 2
                    centerY: spinner.diameter / 2
                    radiusX: (spinner.diameter - spinner.strokeWidth) / 2
                    radiusY: (spinner.diameter - spinner.strokeWidth) / 2
                    startAngle: -90
                    sweepAngle: 270
                }
            }
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 1200
            loops: Animation.Infinite
            running: spinner.visible
        }
    }

    RefImage {
        id: picture
        anchors.fill: parent
        visible: file.status === EmojiThumbFile.Ready
        source: file.source
        cacheWidth: Math.round(thumb.size * 2)
        theme: thumb.theme
        iconSize: Math.min(24, thumb.size * 0.7)
    }

    // The file could not be had.
    Item {
        objectName: "failed"
        anchors.fill: parent
        visible: file.status === EmojiThumbFile.Failed
        Icon {
            objectName: "failedIcon"
            anchors.centerIn: parent
            name: "broken_image"
            size: thumb.size * 0.7
            color: thumb.theme.onSurfaceVariant || thumb.Material.hintTextColor
        }
    }
}
