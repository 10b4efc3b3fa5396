#pragma once

// What the poll and the task-list create pages share: the chat, the draft's rows, the busy flag
// and the error line, and one send at a time. A page checks its draft on every change
// (`canSend`); `send` starts the one request when the draft is valid and no send runs, clears the
// error line, and either announces `sent` (the view pops the page; busy stays, so nothing is sent
// twice) or clears busy and shows the friendly text of the failure, keeping the draft.

#include "screens/polls/draft_rows.h"
#include "screens/session_bound.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavo {

class DraftPageController : public SessionBoundController {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(qint64 chatId READ chatId WRITE setChatId NOTIFY chatIdChanged)
    Q_PROPERTY(tavo::DraftRowsModel *rows READ rows CONSTANT)
    Q_PROPERTY(bool canSend READ canSend NOTIFY draftChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    DraftPageController(int rows, QObject *parent);

    DraftRowsModel *rows() const { return _rows; }
    qint64 chatId() const { return _chatId; }
    void setChatId(qint64 chatId);
    virtual bool canSend() const = 0;
    bool busy() const { return _busy; }
    QString error() const { return _error; }

    Q_INVOKABLE void send();

Q_SIGNALS:
    void chatIdChanged();
    void draftChanged();
    void busyChanged();
    void errorChanged();
    // The server accepted: the view closes the page.
    void sent();

protected:
    // The request for the draft as it is now; it holds copies of what it sends.
    virtual QCoro::Task<void> _create(TavoSession &session) const = 0;

private:
    static QCoro::Task<void> _run(QPointer<DraftPageController> self, QPointer<TavoSession> session);
    void _setBusy(bool busy);
    void _setError(const QString &error);

    DraftRowsModel *_rows;
    qint64 _chatId = 0;
    bool _busy = false;
    QString _error;
};

// Whether the text, trimmed, has between `min` and `max` UTF-16 code units.
bool trimmedLengthIn(const QString &text, int min, int max);

} // namespace tavo
