// A task list as a peer's server may push it: the input is a TaskListSnapshot record, pushed to
// the session as an update, and the task-list body's view is built from the cache (with the
// chat's members for the assignee lines) as the conversation builds it. The view is a card; it
// holds at most the row cap of tasks and counts the rest; the footer counts no more done tasks
// than there are; each task's marks colour is one of three; a task's map reads back as the same
// draft; the rows model holds one row per task id.

#include "fuzz/fuzz_session.h"

#include "screens/polls/task_list_bubble.h"
#include "screens/polls/task_texts.h"

#include <QSet>

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace tavo;
    fuzz::session(); // the one-time set-up
    v1::TaskListSnapshot list;
    if (!list.ParseFromArray(data, int(size)))
        return 0;
    list.set_seq(fuzz::kSeq);
    v1::Update update;
    update.set_kind(v1::UPDATE_KIND_TASK_LIST);
    update.set_chat_id(fuzz::kChatId);
    *update.mutable_task_list() = list;
    fuzz::push(update);

    TaskListBubbleController bubble;
    fuzz::showOnMessage(bubble);
    const QVariantMap view = bubble.view();
    FUZZ_CHECK(view.value(QStringLiteral("state")).toString() == QLatin1String("card"));
    const QVariantList tasks = view.value(QStringLiteral("tasks")).toList();
    FUZZ_CHECK(tasks.size() <= SnapshotBubbleController::kMaxRows);
    FUZZ_CHECK(tasks.size() + view.value(QStringLiteral("hiddenRows")).toInt() == list.tasks_size());
    // The rows model keeps the first of tasks that repeat an id.
    QSet<qint64> ids;
    for (const QVariant &row : tasks)
        ids.insert(row.toMap().value(QStringLiteral("taskId")).toLongLong());
    FUZZ_CHECK(bubble.rows()->rowCount() == ids.size());
    int done = 0;
    for (const v1::TaskItem &task : list.tasks())
        done += task.done() ? 1 : 0;
    FUZZ_CHECK(view.value(QStringLiteral("footer")).toString()
               == QStringLiteral("%1 из %2 выполнено").arg(done).arg(list.tasks_size()));
    for (int i = 0; i < tasks.size(); ++i) {
        const QVariantMap row = tasks.at(i).toMap();
        const QString colour = row.value(QStringLiteral("marksColor")).toString();
        FUZZ_CHECK(colour == QLatin1String("error") || colour == QLatin1String("tertiary")
                   || colour == QLatin1String("primary"));
        // The map an action hands back reads as the task it came from: no change to send.
        FUZZ_CHECK(!taskChanges(TaskDraft::of(list.tasks(i)), TaskDraft::fromMap(row)));
        FUZZ_CHECK(row.value(QStringLiteral("taskId")).toLongLong() == list.tasks(i).task_id());
    }

    // The history texts of the list's own numbers (the first few tasks).
    for (int i = 0; i < std::min(list.tasks_size(), 8); ++i) {
        v1::TaskHistoryEntry entry;
        entry.set_kind(v1::TASK_EVENT_DUE_CHANGED);
        entry.set_detail(list.tasks(i).due_at().seconds());
        entry.set_actor_id(list.tasks(i).author_id());
        taskEventText(entry, [](qint64 id) { return QString::number(id); });
    }
    return 0;
}
