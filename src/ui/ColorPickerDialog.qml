import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// A colour by hue, saturation and lightness. `pick(colour, hint, callback)` opens it at that
// colour; "Применить" calls back with the opaque colour shown, or with the starting colour
// itself when no slider was moved. Cancelling calls nothing. Enter applies, Escape cancels.
Dialog {
    id: dialog
    objectName: "colorPickerDialog"
    property var theme: ({})
    property string hint
    property real hue: 0
    property real saturation: 0
    property real lightness: 0
    property color _initial: "black"
    property bool _moved: false
    property var _callback: null
    readonly property color current: Qt.hsla(hue / 360, saturation, lightness, 1)

    function pick(colour, hintText, callback) {
        _initial = colour
        hint = hintText
        // An achromatic colour has no hue (-1): it starts at 0.
        hue = Math.max(colour.hslHue, 0) * 360
        saturation = colour.hslSaturation
        lightness = colour.hslLightness
        _moved = false
        _callback = callback || null
        open()
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.4) }
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: Math.min(380, (parent ? parent.width : 380) - 32)
    title: L.customColor

    component Part: Slider {
        Layout.fillWidth: true
        Keys.onReturnPressed: dialog.accept()
        Keys.onEnterPressed: dialog.accept()
    }

    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 4
        Rectangle {
            objectName: "colorPreview"
            Layout.fillWidth: true
            Layout.preferredHeight: 44
            radius: 10
            color: dialog._moved ? dialog.current : dialog._initial
        }
        Label { text: L.hue; color: dialog.theme.onSurface || "black" }
        Part {
            objectName: "hueSlider"
            from: 0; to: 360
            value: dialog.hue
            onMoved: { dialog.hue = value; dialog._moved = true }
        }
        Label { text: L.saturation; color: dialog.theme.onSurface || "black" }
        Part {
            objectName: "saturationSlider"
            from: 0.15; to: 1
            value: dialog.saturation
            onMoved: { dialog.saturation = value; dialog._moved = true }
        }
        Label { text: L.lightness; color: dialog.theme.onSurface || "black" }
        Part {
            objectName: "lightnessSlider"
            from: 0.3; to: 0.8
            value: dialog.lightness
            onMoved: { dialog.lightness = value; dialog._moved = true }
        }
        Label {
            Layout.fillWidth: true
            text: dialog.hint
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: dialog.theme.onSurfaceVariant || "gray"
        }
    }
    footer: DialogButtonBox {
        Button { flat: true; text: L.cancel; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
        Button {
            objectName: "colorApply"
            flat: true
            text: L.apply
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        }
    }
    onAccepted: {
        const cb = _callback
        _callback = null
        if (cb)
            cb(_moved ? current : _initial)
    }
    onRejected: _callback = null
}
