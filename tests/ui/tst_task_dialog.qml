import QtQuick
import QtQuick.Controls
import QtTest
import Tavo

// The task dialog: the draft it gives (texts trimmed, nobody, no day, ordinary priority), an
// assignee outside the members kept untouched, no drop-down without members, the due day from
// the date picker (yesterday to a year ahead, opening on tomorrow or on the due day) and cleared
// again, and nothing on cancel. The date picker marks the day it opens on and keeps its month in
// the range.
Item {
    id: top
    width: 800
    height: 700

    Component { id: dialogComponent; TaskDialog {} }
    Component { id: pickerComponent; DatePickerDialog {} }

    TestCase {
        name: "TaskDialog"
        when: windowShown

        property var drafts: []
        function keep(draft) { drafts.push(draft) }
        function init() { drafts = [] }

        function open(initial, members) {
            const d = createTemporaryObject(dialogComponent, top)
            d.ask("Новая задача", initial, members, keep)
            tryVerify(function() { return d.opened })
            return d
        }
        function day(d) { return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime() }

        function test_plainDraft() {
            const d = open(null, [])
            const text = findChild(d, "taskDialogText")
            text.text = "  Палатка \n"
            findChild(d, "taskDialogNote").text = "   "
            verify(!findChild(d, "taskDialogAssignee").visible)
            d._submit()
            compare(drafts.length, 1)
            compare(drafts[0].text, "Палатка")
            compare(drafts[0].assignee, 0)
            compare(drafts[0].due, 0)
            compare(drafts[0].priority, 0)
            compare(drafts[0].note, "")
        }

        function test_assigneeOutsideTheMembersKept() {
            const d = open({ text: "t", assignee: 99, due: 0, priority: 2, note: "n" },
                           [{ id: 7, name: "Bob" }, { id: 8, name: "@vera" }])
            const box = findChild(d, "taskDialogAssignee")
            verify(box.visible)
            compare(box.currentText, "— никому —")
            compare(box.count, 3)
            d._submit()
            compare(drafts[0].assignee, 99)
            compare(drafts[0].priority, 2)
        }

        function test_dueFromThePicker() {
            const d = open(null, [])
            compare(findChild(d, "taskDialogDueText").text, "Срок не задан")
            d._pickDue()
            const picker = findChild(d, "datePickerDialog")
            tryVerify(function() { return picker.opened })
            const now = new Date()
            compare(day(picker.from), day(new Date(now.getTime() - 86400000)))
            compare(day(picker.to), day(new Date(now.getTime() + 31536000000)))
            const tomorrow = new Date(now.getTime() + 86400000)
            compare(day(picker.initial), day(tomorrow))
            // The picker answers the local midnight of the day chosen.
            const cell = findChild(picker.contentItem, "dateDay" + tomorrow.getDate())
            verify(cell.marked)
            mouseClick(cell)
            tryVerify(function() { return !picker.visible })
            verify(d.due !== null)
            compare(d.due.getTime(), new Date(tomorrow.getFullYear(), tomorrow.getMonth(), tomorrow.getDate()).getTime())
            compare(findChild(d, "taskDialogDueText").text,
                    "Срок: " + Qt.formatDate(d.due, "dd.MM.yyyy"))
            // With a day set, the picker opens on it.
            d._pickDue()
            tryVerify(function() { return picker.opened })
            compare(day(picker.initial), day(tomorrow))
            picker.close()
            findChild(d, "taskDialogDueClear").clicked()
            d._submit()
            compare(drafts[0].due, 0)
        }

        function test_cancelGivesNothing() {
            const d = open({ text: "t", assignee: 0, due: 0, priority: 0, note: "" }, [])
            findChild(d, "taskDialogText").text = "другое"
            d.reject()
            tryVerify(function() { return !d.visible })
            compare(drafts.length, 0)
        }

        function test_pickerKeepsItsMonthInRange() {
            const p = createTemporaryObject(pickerComponent, top)
            const from = new Date(2026, 2, 10)
            const to = new Date(2026, 5, 1)
            p.pick(from, to, function() {}, new Date(2025, 11, 24))
            compare(p._month, 2)
            compare(p._year, 2026)
            p.close()
            p.pick(from, to, function() {}, new Date(2026, 4, 3))
            compare(p._month, 4)
            p.close()
            p.pick(from, to, function() {})
            compare(p._month, 2)
            verify(isNaN(p.initial.getTime()))
            p.close()
        }
    }
}
