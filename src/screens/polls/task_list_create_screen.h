#pragma once

// The task-list create page's controller: the title and any number of task rows (at least one
// is shown). The draft may be sent when the trimmed title has 1 to 200 UTF-16 code units and no
// trimmed row is longer than 500; empty rows are left out, so a list may start with no task.

#include "screens/polls/draft_page.h"

#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavo {

class TaskListCreateScreenController : public DraftPageController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY draftChanged)
    Q_PROPERTY(bool canRemoveTask READ canRemoveTask NOTIFY draftChanged)

public:
    static constexpr int kTitleMax = 200;
    static constexpr int kTaskMax = 500;

    explicit TaskListCreateScreenController(QObject *parent = nullptr);

    QString title() const { return _title; }
    void setTitle(const QString &title);
    bool canRemoveTask() const { return rows()->count() > 1; }
    bool canSend() const override;

    Q_INVOKABLE void addTask();
    Q_INVOKABLE void removeTask(int row);

protected:
    QCoro::Task<void> _create(TavoSession &session) const override;

private:
    QString _title;
};

} // namespace tavo
