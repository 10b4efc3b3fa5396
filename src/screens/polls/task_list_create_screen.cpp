/*
 * Holds the draft of a new task list, decides whether it may be sent and creates it through the
 * session. The title lives here and the task rows in the base class's row model.
 */
#include "screens/polls/task_list_create_screen.h"

#include "screens/polls/attempt.h"
#include "session/session.h"

namespace tavo {

TaskListCreateScreenController::TaskListCreateScreenController(QObject *parent) : DraftPageController(2, parent) {}

void TaskListCreateScreenController::setTitle(const QString &title)
{
    if (title == _title)
        return;
    _title = title;
    Q_EMIT draftChanged();
}

bool TaskListCreateScreenController::canSend() const
{
    if (!trimmedLengthIn(_title, 1, kTitleMax))
        return false;
    for (int row = 0; row < rows()->count(); ++row) {
        // The lower bound 0 lets an empty row pass, while the title needs at least 1.
        if (!trimmedLengthIn(rows()->text(row), 0, kTaskMax))
            return false;
    }
    return true;
}

void TaskListCreateScreenController::addTask()
{
    rows()->append();
}

void TaskListCreateScreenController::removeTask(int row)
{
    // Keeps the last remaining row.
    if (canRemoveTask())
        rows()->remove(row);
}

QCoro::Task<void> TaskListCreateScreenController::_create(TavoSession &session) const
{
    return discard(session.createTaskList(chatId(), _title.trimmed(), rows()->sentTexts()));
}

} // namespace tavo
