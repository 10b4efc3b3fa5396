/*
 * Turns the background channel's callbacks into session and call operations. An accepted reply is
 * queued in the session, then gets a ticket in `_following` that ties together a session listener,
 * a deadline timer and a completion signal. The listener and the timer both end in `_finish`,
 * which removes the ticket and completes the signal that `settleAll` awaits. Call buttons are
 * started and not tracked; their failures are only logged.
 */
#include "native/notification_actions.h"

#include "native/background_bridge.h"
#include "protocol/await_util.h"
#include "session/pin_lock.h"
#include "session/session.h"
#include "text/file_names.h"

#include <QTimer>

#include <coroutine>
#include <cstdio>

namespace tavo {

namespace {

void actionsLog(const QString &line)
{
    std::fprintf(stderr, "tavo.notify: %s\n", qPrintable(line));
}

// Runs a call operation without waiting for it; nothing it throws leaves.
void runCallOperation(QCoro::Task<void> operation, QString what)
{
    // The task and name are parameters, not captures: parameters are kept in the coroutine frame,
    // while the closure itself is gone at the end of this statement, possibly before the task has
    // finished.
    [](QCoro::Task<void> task, QString name) -> QCoro::Task<void> {
        try {
            co_await std::move(task);
        } catch (const std::exception &error) {
            actionsLog(name + QStringLiteral(" failed: ") + QString::fromUtf8(error.what()));
        } catch (...) {
            actionsLog(name + QStringLiteral(" failed"));
        }
    }(std::move(operation), std::move(what));
}

// Sends a request to the shell without waiting; the bridge swallows its own failures.
void sendToShell(QCoro::Task<void> request)
{
    Q_UNUSED(request);
}

} // namespace

// The completion signal of one tracked reply; any number of waits may await it.
class NotificationActions::Settled {
public:
    bool done() const { return _done; }

    void complete()
    {
        if (_done)
            return;
        // The flag is set and the list emptied before any waiter is passed on, so each handle is
        // resumed once and a wait that begins from here on does not suspend at all.
        _done = true;
        for (std::coroutine_handle<> waiter : std::exchange(_waiters, {}))
            detail::resumeLater(waiter);
    }

    struct Awaiter {
        Settled *settled;
        bool await_ready() const noexcept { return settled->_done; }
        void await_suspend(std::coroutine_handle<> handle) { settled->_waiters.append(handle); }
        void await_resume() const noexcept {}
    };
    Awaiter operator co_await() { return Awaiter{this}; }

private:
    bool _done = false;
    QList<std::coroutine_handle<>> _waiters;
};

NotificationActions::NotificationActions(TavoSession &session, Environment env, QObject *parent)
    : QObject(parent), _session(&session), _env(std::move(env)), _dedup(_env.clock)
{
}

NotificationActions::~NotificationActions()
{
    // `keys()` is a copy, so `_finish` can erase from the hash while this loop runs.
    for (const quint64 ticket : _following.keys())
        _finish(ticket);
}

void NotificationActions::attach()
{
    BackgroundBridge::wire();
    // The slots can outlive this object, so each one holds a guarded pointer and tests it on every
    // call.
    QPointer<NotificationActions> self(this);
    BackgroundBridge::onOpenChat = [self](qint64 chatId) {
        if (!self || !self->onOpenChat)
            return;
        try {
            self->onOpenChat(chatId);
        } catch (const std::exception &error) {
            actionsLog(QStringLiteral("opening a chat failed: ") + QString::fromUtf8(error.what()));
        } catch (...) {
            actionsLog(QStringLiteral("opening a chat failed"));
        }
    };
    BackgroundBridge::onCallAction = [self](qint64 callId, QString action) {
        if (self)
            self->_onCallAction(callId, action);
    };
    BackgroundBridge::onReplyAction = [self](qint64 chatId, QString text) {
        if (self)
            self->_onReplyAction(chatId, text);
    };
}

void NotificationActions::setPinLock(PinLock *lock)
{
    _lock = lock;
}

bool NotificationActions::_heldByLock(const char *what) const
{
    if (!_lock || !_lock->locked())
        return false;
    actionsLog(QLatin1String(what) + QStringLiteral(" dropped: the program is locked"));
    return true;
}

void NotificationActions::_onCallAction(qint64 callId, const QString &action)
{
    if (!_session || _heldByLock("call action"))
        return;
    CallEngine &engine = _session->calls();
    // A button of a call that has ended or been replaced by another does nothing.
    const std::optional<qint64> current = engine.callId();
    if (!current || *current != callId)
        return;
    if (action == QLatin1String("accept")) {
        // Accepting needs a call that is still ringing; a second press after the phase has moved
        // on does nothing. Decline and hang-up have no such test and share one operation.
        if (engine.phase() == CallPhase::incoming)
            runCallOperation(engine.accept(), QStringLiteral("accept"));
    } else if (action == QLatin1String("decline") || action == QLatin1String("hangup")) {
        runCallOperation(engine.hangUp(), QStringLiteral("hang-up"));
    }
}

void NotificationActions::_onReplyAction(qint64 chatId, const QString &text)
{
    // The lock is asked before the dedup, which remembers what it accepts. A reply dropped by the
    // lock is thus not remembered, and the same text sent again right after unlocking still goes
    // through.
    if (!_session || _heldByLock("reply") || !_dedup.firstSeen(chatId, text))
        return;
    QString clientMsgId;
    try {
        clientMsgId = _session->enqueueMessage(chatId, text);
    } catch (...) {
        // Nobody signed in, say: the reply is dropped without a word.
        return;
    }
    // The message is already queued here, so a failure to track it costs only the report to the
    // shell, not the reply.
    try {
        _trackAck(chatId, clientMsgId);
    } catch (...) {
    }
}

void NotificationActions::_trackAck(qint64 chatId, const QString &clientMsgId)
{
    const quint64 ticket = _nextTicket++;
    Following &following = _following[ticket];
    following.settled = std::make_shared<Settled>();
    // A second owner beside the `_following` entry: the signal outlives that entry, so `settleAll`
    // can still await a reply that has already settled.
    _pending.append(following.settled);
    following.listener = connect(_session.data(), &TavoSession::changed, this,
                                 [this, ticket, chatId, clientMsgId] { _onStatusChange(ticket, chatId, clientMsgId); });
    QPointer<NotificationActions> self(this);
    auto atDeadline = [self, ticket] {
        if (self)
            self->_finish(ticket);
    };
    // The deadline only ends the following. The queued message is not touched, and no notification
    // is sent.
    following.disarm = _env.armTimer ? _env.armTimer(_env.trackLimit, atDeadline) : _armQtTimer(_env.trackLimit, atDeadline);
}

void NotificationActions::_onStatusChange(quint64 ticket, qint64 chatId, const QString &clientMsgId)
{
    if (!_session || !_following.contains(ticket))
        return;
    // Runs on every session change for each followed reply, so most calls may find nothing new; a
    // status other than sent or failed leaves the reply followed.
    const std::optional<SendStatus> status = _session->statusOf(clientMsgId);
    if (status == SendStatus::sent) {
        // The shell request is started before `_finish`, so whoever waits in `settleAll` resumes
        // only after it has been issued.
        sendToShell(BackgroundBridge::notifyReplyDone(chatId));
        _finish(ticket);
    } else if (status == SendStatus::failed) {
        const std::optional<QString> title = _session->chatTitle(chatId);
        const QString shownTitle = title ? shownCleanName(*title) : QString();
        sendToShell(BackgroundBridge::notifyMessage(chatId, !shownTitle.isEmpty() ? shownTitle : fallbackTitle,
                                                    QString(), failedReplyText, false));
        _finish(ticket);
    }
}

void NotificationActions::_finish(quint64 ticket)
{
    const auto it = _following.find(ticket);
    if (it == _following.end())
        return;
    // Taken out of the hash before anything else runs: a second `_finish` for this ticket, say
    // from a deadline that comes just after the reply was sent, finds no entry and returns.
    const Following following = std::move(*it);
    _following.erase(it);
    disconnect(following.listener);
    if (following.disarm)
        following.disarm();
    following.settled->complete();
}

QCoro::Task<void> NotificationActions::settleAll()
{
    // The replies tracked up to now; later ones are not waited for.
    const QList<std::shared_ptr<Settled>> tracked = _pending;
    // Waiting in turn still lasts only as long as the slowest reply: with replies settling after
    // 1, 5 and 2 s, the third is already done when reached and the loop ends at about 5 s. The
    // local list keeps the signals alive across each suspension, and no member is read after the
    // copy.
    for (const std::shared_ptr<Settled> &settled : tracked)
        co_await *settled;
}

std::function<void()> NotificationActions::_armQtTimer(std::chrono::milliseconds delay, std::function<void()> fire)
{
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [timer, fire = std::move(fire)] {
        // Deletion is deferred to the event loop, so the timer and this lambda survive `fire()`,
        // which may itself call the disarm action below.
        timer->deleteLater();
        fire();
    });
    timer->start(delay);
    // Becomes null once the timer is deleted, so disarming after that does nothing.
    QPointer<QTimer> guard(timer);
    return [guard] {
        if (guard) {
            guard->stop();
            guard->deleteLater();
        }
    };
}

} // namespace tavo
