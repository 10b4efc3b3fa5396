#pragma once

// The launch modes and the application-lifecycle handlers of the normal launch.

#include "session/call_engine.h"
#include "session/scheduler.h"

#include <QCoro/QCoroTask>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

namespace tavo {

class TavoSession;

enum class LaunchMode { push, quickReply, normal };
// "--unifiedpush-bg" wins over "--quick-reply-bg"; every other argument is ignored.
LaunchMode chooseLaunch(const QStringList &arguments);

// What the lifecycle handlers need of the session and the shell.
struct LifecycleHooks {
    std::function<bool()> signedIn;
    std::function<bool()> authRequired;
    std::function<void()> networkCameBack;
    std::function<const CallEngine *()> call;
    std::function<void()> startService;
    std::function<void()> stopService;
    std::function<void(qint64 callId, bool isVideo, QString peer, QString phase)> updateCall;
    std::function<void(bool)> setForeground;
};

class AppLifecycle {
public:
    AppLifecycle(LifecycleHooks hooks, Scheduler &scheduler);
    void onResume();
    void onPause();
    void syncForegroundService();

private:
    void _cancel(int &timer);

    LifecycleHooks _hooks;
    Scheduler &_scheduler;
    int _networkBackTimer = 0;
    int _pauseTimer = 0;
    int _serviceStopTimer = 0;
};

// The quick-reply launch with its parts replaceable for tests.
struct QuickReplyDeps {
    // Makes and restores the session; may throw.
    std::function<QCoro::Task<std::shared_ptr<TavoSession>>()> makeSession;
    std::function<bool(TavoSession &)> signedIn;
    std::function<void()> wire;
    std::function<void(TavoSession &)> attachActions;
    std::function<QCoro::Task<void>()> ready;
    // Completes when every tracked reply has settled and the outbox is empty.
    std::function<QCoro::Task<void>(TavoSession &)> settle;
    std::function<void()> clearSlots;
    std::function<QCoro::Task<void>()> replyEngineDone;
    std::chrono::milliseconds limit{75000};
};
// Ends with "replyEngineDone" in every case, also when making or restoring the session fails.
QCoro::Task<void> runQuickReplyBoot(QuickReplyDeps deps);

} // namespace tavo
