import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// A month calendar in a dialog: days between `from` and `to` (inclusive) can be picked.
// `pick(from, to, callback, initial)` opens it; the callback gets the chosen date (local
// midnight), and nothing happens when the dialog is cancelled. With an `initial` day the
// calendar opens on its month (the nearest month of the range when it lies outside) and marks
// it; without one it opens on the month of `from` with nothing marked.
Dialog {
    id: dialog
    objectName: "datePickerDialog"
    property var theme: ({})
    property date from: new Date()
    property date to: new Date()
    property date initial: new Date(NaN)
    property var _callback: null
    property int _month: 0
    property int _year: 2000

    function pick(fromDate, toDate, callback, initialDate) {
        from = fromDate
        to = toDate
        _callback = callback || null
        initial = initialDate ? _dayOnly(initialDate) : new Date(NaN)
        const shown = initialDate ? new Date(Math.min(Math.max(initial, _dayOnly(fromDate)), _dayOnly(toDate))) : fromDate
        _month = shown.getMonth()
        _year = shown.getFullYear()
        open()
    }
    function _isInitial(year, month, day) {
        return !isNaN(initial.getTime()) && initial.getFullYear() === year && initial.getMonth() === month
            && initial.getDate() === day
    }
    function _dayOnly(d) { return new Date(d.getFullYear(), d.getMonth(), d.getDate()) }
    function _selectable(d) { return d >= _dayOnly(from) && d <= _dayOnly(to) }
    function _shift(months) {
        var d = new Date(_year, _month + months, 1)
        _month = d.getMonth()
        _year = d.getFullYear()
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.4) }
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: 340
    padding: 12

    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 4
        RowLayout {
            Layout.fillWidth: true
            ToolButton {
                objectName: "datePrevMonth"
                enabled: new Date(dialog._year, dialog._month, 1) > dialog._dayOnly(dialog.from)
                contentItem: Icon { name: "chevron_left"; size: 22; color: dialog.theme.onSurface || "black" }
                onClicked: dialog._shift(-1)
            }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: Qt.locale().standaloneMonthName(dialog._month) + " " + dialog._year
                font.weight: Font.DemiBold
                color: dialog.theme.onSurface || "black"
            }
            ToolButton {
                objectName: "dateNextMonth"
                enabled: new Date(dialog._year, dialog._month + 1, 1) <= dialog._dayOnly(dialog.to)
                contentItem: Icon { name: "chevron_right"; size: 22; color: dialog.theme.onSurface || "black" }
                onClicked: dialog._shift(1)
            }
        }
        DayOfWeekRow {
            Layout.fillWidth: true
            locale: grid.locale
            delegate: Label {
                required property string shortName
                text: shortName
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 12
                color: dialog.theme.onSurfaceVariant || "gray"
            }
        }
        MonthGrid {
            id: grid
            Layout.fillWidth: true
            month: dialog._month
            year: dialog._year
            delegate: AbstractButton {
                id: day
                required property var model
                readonly property bool inMonth: model.month === grid.month
                readonly property bool allowed: inMonth && dialog._selectable(model.date)
                readonly property bool marked: inMonth && dialog._isInitial(model.year, model.month, model.day)
                objectName: inMonth ? "dateDay" + model.day : ""
                enabled: allowed
                implicitHeight: 36
                contentItem: Label {
                    text: day.model.day
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    opacity: day.inMonth ? (day.allowed ? 1 : 0.35) : 0
                    color: dialog.theme.onSurface || "black"
                }
                background: Rectangle {
                    radius: height / 2
                    color: day.marked ? Qt.rgba(0.2, 0.56, 0.93, 0.32)
                         : day.hovered && day.allowed ? Qt.rgba(0.2, 0.56, 0.93, 0.16) : "transparent"
                }
                onClicked: {
                    var cb = dialog._callback
                    dialog._callback = null
                    dialog.close()
                    if (cb)
                        cb(new Date(day.model.year, day.model.month, day.model.day))
                }
            }
        }
    }
    footer: DialogButtonBox {
        Button {
            flat: true
            text: "Отмена"
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
    }
}
