// The process entry: the headless push launch, the headless quick-reply launch or the normal
// launch with the window.

#include "app/lifecycle.h"
#include "app/tavo_app.h"
#include "l10n/l10n.h"
#include "native/background_bridge.h"
#include "native/desktop_shell.h"
#include "push/push_service.h"
#include "store/auto_download.h"
#include "diag/connectivity.h"
#include "diag/crash_reporting.h"
#include "store/file_prefs_store.h"
#include "session/platform_hooks.h"
#include "store/secure_store.h"
#include "session/session.h"
#include "diag/traffic.h"
#include "theme/appearance.h"
#include "theme/power_saver.h"
#include "theme/theme_controller.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <memory>

Q_IMPORT_QML_PLUGIN(TavoPlugin)

using namespace tavo;

namespace {

struct NormalLaunch {
    std::unique_ptr<TavoSession> session;
    std::unique_ptr<ThemeController> theme;
    std::unique_ptr<QQmlApplicationEngine> engine;
    std::unique_ptr<ConnectivityMonitor> connectivity;
    std::unique_ptr<SessionCallService> call;
    QtScheduler scheduler;
    std::unique_ptr<AppLifecycle> lifecycle;
    std::unique_ptr<DesktopShell> shell;
};

void fire(QCoro::Task<void> task)
{
    Q_UNUSED(task);
}

void installSessionHooks()
{
    PlatformHooks &hooks = PlatformHooks::I();
    hooks.syncPushRegistration = [](TavoSession &session) { fire(PushService::syncRegistration(&session)); };
    hooks.stopBackgroundService = [] { fire(BackgroundBridge::stop()); };
    hooks.notifyMessage = [](qint64 chatId, const QString &title, const QString &sender, const QString &body,
                             bool silent) { fire(BackgroundBridge::notifyMessage(chatId, title, sender, body, silent)); };
}

// Reports the first rendered frame of the window, for the start-up benchmark.
void reportFirstFrame(QQuickWindow *window, const QElapsedTimer &since)
{
    // A look at the window for developers: TAVO_SCREENSHOT=<png> saves it after 1.5 s and quits.
    const QString shot = qEnvironmentVariable("TAVO_SCREENSHOT");
    if (!shot.isEmpty()) {
        QTimer::singleShot(1500, window, [window, shot] {
            window->grabWindow().save(shot);
            QCoreApplication::exit(0);
        });
    }
    if (qEnvironmentVariableIsEmpty("TAVO_REPORT_FIRST_FRAME"))
        return;
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = QObject::connect(window, &QQuickWindow::frameSwapped, window, [once, since] {
        QObject::disconnect(*once);
        std::printf("first-frame-ms %lld\n", static_cast<long long>(since.elapsed()));
        std::fflush(stdout);
        if (qEnvironmentVariableIsSet("TAVO_EXIT_AFTER_FIRST_FRAME"))
            QCoreApplication::exit(0);
    });
}

QCoro::Task<void> normalLaunch(NormalLaunch &launch, QElapsedTimer started)
{
    launch.session = TavoSession::withPrefs();
    co_await launch.session->restore();
    launch.theme = ThemeController::load();
    AppearanceController::I().load();
    co_await PushService::init(launch.session.get());

    AppContext &ctx = AppContext::I();
    ctx.session = launch.session.get();
    ctx.theme = launch.theme.get();
    ctx.appearance = &AppearanceController::I();
    ctx.power = &PowerSaver::I();

    launch.engine = std::make_unique<QQmlApplicationEngine>();
    launch.engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    launch.engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Tavo/TavoApp.qml")));
    if (launch.engine->rootObjects().isEmpty()) {
        std::fprintf(stderr, "tavo: the root view did not load\n");
        QCoreApplication::exit(1);
        co_return;
    }
    auto *window = qobject_cast<QQuickWindow *>(launch.engine->rootObjects().first());
    if (window)
        reportFirstFrame(window, started);

    TavoSession *session = launch.session.get();
    launch.connectivity = std::make_unique<ConnectivityMonitor>();
    QObject::connect(launch.connectivity.get(), &ConnectivityMonitor::changed, session,
                     [session](const ConnectivityKinds &kinds) {
                         session->networkCameBack();
                         TrafficMeter::I().updateConnectivity(kinds);
                     });
    launch.connectivity->start();

    fire(TrafficMeter::I()._ensureLoaded());
    AutoDownloadPolicy::I().load();
    fire(PowerSaver::I().load());
    PowerSaver::I().start();

    loadLocale();
    // The desktop's own shell: message notifications on the session bus. Without a bus every
    // call to the shell takes its default.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        launch.shell = std::make_unique<DesktopShell>(bus);
        QPointer<QQuickWindow> shown(window);
        launch.shell->raiseWindow = [shown] {
            if (!shown)
                return;
            if (shown->visibility() == QWindow::Minimized || !shown->isVisible())
                shown->showNormal();
            shown->raise();
            shown->requestActivate();
        };
        BackgroundBridge::setShell(launch.shell.get());
    }
    BackgroundBridge::wire();

    launch.call = std::make_unique<SessionCallService>(session->calls());
    LifecycleHooks hooks;
    hooks.signedIn = [session] { return session->me().has_value(); };
    hooks.authRequired = [session] { return session->state() == SessionState::authRequired; };
    hooks.networkCameBack = [session] { session->networkCameBack(); };
    SessionCallService *call = launch.call.get();
    hooks.call = [call]() -> const CallService * { return call; };
    hooks.startService = [] { fire(BackgroundBridge::start()); };
    hooks.stopService = [] { fire(BackgroundBridge::stop()); };
    hooks.updateCall = [](qint64 id, bool video, QString peer, QString phase) {
        fire(BackgroundBridge::updateCall(id, video, peer, phase));
    };
    hooks.setForeground = [](bool on) { setAppInForeground(on); };
    launch.lifecycle = std::make_unique<AppLifecycle>(hooks, launch.scheduler);
    if (window) {
        // Resume: the window shown again after being hidden or minimised; pause: hidden or
        // minimised. Focus changes alone are neither.
        auto paused = std::make_shared<bool>(false);
        AppLifecycle *lifecycle = launch.lifecycle.get();
        QObject::connect(window, &QWindow::visibilityChanged, window, [lifecycle, paused](QWindow::Visibility v) {
            const bool away = v == QWindow::Hidden || v == QWindow::Minimized;
            if (away && !*paused) {
                *paused = true;
                lifecycle->onPause();
            } else if (!away && *paused) {
                *paused = false;
                lifecycle->onResume();
            }
        });
    }
}

QCoro::Task<void> quickReplyLaunch()
{
    QuickReplyDeps deps;
    deps.makeSession = []() -> QCoro::Task<std::shared_ptr<TavoSession>> {
        std::shared_ptr<TavoSession> session = TavoSession::withPrefs();
        co_await session->restore();
        co_return session;
    };
    deps.signedIn = [](TavoSession &s) { return s.me().has_value(); };
    deps.wire = [] { BackgroundBridge::wire(); };
    // Notification actions arrive with the quick replies; nothing is tracked until then.
    deps.attachActions = [](TavoSession &) {};
    deps.ready = [] { return BackgroundBridge::ready(); };
    deps.settle = [](TavoSession &) -> QCoro::Task<void> { co_return; };
    deps.clearSlots = [] { BackgroundBridge::clearActionSlots(); };
    deps.replyEngineDone = [] { return BackgroundBridge::replyEngineDone(); };
    co_await runQuickReplyBoot(deps);
    QCoreApplication::exit(0);
}

} // namespace

int main(int argc, char **argv)
{
    QElapsedTimer started;
    started.start();
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("tavo"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Tavo"));
    CrashReporter::install();

    FilePrefsStore prefs;
    PrefsStore::setShared(&prefs);
    KeychainSecureStore secure;
    SecureStore::setShared(&secure);
    TrafficMeter::installFrameCounter();
    installSessionHooks();

    switch (chooseLaunch(app.arguments())) {
    case LaunchMode::push:
        // No push distributor on this desktop: nothing to register, no session, no window.
    {
        // Completes at once: it keeps no session and registers nothing.
        QCoro::Task<bool> pushed = PushService::init();
        Q_UNUSED(pushed);
        return 0;
    }
    case LaunchMode::quickReply:
        fire(quickReplyLaunch());
        return app.exec();
    case LaunchMode::normal:
        break;
    }

    QQuickStyle::setStyle(QStringLiteral("Material"));
    NormalLaunch launch;
    fire(normalLaunch(launch, started));
    const int code = app.exec();
    launch.engine.reset();
    return code;
}
