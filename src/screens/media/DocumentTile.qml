import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tavo

// The body of a document message, 220 wide: a picture preview for image files, the file's icon,
// name (two lines at most) and size, and an error line. A tap opens the file with the desktop's
// application (after a question for files that can run code); a tap on the preview opens the
// picture viewer instead.
Item {
    id: tile
    property QtObject session
    property var attachment: ({})
    property var theme: ({})
    readonly property alias controller: ctl
    // A tap on the preview: the viewer for its file.
    signal viewRequested(url source)

    objectName: "documentTile"
    implicitWidth: 220
    implicitHeight: column.implicitHeight
    width: implicitWidth

    readonly property color _surfaceHigh: theme.surfaceContainerHighest || theme.surface || "#E3E5EA"
    readonly property color _onSurface: theme.onSurface || "black"
    readonly property color _variant: theme.onSurfaceVariant || "#5F6B76"

    DocumentTileController {
        id: ctl
        session: tile.session
        attachment: tile.attachment
        onConfirmRequested: function(question) {
            confirmLoader.active = true
            confirmLoader.item.ask(question, "", "Открыть", function(yes) { ctl.answerConfirm(yes) })
        }
    }

    MouseArea {
        objectName: "documentTap"
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: ctl.open()
    }

    Column {
        id: column
        width: parent.width
        spacing: 0

        // The preview of an image file.
        Item {
            id: preview
            objectName: "documentPreview"
            visible: ctl.isImage
            width: parent.width
            height: !visible ? 0 : ctl.previewState === "ready" && !picture.broken ? 160 : 140

            Rectangle {
                anchors.fill: parent
                radius: 8
                color: tile._surfaceHigh
                visible: ctl.previewState !== "ready" || picture.broken
                BusyIndicator {
                    objectName: "previewSpinner"
                    anchors.centerIn: parent
                    width: 32
                    height: 32
                    running: ctl.previewState === "loading"
                    visible: running
                }
                Icon {
                    objectName: "previewBroken"
                    anchors.centerIn: parent
                    visible: ctl.previewState === "failed" || picture.broken
                    name: "broken_image"
                    size: 32
                    color: tile._variant
                }
            }
            RefImage {
                id: picture
                objectName: "previewPicture"
                anchors.fill: parent
                visible: ctl.previewState === "ready" && !broken
                source: ctl.previewSource
                cacheWidth: 440
                fillMode: Image.PreserveAspectCrop
                theme: tile.theme
                errorItem: Item {}
            }
            MouseArea {
                objectName: "previewTap"
                anchors.fill: parent
                enabled: ctl.previewState === "ready" && !picture.broken
                cursorShape: Qt.PointingHandCursor
                onClicked: tile.viewRequested(ctl.previewSource)
            }
        }
        Item { width: 1; height: preview.visible ? 6 : 0 }

        Row {
            width: parent.width
            spacing: 8
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: ctl.isImage ? "image" : "insert_drive_file"
                size: 28
                color: tile.theme.primary || "#3390EC"
            }
            Text {
                objectName: "documentName"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 36 - (busy.visible ? 24 : 0)
                text: ctl.name
                textFormat: Text.PlainText
                font.pixelSize: 14
                font.weight: Font.Medium
                maximumLineCount: 2
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                color: tile._onSurface
            }
            BusyIndicator {
                id: busy
                objectName: "documentBusy"
                anchors.verticalCenter: parent.verticalCenter
                width: 16
                height: 16
                padding: 0
                running: ctl.busy
                visible: running
            }
        }
        Text {
            objectName: "documentSize"
            leftPadding: 36
            text: ctl.sizeText
            textFormat: Text.PlainText
            font.pixelSize: 11
            color: tile._variant
        }
        Text {
            objectName: "documentError"
            visible: ctl.error !== ""
            width: parent.width
            text: ctl.error
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 11
            color: "red"
        }
    }

    Loader {
        id: confirmLoader
        active: false
        sourceComponent: ConfirmDialog {
            objectName: "documentConfirm"
            parent: Overlay.overlay
            theme: tile.theme
        }
    }
}
