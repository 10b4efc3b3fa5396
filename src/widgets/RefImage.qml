import QtQuick
import QtQuick.Controls.Material
import Tavo

// One picture of a local media file (`source`, a file URL), decoded off the UI thread at
// `cacheWidth` pixels wide when given. A file that does not decode leaves the media cache (when
// it is a cache file, so that the next display downloads it again) and shows `errorItem`, else
// the broken-media box: the highest surface colour with a broken-picture sign in its middle.
Item {
    id: view
    property url source
    property int cacheWidth: 0
    property int fillMode: Image.PreserveAspectFit
    property Component errorItem: null
    property var theme: ({})
    property real iconSize: 24

    readonly property int status: picture.status
    readonly property bool broken: picture.status === Image.Error
    readonly property alias paintedWidth: picture.paintedWidth
    readonly property alias paintedHeight: picture.paintedHeight
    // The file did not decode (its cache file is gone by now).
    signal decodeFailed()

    // The decoded picture's own size (at `cacheWidth` when given).
    implicitWidth: picture.implicitWidth
    implicitHeight: picture.implicitHeight

    RefImageFile { id: file }

    Image {
        id: picture
        objectName: "picture"
        anchors.fill: parent
        visible: status === Image.Ready
        source: view.source
        // 0 decodes the file at its own size.
        sourceSize.width: Math.max(0, view.cacheWidth)
        fillMode: view.fillMode
        asynchronous: true
        clip: view.fillMode === Image.PreserveAspectCrop
        onStatusChanged: {
            if (status !== Image.Error)
                return
            file.discardCorrupt(view.source)
            view.decodeFailed()
        }
    }

    Loader {
        anchors.fill: parent
        active: view.broken && view.errorItem !== null
        sourceComponent: view.errorItem
    }

    // The picture did not decode: the media placeholder.
    Rectangle {
        objectName: "brokenMedia"
        anchors.fill: parent
        visible: view.broken && view.errorItem === null
        color: view.theme.surfaceContainerHighest || view.theme.surface || view.Material.background
        // Its sign is made only when it shows: most pictures decode.
        Loader {
            anchors.centerIn: parent
            active: parent.visible
            sourceComponent: Icon {
                name: "broken_image"
                size: view.iconSize
                color: view.theme.onSurfaceVariant || view.Material.hintTextColor
            }
        }
    }
}
