/*
 * Turns task messages into the strings and maps the views show, and works out what an edit
 * changed. TaskDraft is the form shared by these steps: it is filled from a message or a map,
 * written back to a map, and compared field by field in taskChanges. Nothing here keeps state: the
 * members, the name lookup and the current time come from the caller.
 */
#include "screens/polls/task_texts.h"

#include "session/session.h"
#include "text/shown_text.h"

namespace tavo {

namespace {

// The day depends on the device's time zone: 22:30 UTC is already the next day at UTC+3.
QDateTime localMoment(qint64 secondsSinceEpoch)
{
    return QDateTime::fromSecsSinceEpoch(secondsSinceEpoch).toLocalTime();
}

} // namespace

QString taskDayText(qint64 secondsSinceEpoch)
{
    return localMoment(secondsSinceEpoch).toString(QStringLiteral("dd.MM.yyyy"));
}

QString taskMomentText(qint64 secondsSinceEpoch)
{
    return localMoment(secondsSinceEpoch).toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

QString memberShownName(const ChatMemberInfo &member)
{
    return shownPersonName(member.displayName, member.username, QStringLiteral("@"));
}

QString taskNameOf(const QList<ChatMemberInfo> &members, qint64 accountId)
{
    for (const ChatMemberInfo &member : members) {
        if (member.accountId == accountId)
            return memberShownName(member);
    }
    // Also the answer for an empty list, as when no members are cached.
    return QStringLiteral("участник");
}

TaskLabels taskLabels(const v1::TaskItem &task, const QDateTime &now, const QList<ChatMemberInfo> &members)
{
    TaskLabels labels;
    QStringList marks;
    if (task.has_due_at())
        marks.append(QStringLiteral("до ") + taskDayText(task.due_at().seconds()));
    if (task.status() == v1::TASK_STATUS_IN_PROGRESS)
        marks.append(QStringLiteral("🔄 В работе"));
    // A priority of 0 or less adds no mark, 2 reads "срочная", and any other positive value reads
    // "важная".
    if (task.priority() > 0)
        marks.append(task.priority() == 2 ? QStringLiteral("срочная") : QStringLiteral("важная"));
    labels.marks = marks.join(QStringLiteral(" · "));
    // The comparison is strict: a task due at second 1000 is not overdue at 1000 but is at 1001. A
    // done task never is.
    const bool overdue = task.has_due_at() && !task.done() && task.due_at().seconds() < now.toSecsSinceEpoch();
    // Overdue wins over priority, so a late task with priority 2 gets "error", not "tertiary".
    labels.marksColor = overdue ? QStringLiteral("error")
                      : task.priority() == 2 ? QStringLiteral("tertiary")
                                             : QStringLiteral("primary");
    labels.note = shownUtf8(task.note(), kShownLineChars);
    // Searches by itself because taskNameOf would answer "участник" for someone who is not in the
    // list, while this line has to stay empty then.
    if (task.assignee_id() > 0) {
        for (const ChatMemberInfo &member : members) {
            if (member.accountId == task.assignee_id()) {
                labels.assignee = QStringLiteral("👤 ") + memberShownName(member);
                break;
            }
        }
    }
    return labels;
}

QString taskEventText(const v1::TaskHistoryEntry &entry, const std::function<QString(qint64)> &nameOf)
{
    const QString actor = nameOf(entry.actor_id());
    switch (entry.kind()) {
    case v1::TASK_EVENT_CREATED:
        return actor + QStringLiteral(" создал(а) задачу");
    case v1::TASK_EVENT_TEXT_CHANGED:
        return actor + QStringLiteral(" изменил(а) текст");
    case v1::TASK_EVENT_ASSIGNEE_CHANGED:
        // What detail means depends on the kind: here an account id, for a due change seconds
        // since the epoch. In both, 0 means the value was taken away.
        return entry.detail() != 0 ? actor + QStringLiteral(" назначил(а) исполнителя: ") + nameOf(entry.detail())
                                   : actor + QStringLiteral(" снял(а) исполнителя");
    case v1::TASK_EVENT_DUE_CHANGED:
        return entry.detail() != 0 ? actor + QStringLiteral(" поменял(а) срок на ") + taskDayText(entry.detail())
                                   : actor + QStringLiteral(" снял(а) срок");
    case v1::TASK_EVENT_DETAILS_CHANGED:
        return actor + QStringLiteral(" изменил(а) приоритет/комментарий");
    case v1::TASK_EVENT_DONE:
        return actor + QStringLiteral(" выполнил(а) задачу");
    case v1::TASK_EVENT_REOPENED:
        return actor + QStringLiteral(" вернул(а) в «Новая»");
    case v1::TASK_EVENT_IN_PROGRESS:
        return actor + QStringLiteral(" взял(а) в работу");
    case v1::TASK_EVENT_DELETED:
        return actor + QStringLiteral(" удалил(а) задачу");
    default:
        // A kind without a case still gets a line: number 42 reads "событие 42".
        return QStringLiteral("событие ") + QString::number(int(entry.kind()));
    }
}

TaskDraft TaskDraft::of(const v1::TaskItem &task)
{
    TaskDraft draft;
    draft.text = QString::fromStdString(task.text());
    draft.assignee = task.assignee_id();
    // 0 stands for no due moment, so a task due exactly at the epoch looks like one without.
    draft.due = task.has_due_at() ? task.due_at().seconds() : 0;
    draft.priority = task.priority();
    draft.note = QString::fromStdString(task.note());
    return draft;
}

TaskDraft TaskDraft::shownOf(const v1::TaskItem &task)
{
    // The values follow the order in which the fields are declared; reordering the struct means
    // reordering them here.
    return {shownUtf8(task.text(), kShownLineChars), task.assignee_id(), task.has_due_at() ? task.due_at().seconds() : 0,
            task.priority(), shownUtf8(task.note(), kShownLineChars)};
}

TaskDraft TaskDraft::fromMap(const QVariantMap &map)
{
    // A missing key leaves an empty text or 0. Other keys are ignored, so a whole task row from
    // the view can be passed in.
    TaskDraft draft;
    draft.text = map.value(QStringLiteral("text")).toString();
    draft.assignee = map.value(QStringLiteral("assignee")).toLongLong();
    draft.due = map.value(QStringLiteral("due")).toLongLong();
    draft.priority = map.value(QStringLiteral("priority")).toInt();
    draft.note = map.value(QStringLiteral("note")).toString();
    return draft;
}

QVariantMap TaskDraft::toMap() const
{
    // The keys must stay the same as those fromMap reads.
    return {{QStringLiteral("text"), text},
            {QStringLiteral("assignee"), assignee},
            {QStringLiteral("due"), due},
            {QStringLiteral("priority"), priority},
            {QStringLiteral("note"), note}};
}

std::optional<TaskChanges> taskChanges(const TaskDraft &task, const TaskDraft &draft)
{
    // Each field is set only on a difference. If the drafts differ only in priority, 1 against 2,
    // the result holds priority 2 and nothing else.
    TaskChanges changes;
    if (draft.text != task.text)
        changes.newText = draft.text;
    if (draft.assignee != task.assignee)
        changes.assigneeId = draft.assignee;
    if (draft.due != task.due)
        changes.dueAtUnix = draft.due;
    if (draft.priority != task.priority)
        changes.priority = draft.priority;
    if (draft.note != task.note)
        changes.note = draft.note;
    // Tests whether a field is set, not its value, so a note emptied or a due moment cleared to 0
    // still counts as a change.
    if (!changes.newText && !changes.assigneeId && !changes.dueAtUnix && !changes.priority && !changes.note)
        return std::nullopt;
    return changes;
}

} // namespace tavo
