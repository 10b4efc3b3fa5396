import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavo

// The page on which a shared task list for one chat is named, given its first tasks and sent.
// TaskListCreateScreenController decides.
DraftPage {
    id: page
    objectName: "taskListCreateScreen"
    title: "Новый список задач"
    draft: ctl
    sendText: "Создать список"
    sendIcon: "checklist"
    sendName: "taskListSend"
    property alias controller: ctl

    readonly property color _muted: page.theme.onSurfaceVariant || "#5F6368"

    TaskListCreateScreenController {
        id: ctl
        session: page.session
        chatId: Number(page.chatId)
    }

    DraftField {
        objectName: "taskListTitle"
        theme: page.theme
        label: "Название списка"
        hint: "Например, «Подготовка к релизу»"
        multiline: true
        maxLines: 2
        maxLength: 200
        onEdited: function(text) { ctl.title = text }
    }

    Repeater {
        model: ctl.rows
        delegate: RowLayout {
            id: taskRow
            required property int index
            required property string text
            required property int number
            Layout.fillWidth: true
            spacing: 4
            DraftField {
                objectName: "taskListTask:" + taskRow.index
                theme: page.theme
                label: "Задача " + taskRow.number
                multiline: true
                maxLines: 3
                maxLength: 500
                text: taskRow.text
                onEdited: function(text) { ctl.rows.setText(taskRow.index, text) }
            }
            ToolButton {
                objectName: "taskListRemove:" + taskRow.index
                visible: ctl.canRemoveTask
                ToolTip.visible: hovered
                ToolTip.delay: 700
                ToolTip.text: "Удалить строку"
                contentItem: Icon { name: "remove_circle_outline"; size: 24; color: page._muted }
                onClicked: Qt.callLater(ctl.removeTask, taskRow.index)
            }
        }
    }

    Button {
        objectName: "taskListAddTask"
        flat: true
        contentItem: RowLayout {
            spacing: 6
            Icon { name: "add"; size: 20; color: page.theme.primary || "#3390EC" }
            Label { text: "Добавить задачу"; color: page.theme.primary || "#3390EC"; font.weight: Font.Medium }
        }
        onClicked: ctl.addTask()
    }

    Label {
        Layout.fillWidth: true
        text: "Добавлять задачи и отмечать выполнение сможет любой участник чата — это общий список."
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: page._muted
    }
}
