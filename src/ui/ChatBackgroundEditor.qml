import QtCore
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Dialogs
import QtQuick.Shapes
import Tavo

// Edits one chat background (a chat's own, or the default when chatId is 0). Every change is
// stored at once by the C++ side and comes back through its properties: the editor keeps nothing.
// Top to bottom: the preview with two sample bubbles, the four kinds, the colour rows or the
// picture, the drift switch and the dim slider.
Item {
    id: editor
    property var theme: ({})
    property var chatId: 0
    // The preview's own bubble takes the chosen own colour only when one is chosen.
    property bool customBubble: bgModel.ownBubble.valid

    implicitWidth: 360
    implicitHeight: column.implicitHeight
    // The controls follow the theme the editor is given, whatever the window's is.
    Material.theme: _theme.dark === true ? Material.Dark : Material.Light
    Material.accent: _primary
    Material.foreground: _onSurface
    Material.background: _surface

    readonly property var _theme: theme || ({})
    readonly property color _onSurface: _theme.onSurface || "#1A1C1E"
    readonly property color _onSurfaceVariant: _theme.onSurfaceVariant || "#5F6B76"
    readonly property color _primary: _theme.primary || "#3390EC"
    readonly property color _divider: _theme.divider || "#C3C7CF"
    readonly property color _surface: _theme.surface || "white"
    // The bubbles' own built-in colour where the theme has no secondary container.
    readonly property color _ownDefault: _theme.secondaryContainer || _theme.secondary
                                         || (_theme.dark ? "#2B5278" : "#EFFDDE")

    ChatBackgroundEditorModel {
        id: bgModel
        chatId: Number(editor.chatId) || 0
    }

    // A sample message: corners of the bubble radius except the bottom one on its own side.
    component PreviewBubble: Item {
        id: bubble
        property color color: "white"
        property bool own: false
        property real radius: 16
        property color textColor: "black"
        implicitWidth: Math.min(190, label.implicitWidth + 20)
        implicitHeight: label.implicitHeight + 12
        readonly property real r: Math.min(radius, width / 2, height / 2)
        readonly property real tip: Math.min(4, r)
        readonly property real bl: own ? r : tip
        readonly property real br: own ? tip : r

        Shape {
            anchors.fill: parent
            ShapePath {
                strokeWidth: -1
                fillColor: bubble.color
                startX: bubble.r; startY: 0
                PathLine { x: bubble.width - bubble.r; y: 0 }
                PathArc { x: bubble.width; y: bubble.r; radiusX: bubble.r; radiusY: bubble.r }
                PathLine { x: bubble.width; y: bubble.height - bubble.br }
                PathArc { x: bubble.width - bubble.br; y: bubble.height; radiusX: bubble.br; radiusY: bubble.br }
                PathLine { x: bubble.bl; y: bubble.height }
                PathArc { x: 0; y: bubble.height - bubble.bl; radiusX: bubble.bl; radiusY: bubble.bl }
                PathLine { x: 0; y: bubble.r }
                PathArc { x: bubble.r; y: 0; radiusX: bubble.r; radiusY: bubble.r }
            }
        }
        Text {
            id: label
            x: 10
            y: 6
            width: bubble.width - 20
            text: "Сообщение"
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 12
            color: bubble.textColor
        }
    }

    // A title and the eight colours as circles; the current one is ringed in the primary colour.
    component SwatchRow: Column {
        id: row
        property string title
        property color current
        property var colours: []
        property color titleColor
        property color ringColor
        property color lineColor
        signal picked(color colour)
        spacing: 6
        width: parent ? parent.width : 0
        Text {
            text: row.title
            textFormat: Text.PlainText
            font.pixelSize: 14
            color: row.titleColor
        }
        Flow {
            width: row.width
            spacing: 8
            Repeater {
                model: row.colours
                delegate: Rectangle {
                    required property color modelData
                    required property int index
                    objectName: "swatch" + index
                    readonly property bool chosen: Qt.colorEqual(modelData, row.current)
                    width: 36
                    height: 36
                    radius: 18
                    color: modelData
                    border.width: chosen ? 3 : 1
                    border.color: chosen ? row.ringColor : row.lineColor
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: row.picked(parent.modelData)
                    }
                }
            }
        }
    }
    // The area outside a corner's arc, in the colour the editor stands on: rounds the preview.
    component Corner: Shape {
        id: corner
        property color color
        width: 12
        height: 12
        ShapePath {
            strokeWidth: -1
            fillColor: corner.color
            startX: 0; startY: 0
            PathLine { x: 12; y: 0 }
            PathArc { x: 0; y: 12; radiusX: 12; radiusY: 12; direction: PathArc.Counterclockwise }
            PathLine { x: 0; y: 0 }
        }
    }

    Column {
        id: column
        width: editor.width
        spacing: 0

        // ---- Preview
        Rectangle {
            id: preview
            objectName: "backgroundPreview"
            width: parent.width
            height: 130
            radius: 12
            color: "transparent"
            clip: true
            ChatBackgroundPainter {
                objectName: "previewPainter"
                anchors.fill: parent
                background: bgModel.background
                dark: editor._theme.dark === true
            }
            Corner { x: 0; y: 0; color: editor._surface }
            Corner { x: parent.width - 12; y: 0; rotation: 90; color: editor._surface }
            Corner { x: parent.width - 12; y: parent.height - 12; rotation: 180; color: editor._surface }
            Corner { x: 0; y: parent.height - 12; rotation: 270; color: editor._surface }
            PreviewBubble {
                id: incomingBubble
                objectName: "incomingBubble"
                x: 12
                y: 12
                color: "white"
                textColor: bgModel.previewTextColor(incomingBubble.color)
                radius: bgModel.bubbleRadius
            }
            PreviewBubble {
                id: ownBubble
                objectName: "ownBubble"
                textColor: bgModel.previewTextColor(ownBubble.color)
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 12
                own: true
                color: editor.customBubble && bgModel.ownBubble.valid ? bgModel.ownBubble : editor._ownDefault
                radius: bgModel.bubbleRadius
            }
        }

        Item { width: 1; height: 12 }

        // ---- Kind
        Flow {
            width: parent.width
            spacing: 0
            Repeater {
                model: [L.bgStandard, L.bgSolid, L.bgGradient, L.bgGallery]
                delegate: RadioButton {
                    required property string modelData
                    required property int index
                    objectName: "bgType" + index
                    text: modelData
                    checked: bgModel.type === index
                    padding: 4
                    topInset: 0
                    bottomInset: 0
                    font.pixelSize: 14
                    onClicked: bgModel.setType(index)
                }
            }
        }

        // ---- Colours
        Column {
            width: parent.width
            visible: bgModel.type === 1 || bgModel.type === 2
            spacing: 10
            topPadding: 6
            bottomPadding: 6
            SwatchRow {
                objectName: "color1Row"
                colours: bgModel.swatches
                titleColor: editor._onSurfaceVariant
                ringColor: editor._primary
                lineColor: editor._divider
                title: bgModel.type === 1 ? L.bgColor : L.bgGradStart
                current: bgModel.color1
                onPicked: (colour) => bgModel.setColor1(colour)
            }
            SwatchRow {
                objectName: "color2Row"
                colours: bgModel.swatches
                titleColor: editor._onSurfaceVariant
                ringColor: editor._primary
                lineColor: editor._divider
                visible: bgModel.type === 2
                title: L.bgGradEnd
                current: bgModel.color2
                onPicked: (colour) => bgModel.setColor2(colour)
            }
        }

        // ---- Picture
        Column {
            width: parent.width
            visible: bgModel.type === 3
            Row {
                width: parent.width
                spacing: 8
                Text {
                    objectName: "pictureLine"
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - pickButton.width - 8
                    text: bgModel.pictureText
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: 14
                    color: editor._onSurfaceVariant
                }
                Button {
                    id: pickButton
                    objectName: "pickImageButton"
                    flat: true
                    enabled: !bgModel.importing
                    font.capitalization: Font.MixedCase
                    leftPadding: 8
                    rightPadding: 8
                    contentItem: Row {
                        spacing: 6
                        Icon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: "photo_library"
                            size: 20
                            color: editor._primary
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: L.bgPickImage
                            textFormat: Text.PlainText
                            font.pixelSize: 14
                            font.weight: Font.Medium
                            color: editor._primary
                        }
                    }
                    onClicked: pictureDialog.open()
                }
            }
            Switch {
                objectName: "blurSwitch"
                text: L.bgBlur
                checked: bgModel.blur
                padding: 2
                topInset: 0
                bottomInset: 0
                font.pixelSize: 14
                onToggled: bgModel.setBlur(checked)
            }
        }

        // ---- Drift and dim
        Switch {
            objectName: "motionSwitch"
            text: L.bgMotion
            checked: bgModel.motion
            padding: 2
            topInset: 0
            bottomInset: 0
            font.pixelSize: 14
            onToggled: bgModel.setMotion(checked)
        }
        Text {
            objectName: "dimLine"
            topPadding: 6
            text: bgModel.dimText
            textFormat: Text.PlainText
            font.pixelSize: 14
            color: editor._onSurface
        }
        Row {
            width: parent.width
            spacing: 8
            Slider {
                id: dimSlider
                objectName: "dimSlider"
                width: parent.width - dimLabel.width - 8
                from: 0
                to: 0.7
                stepSize: 0.05
                snapMode: Slider.SnapAlways
                value: bgModel.dim
                onMoved: bgModel.setDim(value)
            }
            Text {
                id: dimLabel
                objectName: "dimLabel"
                anchors.verticalCenter: dimSlider.verticalCenter
                width: 44
                horizontalAlignment: Text.AlignRight
                text: bgModel.dimPercent + " %"
                textFormat: Text.PlainText
                font.pixelSize: 14
                color: editor._onSurfaceVariant
            }
        }
    }

    GuardedFileDialog {
        id: pictureDialog
        title: L.bgPickImage
        fileMode: FileDialog.OpenFile
        currentFolder: StandardPaths.writableLocation(StandardPaths.PicturesLocation)
        // Each ending in any letter case: the dialogs match letter case.
        nameFilters: ["Изображения (*.[pP][nN][gG] *.[jJ][pP][gG] *.[jJ][pP][eE][gG] *.[wW][eE][bB][pP] *.[gG][iI][fF] *.[bB][mM][pP])"]
        onChosen: function(file) { bgModel.importPicture(file) }
    }
}
