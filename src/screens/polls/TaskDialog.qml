import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// The dialog that asks for a task's content: text, assignee (only with the chat's members
// cached), due day, priority and note. It sends nothing: `ask` opens it, and its callback gets
// the draft { text, assignee, due (seconds since the epoch, 0 none), priority, note } with the
// texts trimmed; cancelling calls nothing.
Dialog {
    id: dialog
    objectName: "taskDialog"
    property var theme: ({})
    // { id, name } of every cached member, in list order.
    property var members: []
    property int assignee: 0
    // The due day (a Date at local midnight), or null.
    property var due: null
    property int priority: 0
    property var _callback: null

    // `initial`: { text, assignee, due, priority, note } of the task edited, or null for a new one.
    function ask(titleText, initial, memberList, callback) {
        title = titleText
        members = memberList || []
        const from = initial || {}
        textField.text = from.text || ""
        noteField.text = from.note || ""
        assignee = from.assignee || 0
        due = from.due ? new Date(from.due * 1000) : null
        priority = from.priority || 0
        _callback = callback || null
        open()
        textField.forceActiveFocus()
    }
    function _submit() {
        const callback = _callback
        _callback = null
        const draft = { text: textField.text.trim(), assignee: assignee,
                        due: due ? Math.floor(due.getTime() / 1000) : 0, priority: priority,
                        note: noteField.text.trim() }
        close()
        if (callback)
            callback(draft)
    }
    // From yesterday to a year ahead; it opens on the due day, else on tomorrow.
    function _pickDue() {
        const now = new Date()
        datePicker.pick(new Date(now.getTime() - 86400 * 1000), new Date(now.getTime() + 31536000 * 1000),
                        function(day) { dialog.due = day },
                        dialog.due ? dialog.due : new Date(now.getTime() + 86400 * 1000))
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.4) }
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    // A column of 340 inside the dialog's padding.
    width: 340 + leftPadding + rightPadding
    onClosed: _callback = null

    readonly property color _muted: theme.onSurfaceVariant || "#5F6368"

    DatePickerDialog { id: datePicker; theme: dialog.theme }

    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 8
        ScrollView {
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(textField.implicitHeight, textField.font.pixelSize * 1.5 * 3 + textField.topPadding + textField.bottomPadding)
            TextArea {
                id: textField
                objectName: "taskDialogText"
                placeholderText: "Текст задачи"
                wrapMode: TextEdit.Wrap
                onTextChanged: if (length > 500) remove(500, length)
                Keys.onReturnPressed: function(event) {
                    if (event.modifiers & Qt.ShiftModifier)
                        event.accepted = false
                    else
                        dialog._submit()
                }
            }
        }
        Label {
            Layout.alignment: Qt.AlignRight
            text: textField.length + "/500"
            font.pixelSize: 11
            color: dialog._muted
        }
        ComboBox {
            id: assigneeBox
            objectName: "taskDialogAssignee"
            visible: dialog.members.length > 0
            Layout.fillWidth: true
            textRole: "name"
            valueRole: "id"
            model: [{ id: 0, name: "— никому —" }].concat(dialog.members)
            currentIndex: {
                for (let i = 0; i < dialog.members.length; ++i)
                    if (dialog.members[i].id === dialog.assignee)
                        return i + 1
                return 0
            }
            onActivated: function(index) { dialog.assignee = index > 0 ? dialog.members[index - 1].id : 0 }
        }
        RowLayout {
            Layout.fillWidth: true
            Label {
                objectName: "taskDialogDueText"
                Layout.fillWidth: true
                text: dialog.due ? "Срок: " + Qt.formatDate(dialog.due, "dd.MM.yyyy") : "Срок не задан"
                color: dialog.theme.onSurface || "black"
            }
            Button {
                objectName: "taskDialogDue"
                flat: true
                contentItem: RowLayout {
                    spacing: 4
                    Icon { name: "event"; size: 18; color: dialog.theme.primary || "#3390EC" }
                    Label { text: "Срок"; color: dialog.theme.primary || "#3390EC" }
                }
                onClicked: dialog._pickDue()
            }
            ToolButton {
                objectName: "taskDialogDueClear"
                visible: !!dialog.due
                ToolTip.visible: hovered
                ToolTip.delay: 700
                ToolTip.text: "Убрать срок"
                contentItem: Icon { name: "close"; size: 18; color: dialog._muted }
                onClicked: dialog.due = null
            }
        }
        Flow {
            Layout.fillWidth: true
            spacing: 6
            Repeater {
                model: ["обычная", "важная", "срочная"]
                delegate: ChoiceChip {
                    required property string modelData
                    required property int index
                    objectName: "taskDialogPriority:" + index
                    theme: dialog.theme
                    text: modelData
                    selected: dialog.priority === index
                    onClicked: dialog.priority = index
                }
            }
        }
        TextField {
            id: noteField
            objectName: "taskDialogNote"
            Layout.fillWidth: true
            placeholderText: "Комментарий"
            maximumLength: 500
        }
        Label {
            Layout.alignment: Qt.AlignRight
            text: noteField.length + "/500"
            font.pixelSize: 11
            color: dialog._muted
        }
    }
    footer: DialogButtonBox {
        Button {
            objectName: "taskDialogCancel"
            flat: true
            text: "Отмена"
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        Button {
            objectName: "taskDialogSave"
            flat: true
            text: "Сохранить"
            onClicked: dialog._submit()
        }
    }
}
