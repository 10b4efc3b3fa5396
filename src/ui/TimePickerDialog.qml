import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// A time of day in a dialog: two tumblers, hours and minutes. `pick(minutes, callback)` opens it
// at that time; the callback gets hours × 60 + minutes on "OK"; cancelling calls nothing.
// Enter accepts, Escape cancels.
Dialog {
    id: dialog
    objectName: "timePickerDialog"
    property var theme: ({})
    property var _callback: null

    function pick(minutes, callback) {
        hours.currentIndex = Math.floor(minutes / 60) % 24
        mins.currentIndex = minutes % 60
        _callback = callback || null
        open()
        hours.forceActiveFocus()
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.4) }
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: 280

    component Digits: Tumbler {
        visibleItemCount: 5
        implicitWidth: 72
        implicitHeight: 200
        wrap: true
        delegate: Component {
            Label {
                required property int index
                required property int modelData
                text: (modelData < 10 ? "0" : "") + modelData
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                font.pixelSize: 22
                opacity: 1.0 - Math.abs(Tumbler.displacement) / (Tumbler.tumbler.visibleItemCount / 2)
                color: dialog.theme.onSurface || "black"
            }
        }
        Keys.onReturnPressed: dialog.accept()
        Keys.onEnterPressed: dialog.accept()
    }

    RowLayout {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 8
        Digits { id: hours; objectName: "timeHours"; model: 24 }
        Label { text: ":"; font.pixelSize: 22; color: dialog.theme.onSurface || "black" }
        Digits { id: mins; objectName: "timeMinutes"; model: 60 }
    }
    footer: DialogButtonBox {
        Button { flat: true; text: "Отмена"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
        Button {
            objectName: "timeOk"
            flat: true
            text: "OK"
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        }
    }
    onAccepted: {
        const cb = _callback
        _callback = null
        if (cb)
            cb(hours.currentIndex * 60 + mins.currentIndex)
    }
    onRejected: _callback = null
}
