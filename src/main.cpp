// The process entry: the headless push launch, the headless quick-reply launch or the normal
// launch with the window.

#include "app/launch.h"
#include "app/lifecycle.h"
#include "diag/crash_reporting.h"
#include "diag/traffic.h"
#include "native/activation_token.h"
#include "native/background_bridge.h"
#include "native/notification_actions.h"
#include "native/single_instance.h"
#include "push/push_service.h"
#include "session/session.h"
#include "store/file_prefs_store.h"
#include "store/secure_store.h"
#include "text/links.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>

#include <memory>

using namespace tavo;

namespace {

void fire(QCoro::Task<void> task)
{
    Q_UNUSED(task);
}

QCoro::Task<void> runNormalLaunch(NormalLaunch &launch)
{
    if (!co_await launch.start())
        QCoreApplication::exit(1);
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
    // The replies typed into notifications: sent and followed by the actions, which the root
    // view would own in a normal launch.
    auto actions = std::make_shared<std::unique_ptr<NotificationActions>>();
    deps.attachActions = [actions](TavoSession &session) {
        *actions = std::make_unique<NotificationActions>(session);
        (*actions)->attach();
    };
    deps.ready = [] { return BackgroundBridge::ready(); };
    // Both waits start at once; a reply tracked later is covered by the outbox wait only.
    deps.settle = [actions](TavoSession &session) -> QCoro::Task<void> {
        QCoro::Task<void> replies = (*actions)->settleAll();
        QCoro::Task<void> outbox = session.waitOutboxDrained();
        co_await std::move(replies);
        co_await std::move(outbox);
    };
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
    // Before the application object: Qt's X11 layer takes the startup id out of the environment
    // as it connects, and a start that hands itself over passes it on.
    const ActivationToken activation = ActivationToken::fromEnvironment();
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("tavo"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Tavo"));
    // The desktop file's id: the window's app id and the bus name of the running program.
    QGuiApplication::setDesktopFileName(SingleInstance::service);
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
        // From the event loop too: a run with nothing to wait for ends before exec() would start.
        QTimer::singleShot(0, &app, [] { fire(quickReplyLaunch()); });
        return app.exec();
    case LaunchMode::normal:
        break;
    }

    // One program per desktop session: a later start hands its links (or just itself) to the
    // running one and ends. Without a session bus each start runs on its own.
    const QStringList links = launchLinks(app.arguments());
    SingleInstance instance(QDBusConnection::sessionBus());
    switch (instance.claimOrHandOver(links, activation)) {
    case SingleInstance::Outcome::handedOver:
        return 0;
    case SingleInstance::Outcome::failed:
        // Two programs over one profile would fight over its database.
        return 1;
    case SingleInstance::Outcome::primary:
    case SingleInstance::Outcome::standalone:
        break;
    }

    NormalLaunch launch(started);
    // Calls on the bus arrive through the event loop, so nothing comes before this.
    launch.listenTo(instance);
    // The command line's links wait for the desktop shell that start() makes.
    launch.openLinks(links);
    // Started from the event loop, so that a root view that did not load can end it.
    QTimer::singleShot(0, &app, [&launch] { fire(runNormalLaunch(launch)); });
    return app.exec();
}
