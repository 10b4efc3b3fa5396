/*
 * Picks the launch mode from the command line, steers the background service as the window comes
 * and goes, and runs the quick-reply launch from restoring the session to the last reply. The
 * lifecycle handlers act through hooks and share three timer ids, where 0 means that nothing is
 * pending. Pause and resume each cancel the service step the other may have left waiting, so the
 * latest event decides whether the service runs.
 */
#include "app/lifecycle.h"

#include <QCoro/QCoroSignal>

#include <QTimer>

#include <cstdio>

namespace tavo {

LaunchMode chooseLaunch(const QStringList &arguments)
{
    if (arguments.contains(QStringLiteral("--unifiedpush-bg")))
        return LaunchMode::push;
    if (arguments.contains(QStringLiteral("--quick-reply-bg")))
        return LaunchMode::quickReply;
    return LaunchMode::normal;
}

AppLifecycle::AppLifecycle(LifecycleHooks hooks, Scheduler &scheduler) : _hooks(std::move(hooks)), _scheduler(scheduler)
{
}

// Takes the field by reference so that the id is cleared together with the timer; with nothing
// pending it does nothing.
void AppLifecycle::_cancel(int &timer)
{
    if (timer)
        _scheduler.cancel(timer);
    timer = 0;
}

void AppLifecycle::onResume()
{
    _hooks.setForeground(true);
    _cancel(_networkBackTimer);
    // A pause less than 300 ms ago has not synced the service yet; without this it would start the
    // service after the return.
    _cancel(_pauseTimer);
    _networkBackTimer = _scheduler.schedule(std::chrono::milliseconds(300), [this] {
        // Cleared first, so that a later _cancel does not pass on the id of a timer that has
        // already fired.
        _networkBackTimer = 0;
        _hooks.networkCameBack();
    });
    _cancel(_serviceStopTimer);
    _serviceStopTimer = _scheduler.schedule(std::chrono::milliseconds(800), [this] {
        _serviceStopTimer = 0;
        // Asked when the timer fires, 800 ms after the resume, so a screen share begun in between
        // also keeps the service running.
        const CallEngine *call = _hooks.call();
        if (call && call->screenShareActive())
            return;
        _hooks.stopService();
    });
}

void AppLifecycle::onPause()
{
    _hooks.setForeground(false);
    // A "stop" still pending from an earlier resume would arrive after this pause's "start" and
    // end the background service while the window is hidden.
    _cancel(_serviceStopTimer);
    _cancel(_pauseTimer);
    _pauseTimer = _scheduler.schedule(std::chrono::milliseconds(300), [this] {
        _pauseTimer = 0;
        syncForegroundService();
    });
}

void AppLifecycle::syncForegroundService()
{
    if (!_hooks.signedIn() || _hooks.authRequired()) {
        _hooks.stopService();
        return;
    }
    _hooks.startService();
    const CallEngine *call = _hooks.call();
    if (!call)
        return;
    const CallPhase phase = call->phase();
    if (phase == CallPhase::idle || phase == CallPhase::ended)
        return;
    // A call without an id is reported as 0, and a phase other than idle, ended or incoming goes
    // out as "active".
    _hooks.updateCall(call->callId().value_or(0), call->isVideo(), call->peerName(),
                      phase == CallPhase::incoming ? QStringLiteral("incoming") : QStringLiteral("active"));
}

QCoro::Task<void> runQuickReplyBoot(QuickReplyDeps deps)
{
    // Stays null when makeSession throws; the wiring and the wait are then skipped and control
    // goes on to replyEngineDone.
    std::shared_ptr<TavoSession> session;
    try {
        session = co_await deps.makeSession();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "tavo: quick reply: the stored sign-in could not be restored: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "tavo: quick reply: the stored sign-in could not be restored\n");
    }
    if (session && deps.signedIn(*session)) {
        deps.wire();
        deps.attachActions(*session);
        co_await deps.ready();
        // Wait for the replies and the outbox, but no longer than the limit. A settle that
        // completes restarts the limit timer at 0, so the one await below wakes for either.
        auto wake = std::make_shared<QTimer>();
        wake->setSingleShot(true);
        auto done = std::make_shared<bool>(false);
        // Captures nothing and takes its arguments by value, so the coroutine's own frame keeps
        // the session, flag and timer alive while settle runs, even past the limit.
        auto settleTask = [](QuickReplyDeps d, std::shared_ptr<TavoSession> s, std::shared_ptr<bool> flag,
                             std::shared_ptr<QTimer> timer) -> QCoro::Task<void> {
            try {
                co_await d.settle(*s);
            } catch (...) {
            }
            *flag = true;
            timer->start(0);
        };
        auto running = settleTask(deps, session, done, wake);
        // Settle may finish without suspending; starting the timer then would wait out the whole
        // limit, 75 s by default, for nothing.
        if (!*done) {
            wake->start(deps.limit);
            co_await qCoro(wake.get(), &QTimer::timeout);
        }
        deps.clearSlots();
    }
    co_await deps.replyEngineDone();
}

} // namespace tavo
