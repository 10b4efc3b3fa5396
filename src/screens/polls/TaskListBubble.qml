import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import QtQuick.Layouts
import Tavo

// The body of a task-list message: the title with the list's menu, one row per task (a click
// marks it done or not; a right click or a press and hold opens the task's menu), and the count
// of done tasks. The menus, the task dialog, the question before deleting and the history sheet
// are made on first use. TaskListBubbleController decides; the view only draws its `view`.
BubbleCard {
    id: list
    objectName: "taskListBubble"
    property alias session: ctl.session
    property alias chatId: ctl.chatId
    property alias seq: ctl.seq
    property alias fallbackText: ctl.fallbackText
    property alias controller: ctl
    view: ctl.view

    readonly property color _primary: theme.primary || "#3390EC"
    readonly property color _onSurface: theme.onSurface || "black"
    readonly property color _muted: theme.onSurfaceVariant || "#5F6368"
    readonly property color _outline: theme.outline || "#73777F"
    readonly property bool _closed: !!view.closed
    // The task whose menu is open.
    property var _menuTask: null

    TaskListBubbleController {
        id: ctl
        onNotice: function(text) { list.toast(text) }
        onHistory: function(heading, rows) { list._make(historySheet).show(heading, rows) }
    }

    function _markColor(role) {
        if (role === "error")
            return theme.error || "#BA1A1A"
        if (role === "tertiary")
            return theme.tertiary || theme.secondary || "#7D5260"
        return _primary
    }
    // A rarely used part, made the first time it is wanted.
    function _make(loader) {
        loader.active = true
        return loader.item
    }
    function _askTask(title, initial, callback) {
        _make(taskDialog).ask(title, initial, list.view.members || [], callback)
    }
    function _addTask() {
        if (ctl.busy)
            return
        _askTask("Новая задача", null, function(draft) { ctl.addTask(draft) })
    }
    function _editTask(task) {
        if (ctl.busy)
            return
        _askTask("Изменить задачу", task, function(draft) { ctl.editTask(task, draft) })
    }
    function _deleteTask(task) {
        if (ctl.busy)
            return
        _make(confirm).ask("Удалить задачу?", task.text, "Удалить", function(yes) {
            if (yes)
                ctl.deleteTask(task)
        })
    }
    function _showTaskMenu(task) {
        if (list._closed || ctl.busy)
            return
        list._menuTask = task
        _make(taskMenu).open()
    }

    // The title beside the list's icon, "Завершён" when the list is closed, the list's menu.
    Item {
        id: header
        readonly property real closedWidth: list._closed ? closedText.implicitWidth + 6 : 0
        width: parent.width
        height: Math.max(32, title.implicitHeight)
        BodyGlyph { y: Math.round((header.height - height) / 2); name: "checklist"; size: 20; color: list._primary }
        Text {
            id: title
            objectName: "taskListHeading"
            x: 26
            y: Math.round((header.height - implicitHeight) / 2)
            width: header.width - x - header.closedWidth - 38
            text: list.view.title || ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 16
            font.weight: Font.DemiBold
            color: list._onSurface
        }
        Text {
            id: closedText
            objectName: "taskListClosed"
            visible: list._closed
            x: Math.round(title.x + title.width + 6)
            y: Math.round((header.height - implicitHeight) / 2)
            text: "Завершён"
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: list._muted
        }
        // A plain button: the glyph and Material's ripple, without the control around them.
        Item {
            id: menuButton
            objectName: "taskListMenu"
            x: Math.round(header.width - 32)
            y: Math.round((header.height - 32) / 2)
            width: 32
            height: 32
            Ripple {
                x: 8
                y: 8
                width: 16
                height: 16
                pressed: menuTap.pressed
                anchor: menuButton
                active: menuHover.hovered || menuTap.pressed
                color: list.Material.rippleColor
            }
            BodyGlyph { x: 6; y: 6; name: "more_vert"; size: 20; color: list._muted }
            HoverHandler { id: menuHover }
            TapHandler {
                id: menuTap
                onTapped: list._make(listMenu).popup()
            }
            ToolTip.visible: menuHover.hovered
            ToolTip.delay: 700
            ToolTip.text: "Действия со списком"
        }
    }

    Repeater {
        model: ctl.rows
        // One task: its mark (a spinner while its change runs), the text and the labels under it.
        delegate: Item {
            id: task
            required property var rowData
            required property int index
            readonly property bool inFlight: ctl.taskInFlight === rowData.taskId
            objectName: "taskRow:" + index
            width: parent.width
            height: Math.max(24, labels.height) + 8
            BodyGlyph {
                objectName: "taskCheck:" + task.index
                y: 4
                visible: !task.inFlight
                name: task.rowData.done ? "check_box" : "check_box_outline_blank"
                size: 24
                color: task.rowData.done ? list._primary : list._closed ? list._outline : list._muted
            }
            Loader {
                y: 4
                width: 24
                height: 24
                active: task.inFlight
                sourceComponent: BusyIndicator {
                    objectName: "taskBusy:" + task.index
                    padding: 2
                    running: true
                }
            }
            // The text and the labels under it, each line on a whole pixel.
            Item {
                id: labels
                // Where each part ends, the hidden ones taking no room.
                readonly property real textEnd: taskText.implicitHeight
                readonly property real marksEnd: marks.visible ? textEnd + 2 + marks.implicitHeight : textEnd
                readonly property real noteEnd: note.visible ? marksEnd + 2 + note.implicitHeight : marksEnd
                x: 32
                y: 4 + Math.round((Math.max(24, height) - height) / 2)
                width: task.width - 32
                height: assignee.visible ? noteEnd + 2 + assignee.implicitHeight : noteEnd
                Text {
                    id: taskText
                    width: parent.width
                    text: task.rowData.text
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 14
                    font.strikeout: task.rowData.done
                    color: task.rowData.done ? list._muted : list._onSurface
                }
                Text {
                    id: marks
                    objectName: "taskMarks:" + task.index
                    visible: task.rowData.marks !== ""
                    y: Math.round(labels.textEnd + 2)
                    width: parent.width
                    text: task.rowData.marks
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    color: list._markColor(task.rowData.marksColor)
                }
                Text {
                    id: note
                    objectName: "taskNote:" + task.index
                    visible: task.rowData.taskNote !== ""
                    y: Math.round(labels.marksEnd + 2)
                    width: parent.width
                    text: task.rowData.taskNote
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    font.pixelSize: 12
                    font.italic: true
                    color: list._muted
                }
                Text {
                    id: assignee
                    objectName: "taskAssignee:" + task.index
                    visible: task.rowData.assigneeLine !== ""
                    y: Math.round(labels.noteEnd + 2)
                    width: parent.width
                    text: task.rowData.assigneeLine
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: 12
                    color: list._muted
                }
            }
            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.LeftButton | Qt.RightButton
                onClicked: function(mouse) {
                    if (mouse.button === Qt.RightButton)
                        list._showTaskMenu(task.rowData)
                    else if (!list._closed)
                        ctl.toggle(task.rowData)
                }
                onPressAndHold: function(mouse) {
                    if (mouse.button === Qt.LeftButton)
                        list._showTaskMenu(task.rowData)
                }
            }
        }
    }

    // What a peer sent beyond the rows a body draws.
    Text {
        objectName: "taskHiddenRows"
        visible: (list.view.hiddenRows || 0) > 0
        text: "…"
        textFormat: Text.PlainText
        font.pixelSize: 14
        color: list._muted
    }

    Text {
        objectName: "taskListFooter"
        text: list.view.footer || ""
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: list._muted
    }

    Loader {
        id: listMenu
        active: false
        sourceComponent: Menu {
            MenuItem {
                objectName: "taskListMenuAdd"
                visible: !list._closed
                height: visible ? implicitHeight : 0
                text: "Добавить задачу"
                onTriggered: list._addTask()
            }
            MenuItem {
                objectName: "taskListMenuClose"
                text: list._closed ? "Переоткрыть список" : "Завершить список"
                onTriggered: ctl.toggleClosed()
            }
        }
    }

    Loader {
        id: taskMenu
        active: false
        sourceComponent: BottomSheet {
            id: sheet
            objectName: "taskMenuSheet"
            parent: Overlay.overlay
            theme: list.theme
            readonly property var task: list._menuTask || ({})
            function _run(action) {
                const chosen = list._menuTask
                close()
                action(chosen)
            }
            ItemDelegate {
                objectName: "taskMenuStart"
                width: parent.width
                visible: sheet.task.status === 0 || sheet.task.status === 1
                text: "Взять в работу"
                onClicked: sheet._run(function(t) { ctl.setStatus(t, 2) })
            }
            ItemDelegate {
                objectName: "taskMenuReset"
                width: parent.width
                visible: sheet.task.status === 2
                text: "Вернуть в новую"
                onClicked: sheet._run(function(t) { ctl.setStatus(t, 1) })
            }
            ItemDelegate {
                objectName: "taskMenuHistory"
                width: parent.width
                text: "История действий"
                onClicked: sheet._run(function(t) { ctl.showHistory(t) })
            }
            ItemDelegate {
                objectName: "taskMenuEdit"
                width: parent.width
                text: "Изменить текст"
                onClicked: sheet._run(list._editTask)
            }
            ItemDelegate {
                objectName: "taskMenuDelete"
                width: parent.width
                text: "Удалить задачу"
                onClicked: sheet._run(list._deleteTask)
            }
        }
    }

    Loader {
        id: taskDialog
        active: false
        sourceComponent: TaskDialog { theme: list.theme }
    }

    Loader {
        id: confirm
        active: false
        sourceComponent: ConfirmDialog { theme: list.theme; destructive: true }
    }

    Loader {
        id: historySheet
        objectName: "taskHistoryLoader"
        active: false
        sourceComponent: BottomSheet {
            id: history
            objectName: "taskHistorySheet"
            parent: Overlay.overlay
            theme: list.theme
            property string heading
            property var rows: []
            function show(headingText, historyRows) {
                heading = headingText
                rows = historyRows
                open()
            }
            Label {
                x: 16
                width: parent.width - 32
                text: history.heading
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: list._onSurface
            }
            Label {
                objectName: "taskHistoryEmpty"
                x: 16
                visible: history.rows.length === 0
                text: "Событий нет"
                color: list._muted
            }
            Repeater {
                model: history.rows
                delegate: ItemDelegate {
                    required property var modelData
                    objectName: "taskHistoryRow"
                    width: parent ? parent.width : 0
                    padding: 8
                    contentItem: RowLayout {
                        spacing: 8
                        Icon { name: "chevron_right"; size: 16; color: list._muted }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 0
                            Label {
                                Layout.fillWidth: true
                                text: modelData.title
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                color: list._onSurface
                            }
                            Label {
                                text: modelData.subtitle
                                textFormat: Text.PlainText
                                font.pixelSize: 12
                                color: list._muted
                            }
                        }
                    }
                }
            }
        }
    }
}
