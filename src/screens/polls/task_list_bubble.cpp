/*
 * Builds the card of a task list out of the snapshot the session holds and sends the person's
 * changes to it through the session. A change follows one path: the action checks its input, a
 * start method claims a flag, and _runChange awaits the request and gives the flag back. An action
 * that has claimed a flag must therefore reach _runChange, or the flag stays set. Actions on a
 * task take its id and version from the view's map, not from the session. History runs in a
 * coroutine of its own and claims no flag.
 */
#include "screens/polls/task_list_bubble.h"

#include "screens/polls/task_texts.h"
#include "session/session.h"
#include "text/shown_text.h"

namespace tavo {

namespace {

qint64 taskIdOf(const QVariantMap &task)
{
    return task.value(QStringLiteral("taskId")).toLongLong();
}

qint32 versionOf(const QVariantMap &task)
{
    return task.value(QStringLiteral("version")).toInt();
}

// The list the session holds for the message, read in place: a peer's list may hold megabytes.
const v1::TaskListSnapshot *heldTaskList(const TavoSession &session, qint64 chatId, qint64 seq)
{
    // The pointer returned below leads into the session's own containers, so use it before they
    // can change. The callers here are done with it before a request starts and never hold it over
    // a co_await.
    const auto chat = session.taskLists().constFind(chatId);
    if (chat == session.taskLists().cend())
        return nullptr;
    const auto list = chat->constFind(seq);
    return list == chat->cend() ? nullptr : &*list;
}

} // namespace

TaskListBubbleController::TaskListBubbleController(QObject *parent) : SnapshotBubbleController(parent) {}

bool TaskListBubbleController::_hasSnapshot() const
{
    // _cardView dereferences the session and the list without a check, so it may run only while
    // this is true.
    return _session && heldTaskList(*_session, chatId(), seq());
}

QCoro::Task<void> TaskListBubbleController::_fetch(TavoSession &session, bool force) const
{
    return discard(session.holdTaskList(chatId(), seq(), force));
}

QVariantMap TaskListBubbleController::_cardView() const
{
    const v1::TaskListSnapshot &list = *heldTaskList(*_session, chatId(), seq());
    const QList<ChatMemberInfo> members = _session->cachedMembers(chatId()).value_or(QList<ChatMemberInfo>());
    // Taken once, so that all rows are judged overdue against the same moment.
    const QDateTime at = now();
    QVariantList tasks;
    int done = 0;
    for (const v1::TaskItem &task : list.tasks()) {
        // Counting comes before the row limit, so the footer covers the whole list. With kMaxRows
        // + 3 tasks, hiddenRows is 3 and the done ones among those 3 still count.
        done += task.done() ? 1 : 0;
        if (tasks.size() == kMaxRows)
            continue; // counted, not drawn
        const TaskLabels labels = taskLabels(task, at, members);
        // The row's text and note are as shown; a change reads the whole ones from the session.
        QVariantMap row = TaskDraft::shownOf(task).toMap();
        // The label's note needs the key taskNote because toMap has already filled note with the
        // draft's own.
        row.insert({{QStringLiteral("taskId"), qint64(task.task_id())},
                    {QStringLiteral("version"), task.version()},
                    {QStringLiteral("done"), task.done()},
                    {QStringLiteral("status"), int(task.status())},
                    {QStringLiteral("marks"), labels.marks},
                    {QStringLiteral("marksColor"), labels.marksColor},
                    {QStringLiteral("taskNote"), labels.note},
                    {QStringLiteral("assigneeLine"), labels.assignee}});
        tasks.append(row);
    }
    QVariantList people;
    for (const ChatMemberInfo &member : members)
        people.append(QVariantMap{{QStringLiteral("id"), member.accountId}, {QStringLiteral("name"), memberShownName(member)}});
    return {
        {QStringLiteral("title"), shownUtf8(list.title(), kShownNameChars)},
        {QStringLiteral("closed"), list.closed()},
        {QStringLiteral("footer"), QStringLiteral("%1 из %2 выполнено").arg(done).arg(list.tasks_size())},
        {QStringLiteral("tasks"), tasks},
        {QStringLiteral("hiddenRows"), list.tasks_size() - int(tasks.size())},
        {QStringLiteral("members"), people},
    };
}

bool TaskListBubbleController::_startTaskChange(qint64 taskId)
{
    // A done mark or status change waits for both flags. _startListChange looks at _busy alone, so
    // an add or edit may start while a task change is still running.
    if (_taskInFlight != 0 || _busy || !_session)
        return false;
    _setTaskInFlight(taskId);
    return true;
}

bool TaskListBubbleController::_startListChange()
{
    if (_busy || !_session)
        return false;
    _setBusy(true);
    return true;
}

void TaskListBubbleController::toggle(const QVariantMap &task)
{
    // The closed check stands before the claim: once _startTaskChange has set the flag, only
    // _runChange clears it.
    if (view().value(QStringLiteral("closed")).toBool() || !_startTaskChange(taskIdOf(task)))
        return;
    // The new mark is the opposite of the one in the map the person acted on, even if the session
    // has a newer state by now.
    _runChange(this,
               discard(_session->setTaskDone(chatId(), seq(), taskIdOf(task), !task.value(QStringLiteral("done")).toBool(),
                                             versionOf(task))),
               Guard::taskInFlight, true);
}

void TaskListBubbleController::setStatus(const QVariantMap &task, int status)
{
    if (!_startTaskChange(taskIdOf(task)))
        return;
    _runChange(this,
               discard(_session->setTaskStatus(chatId(), seq(), taskIdOf(task), v1::TaskStatus(status), versionOf(task))),
               Guard::taskInFlight, true);
}

void TaskListBubbleController::addTask(const QVariantMap &draftMap)
{
    const TaskDraft draft = TaskDraft::fromMap(draftMap);
    if (draft.text.isEmpty() || !_startListChange())
        return;
    _runChange(this,
               discard(_session->addTask(chatId(), seq(), draft.text, draft.assignee, draft.due, draft.note,
                                         draft.priority)),
               Guard::busy, false);
}

void TaskListBubbleController::editTask(const QVariantMap &task, const QVariantMap &draftMap)
{
    // The whole content the task has now: the view's map holds it cut as shown.
    TaskDraft before = TaskDraft::fromMap(task);
    // If the list or the task is no longer held, before keeps the content from the map.
    if (const v1::TaskListSnapshot *list = _session ? heldTaskList(*_session, chatId(), seq()) : nullptr) {
        for (const v1::TaskItem &item : list->tasks()) {
            if (item.task_id() == taskIdOf(task)) {
                before = TaskDraft::of(item);
                break;
            }
        }
    }
    const TaskDraft draft = TaskDraft::fromMap(draftMap);
    // Testing _busy here only spares the comparison; _startListChange tests it again when it
    // claims the flag.
    if (_busy || draft.text.isEmpty())
        return;
    const std::optional<TaskChanges> changes = taskChanges(before, draft);
    // An edit that changes nothing ends before the claim and sends no request.
    if (!changes || !_startListChange())
        return;
    _runChange(this, discard(_session->updateTask(chatId(), seq(), taskIdOf(task), before.text, versionOf(task), *changes)),
               Guard::busy, true);
}

void TaskListBubbleController::deleteTask(const QVariantMap &task)
{
    if (!_startListChange())
        return;
    _runChange(this, discard(_session->deleteTask(chatId(), seq(), taskIdOf(task), versionOf(task))), Guard::busy, true);
}

void TaskListBubbleController::toggleClosed()
{
    // In a view without a closed field the value would read as false and ask to close the list, so
    // the state must be "card" first.
    if (view().value(QStringLiteral("state")).toString() != QLatin1String("card") || !_startListChange())
        return;
    _runChange(this, discard(_session->closeTaskList(chatId(), seq(), !view().value(QStringLiteral("closed")).toBool())),
               Guard::busy, false);
}

// Static, with the controller in a QPointer, because the bubble can be destroyed while the request
// is under way.
QCoro::Task<void> TaskListBubbleController::_runChange(QPointer<TaskListBubbleController> self,
                                                       QCoro::Task<void> request, Guard guard, bool reload)
{
    // The failure comes back as a value instead of an exception, so both outcomes run on to the
    // release of the flag.
    const Failure failure = co_await attempt(std::move(request));
    if (!self)
        co_return;
    if (failure) {
        // The reload is started but not awaited, so the notice and the release of the flag do not
        // wait for the fresh list.
        if (reload)
            self->_reload();
        self->_toast(failure.error);
    }
    // The guard must name the flag the caller claimed; the wrong one would leave that flag set and
    // clear another action's.
    if (guard == Guard::busy)
        self->_setBusy(false);
    else
        self->_setTaskInFlight(0);
}

void TaskListBubbleController::showHistory(const QVariantMap &task)
{
    _runHistory(this, _session, chatId(), seq(), taskIdOf(task), task.value(QStringLiteral("text")).toString());
}

QCoro::Task<void> TaskListBubbleController::_runHistory(QPointer<TaskListBubbleController> self,
                                                        QPointer<TavoSession> session, qint64 chatId, qint64 seq,
                                                        qint64 taskId, QString text)
{
    if (!session)
        co_return;
    v1::TaskHistory history;
    std::exception_ptr failure;
    try {
        history = co_await session->getTaskHistory(chatId, seq, taskId);
    } catch (...) {
        // Kept for later, so that the check for a living controller and session comes before
        // either outcome is used.
        failure = std::current_exception();
    }
    if (!self || !session)
        co_return;
    if (failure) {
        self->_toast(failure);
        co_return;
    }
    const QList<ChatMemberInfo> members = session->cachedMembers(chatId).value_or(QList<ChatMemberInfo>());
    // Holds members by reference, which is fine as it is used only in the loop below, with no
    // co_await in between.
    const auto nameOf = [&members](qint64 id) { return taskNameOf(members, id); };
    QVariantList rows;
    for (const v1::TaskHistoryEntry &entry : history.entries()) {
        rows.append(QVariantMap{{QStringLiteral("title"), taskEventText(entry, nameOf)},
                                {QStringLiteral("subtitle"), taskMomentText(entry.created_at().seconds())}});
    }
    Q_EMIT self->history(QStringLiteral("История: ") + shownText(text, kShownLineChars), rows);
}

void TaskListBubbleController::_setBusy(bool busy)
{
    if (busy == _busy)
        return;
    // Stored before the signal, so a slot that reads busy() already gets the new value.
    _busy = busy;
    Q_EMIT busyChanged();
}

void TaskListBubbleController::_setTaskInFlight(qint64 taskId)
{
    if (taskId == _taskInFlight)
        return;
    _taskInFlight = taskId;
    Q_EMIT taskInFlightChanged();
}

} // namespace tavo
