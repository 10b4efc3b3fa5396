#pragma once

// The body of a task-list message. Its view (SnapshotBubbleController::view) holds, for a cached
// list: title, closed, footer ("2 из 5 выполнено"), members (the chat's cached members as
// { id, name }, empty when none are cached) and tasks, one map per task with the task's content
// as TaskDraft::toMap gives it (text, assignee, due, priority, note) and taskId, version, done,
// status and its label lines (marks, marksColor, taskNote, assigneeLine).
//
// The title, the tasks' texts and notes and the members' names are cut to what their places
// show (shownText); an edit compares with, and sends as its base, the task's whole text as the
// session holds it.
//
// Actions take the task's map from the view the person acted on (its version is the base of the
// change). At most one done mark or status change runs (`taskInFlight`, also not while busy) and
// one list-wide action (`busy`: add, edit, delete, close or reopen). Both flags are announced as
// they change, so what they show appears and goes at once. A failed done mark, status change,
// edit or delete fetches the list again, so the body shows the server's state; every failure
// ends in a `notice`.

#include "screens/polls/snapshot_bubble.h"

#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace tavo {

class TaskListBubbleController : public SnapshotBubbleController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    // The id of the task whose done mark or status is being changed; 0 when none.
    Q_PROPERTY(qint64 taskInFlight READ taskInFlight NOTIFY taskInFlightChanged)

public:
    explicit TaskListBubbleController(QObject *parent = nullptr);

    bool busy() const { return _busy; }
    qint64 taskInFlight() const { return _taskInFlight; }

    Q_INVOKABLE void toggle(const QVariantMap &task);
    Q_INVOKABLE void setStatus(const QVariantMap &task, int status);
    Q_INVOKABLE void addTask(const QVariantMap &draft);
    Q_INVOKABLE void editTask(const QVariantMap &task, const QVariantMap &draft);
    // After the person confirmed.
    Q_INVOKABLE void deleteTask(const QVariantMap &task);
    Q_INVOKABLE void toggleClosed();
    // Fetches the task's history: `history` with the sheet's heading and rows ({ title,
    // subtitle }), or a notice.
    Q_INVOKABLE void showHistory(const QVariantMap &task);

Q_SIGNALS:
    void busyChanged();
    void taskInFlightChanged();
    void history(const QString &heading, const QVariantList &rows);

protected:
    bool _hasSnapshot() const override;
    QCoro::Task<void> _fetch(TavoSession &session, bool force) const override;
    QVariantMap _cardView() const override;
    QString _rowsField() const override { return QStringLiteral("tasks"); }
    QString _rowKeyField() const override { return QStringLiteral("taskId"); }

private:
    enum class Guard { taskInFlight, busy };
    // Runs a change under its guard; a failure fetches the list again when `reload`, then shows.
    static QCoro::Task<void> _runChange(QPointer<TaskListBubbleController> self, QCoro::Task<void> request,
                                        Guard guard, bool reload);
    static QCoro::Task<void> _runHistory(QPointer<TaskListBubbleController> self, QPointer<TavoSession> session,
                                         qint64 chatId, qint64 seq, qint64 taskId, QString text);
    bool _startTaskChange(qint64 taskId);
    bool _startListChange();
    void _setBusy(bool busy);
    void _setTaskInFlight(qint64 taskId);

    bool _busy = false;
    qint64 _taskInFlight = 0;
};

} // namespace tavo
