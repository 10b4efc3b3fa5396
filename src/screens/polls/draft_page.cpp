/*
 * Sends a draft once at a time and reports how it went. send() marks the controller busy, clears
 * the old error and starts _run, which awaits the request and ends in either sent() or an error
 * text. Both pointers given to _run are guarded, since the controller may be gone when the request
 * finishes.
 */
#include "screens/polls/draft_page.h"

#include "screens/polls/attempt.h"
#include "session/session.h"

namespace tavo {

DraftPageController::DraftPageController(int rows, QObject *parent)
    : SessionBoundController(parent), _rows(new DraftRowsModel(rows, this))
{
    connect(_rows, &DraftRowsModel::draftChanged, this, &DraftPageController::draftChanged);
}

void DraftPageController::setChatId(qint64 chatId)
{
    if (chatId == _chatId)
        return;
    _chatId = chatId;
    Q_EMIT chatIdChanged();
}

void DraftPageController::send()
{
    if (!canSend() || _busy)
        return;
    _setBusy(true);
    _setError({});
    _run(this, _session);
}

QCoro::Task<void> DraftPageController::_run(QPointer<DraftPageController> self, QPointer<TavoSession> session)
{
    // No co_await inside a conditional expression: GCC 12 mishandles its temporaries.
    Failure failure{std::make_exception_ptr(std::runtime_error("no session"))};
    if (session)
        failure = co_await attempt(self->_create(*session));
    if (!self)
        co_return;
    // Busy stays set after a success, so a second send() does nothing; only a failure opens the
    // way for another try.
    if (!failure) {
        Q_EMIT self->sent();
        co_return;
    }
    self->_setBusy(false);
    self->_setError(TavoSession::friendlyError(failure.error));
}

void DraftPageController::_setBusy(bool busy)
{
    if (busy == _busy)
        return;
    _busy = busy;
    Q_EMIT busyChanged();
}

void DraftPageController::_setError(const QString &error)
{
    if (error == _error)
        return;
    _error = error;
    Q_EMIT errorChanged();
}

bool trimmedLengthIn(const QString &text, int min, int max)
{
    // Counts UTF-16 units without the outer whitespace: "  ab " has length 2.
    const qsizetype length = text.trimmed().size();
    return length >= min && length <= max;
}

} // namespace tavo
