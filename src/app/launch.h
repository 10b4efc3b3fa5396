#pragma once

// The normal launch with the window, as the process entry runs it and as the flow tests run it
// in their own process: the one session, the process-wide controllers, the root view and the
// platform listeners. The process entry keeps what belongs to the process (the application
// object, the stores, the crash reporter, the choice of launch).
//
// The root view never waits for the stored sign-in: the restore starts first and goes on while
// the view loads, so a slow or unreachable secure store never holds up the window, and a start
// without a stored sign-in shows the sign-in screen in the window's first place. The restore's
// outcome and any failed step show in the window.

#include "app/lifecycle.h"
#include "native/activation_token.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

class QQmlApplicationEngine;
class QQmlEngine;
class QQuickWindow;

namespace tavo {

class CallMediaLayer;
class ConnectivityMonitor;
class DesktopShell;
class FprintBiometry;
class PinLock;
struct PinLockEnvironment;
class SingleInstance;
class StartupStatus;
class TavoSession;
class ThemeController;

// The session's platform hooks (push registration, the background service, message
// notifications). Every launch installs them.
void installSessionHooks();

class NormalLaunch {
public:
    // `started`: when the process started, for the first-frame report.
    explicit NormalLaunch(QElapsedTimer started = {});
    // Takes everything down in the reverse order: listeners, the root view, the session.
    ~NormalLaunch();
    NormalLaunch(const NormalLaunch &) = delete;
    NormalLaunch &operator=(const NormalLaunch &) = delete;

    // Makes the session, loads the root view and installs the listeners; the restore of the
    // stored sign-in starts here and goes on after this completes. Never throws: a failed step is
    // logged and shown in the window. False only when the root view did not load.
    QCoro::Task<bool> start();

    // Links the program was opened with (its command line, or a later start handing over its
    // own): brings the window to the front and gives each to the desktop shell, which keeps only
    // invite, profile and QR sign-in links for their screens, and holds them while the PIN lock
    // is closed. Before start() has made the shell the newest of each kind waits for it.
    void openLinks(const QStringList &links, const ActivationToken &token = {});
    // Shows the window and brings it to the front, spending the later start's activation token
    // when it came with one; nothing before there is a window.
    void activate(const ActivationToken &token = {});
    // The PIN lock's clock and idle timer; before start(). The system's without it.
    void setPinEnvironment(PinLockEnvironment env);
    // Takes what later starts of the program hand over to this one (links, or just a wish to
    // be shown). Connect before the event loop runs, so that nothing handed over is missed.
    void listenTo(SingleInstance &instance);

    // Before start(): runs on the session's history loader before each slice it reads (tests
    // hold the older history back with it).
    void setHistorySlicePause(std::function<void()> pause) { _historySlicePause = std::move(pause); }
    // Before start(): makes the media layer of each session's call engine (tests give test
    // sources). GStreamer with this machine's devices without it.
    void setCallMedia(std::function<std::unique_ptr<CallMediaLayer>()> make) { _callMedia = std::move(make); }

    TavoSession *session() const { return _session.get(); }
    StartupStatus *status() const { return _status.get(); }
    QQmlApplicationEngine *engine() const { return _engine.get(); }
    // The root view's window; none before start() or when it did not load.
    QQuickWindow *window() const;

private:
    // Waits for the restore that start() began, then sets up push.
    QCoro::Task<void> _restore(QCoro::Task<bool> restored);
    void _releaseHistoryLoad();
    static void _prepareAhead(QPointer<TavoSession> session, QPointer<QQmlEngine> engine);
    void _installListeners(QQuickWindow *window);

    QElapsedTimer _started;
    std::function<void()> _historySlicePause;
    std::function<std::unique_ptr<CallMediaLayer>()> _callMedia;
    std::unique_ptr<TavoSession> _session;
    std::unique_ptr<StartupStatus> _status;
    std::unique_ptr<ThemeController> _theme;
    // The PIN lock of this launch and its biometry (fprintd on the system bus).
    std::unique_ptr<FprintBiometry> _fprint;
    std::unique_ptr<PinLock> _pin;
    std::unique_ptr<PinLockEnvironment> _pinEnv;
    std::unique_ptr<QQmlApplicationEngine> _engine;
    std::unique_ptr<ConnectivityMonitor> _connectivity;
    QtScheduler _scheduler;
    std::unique_ptr<AppLifecycle> _lifecycle;
    std::unique_ptr<DesktopShell> _shell;
    // Links handed over before the shell: the newest of each kind, by kind (LaunchLinkKind).
    QMap<int, QString> _earlyLinks;
    QList<QMetaObject::Connection> _handOvers;
};

} // namespace tavo
