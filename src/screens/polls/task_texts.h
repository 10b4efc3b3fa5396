#pragma once

// The texts of task lists that do not need a view: dates and moments in local time, people's
// names from the chat's cached members, one task's label lines, one history event's line, and
// which fields an edit changed.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace tavo {

struct ChatMemberInfo;
struct TaskChanges;

namespace v1 {
class TaskItem;
class TaskHistoryEntry;
}

// "07.03.2026": the local day of a moment given in seconds since the epoch.
QString taskDayText(qint64 secondsSinceEpoch);
// "01.02.2026 09:05": the local day and time of a moment given in seconds since the epoch.
QString taskMomentText(qint64 secondsSinceEpoch);

// A member as shown: the display name, or "@" and the username when that is empty, cut to a
// name's length (shownText).
QString memberShownName(const ChatMemberInfo &member);
// The shown name of the first member with the id; "участник" when none has it.
QString taskNameOf(const QList<ChatMemberInfo> &members, qint64 accountId);

// The lines under a task's text. `marks`: the due day, "🔄 В работе" and the priority joined
// by " · " (empty without any); `marksColor`: "error" when the task is overdue, "tertiary" for an
// urgent one, else "primary"; `note`; `assignee`: "👤 " and the name, empty when the assignee is
// not among the members. The note is cut to a few lines (shownText).
struct TaskLabels {
    QString marks;
    QString marksColor;
    QString note;
    QString assignee;
};
TaskLabels taskLabels(const v1::TaskItem &task, const QDateTime &now, const QList<ChatMemberInfo> &members);

// One line of a task's history.
QString taskEventText(const v1::TaskHistoryEntry &entry, const std::function<QString(qint64)> &nameOf);

// A task's content as the task dialog shows and gives it: the text, the assignee (0 nobody), the
// due moment in seconds since the epoch (0 none), the priority and the note. The views hand it
// over as a map with these keys (the dialog trims the texts it gives).
struct TaskDraft {
    QString text;
    qint64 assignee = 0;
    qint64 due = 0;
    int priority = 0;
    QString note;
    static TaskDraft of(const v1::TaskItem &task);
    // As a view shows it: the text and the note cut to a few lines (shownText), decoding no more.
    static TaskDraft shownOf(const v1::TaskItem &task);
    static TaskDraft fromMap(const QVariantMap &map);
    QVariantMap toMap() const;
};
// The fields an edit changes, each only when it differs from the task (a cleared assignee or due
// day as 0); none when nothing changed.
std::optional<TaskChanges> taskChanges(const TaskDraft &task, const TaskDraft &draft);

} // namespace tavo
