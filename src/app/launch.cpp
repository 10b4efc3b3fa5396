#include "app/launch.h"

#include "app/startup_status.h"
#include "app/tavo_app.h"
#include "calls/call_service.h"
#include "calls/gst_call_media.h"
#include "diag/connectivity.h"
#include "diag/traffic.h"
#include "l10n/l10n.h"
#include "l10n/qt_translations.h"
#include "media/voice_recorder.h"
#include "native/background_bridge.h"
#include "native/desktop_shell.h"
#include "native/fprint_biometry.h"
#include "native/single_instance.h"
#include "push/push_service.h"
#include "session/live_location_pilot.h"
#include "session/pin_lock.h"
#include "session/platform_hooks.h"
#include "session/session.h"
#include "store/auto_download.h"
#include "store/prefs_store.h"
#include "store/secure_store.h"
#include "text/links.h"
#include "theme/appearance.h"
#include "theme/power_saver.h"
#include "theme/theme_controller.h"
#include "ui/icon_font.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <utility>

// The app's QML module is linked in statically; whoever runs the launch gets it with it.
Q_IMPORT_QML_PLUGIN(TavoPlugin)

namespace tavo {

namespace {

// The call page read ahead, under the engine.
const QString kCallPageAhead = QStringLiteral("callPageAhead");

void fire(QCoro::Task<void> task)
{
    Q_UNUSED(task);
}

// Runs one synchronous start-up step; a failure is logged and shown, and the start goes on.
template <typename F>
void step(StartupStatus &status, const QString &name, F &&run)
{
    try {
        run();
    } catch (...) {
        status.report(name, StartupStatus::reasonOf(std::current_exception()));
    }
}

// The same for a step that runs on without being awaited.
QCoro::Task<void> background(QPointer<StartupStatus> status, QString name, QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        const QString reason = StartupStatus::reasonOf(std::current_exception());
        if (status)
            status->report(name, reason);
        else
            std::fprintf(stderr, "tavo: %s: %s\n", qPrintable(name), qPrintable(reason));
    }
}

// The opacity an item is drawn with: its own times its ancestors'.
qreal drawnOpacity(const QQuickItem *item)
{
    qreal opacity = 1;
    for (; item; item = item->parentItem())
        opacity *= item->opacity();
    return opacity;
}

// The screen the window shows (the sign-in screen or the home place) when it is drawn: not under
// the lock page nor the start cover; none otherwise.
const QQuickItem *shownScreen(const QQuickItem *item)
{
    if (!item || !item->isVisible() || item->opacity() <= 0)
        return nullptr;
    if (item->objectName() == QLatin1String("loginScreen") || item->objectName() == QLatin1String("homePlace"))
        return item;
    for (const QQuickItem *child : item->childItems()) {
        if (const QQuickItem *found = shownScreen(child))
            return found;
    }
    return nullptr;
}

// The stored choice to hide message previews, for the desktop shell, which hears of later
// changes from the settings page.
QCoro::Task<void> tellHidePreview(QPointer<DesktopShell> shell)
{
    const bool hide = co_await PushService::hidePreview();
    if (shell)
        shell->setHidePreview(hide);
}

// Reports the window's first frames, for the start-up benchmark: "first-frame-ms N" on the first
// frame it draws, "first-content-ms N" on the first frame that shows a screen, and
// "content-settled-ms N" on the first frame that shows it at full opacity (after a cross-fade).
// What a frame shows is read as it is synchronised: in the threaded render loop the items are
// still then (the UI thread waits), while by the time its swap is heard on the UI thread they may
// already show more than that frame drew. The marks are printed as the frame is swapped.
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
    auto mark = [since](const char *name) {
        std::printf("%s %lld\n", name, static_cast<long long>(since.elapsed()));
        std::fflush(stdout);
    };
    // Touched by the thread that renders (the UI thread in the basic render loop), one frame at a
    // time: synchronised, then swapped.
    struct Frames {
        QMetaObject::Connection synced, swapped;
        bool first = true;
        bool content = false;
        bool syncedShows = false;
        bool syncedSettled = false;
    };
    auto frames = std::make_shared<Frames>();
    frames->synced = QObject::connect(
        window, &QQuickWindow::afterSynchronizing, window,
        [window, frames] {
            const QQuickItem *screen = shownScreen(window->contentItem());
            frames->syncedShows = screen != nullptr;
            frames->syncedSettled = screen && drawnOpacity(screen) >= 1;
        },
        Qt::DirectConnection);
    frames->swapped = QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [frames, mark] {
            if (frames->first) {
                frames->first = false;
                mark("first-frame-ms");
                if (qEnvironmentVariableIsSet("TAVO_EXIT_AFTER_FIRST_FRAME")) {
                    QObject::disconnect(frames->synced);
                    QObject::disconnect(frames->swapped);
                    QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
                    return;
                }
            }
            if (!frames->syncedShows)
                return;
            if (!frames->content) {
                frames->content = true;
                mark("first-content-ms");
            }
            if (frames->syncedSettled) {
                QObject::disconnect(frames->synced);
                QObject::disconnect(frames->swapped);
                mark("content-settled-ms");
            }
        },
        Qt::DirectConnection);
}

} // namespace

void installSessionHooks()
{
    PlatformHooks &hooks = PlatformHooks::I();
    hooks.syncPushRegistration = [](TavoSession &session) { fire(PushService::syncRegistration(&session)); };
    hooks.stopBackgroundService = [] { fire(BackgroundBridge::stop()); };
    hooks.notifyMessage = [](qint64 chatId, const QString &title, const QString &sender, const QString &body,
                             bool silent) { fire(BackgroundBridge::notifyMessage(chatId, title, sender, body, silent)); };
    LiveLocationPilot::installTicking();
}

NormalLaunch::NormalLaunch(QElapsedTimer started) : _started(started)
{
    if (!_started.isValid())
        _started.start();
}

NormalLaunch::~NormalLaunch()
{
    for (const QMetaObject::Connection &c : std::as_const(_handOvers))
        QObject::disconnect(c);
    // The window first: hiding it on its way out still reaches the lifecycle handlers.
    _engine.reset();
    _lifecycle.reset();
    // The lock leaves the process-wide place as it goes.
    if (AppContext::I().pin == _pin.get())
        AppContext::I().pin = nullptr;
    _pin.reset();
    _fprint.reset();
    if (_shell) {
        BackgroundBridge::setShell(nullptr);
        _shell.reset();
    }
    _connectivity.reset();
    AppContext &ctx = AppContext::I();
    if (ctx.session == _session.get()) {
        ctx.session = nullptr;
        ctx.theme = nullptr;
        ctx.startup = nullptr;
    }
    _status.reset();
    _theme.reset();
    _session.reset();
}

void NormalLaunch::activate(const ActivationToken &token)
{
    if (QQuickWindow *shown = window())
        bringToFront(*shown, token);
}

void NormalLaunch::openLinks(const QStringList &links, const ActivationToken &token)
{
    activate(token);
    if (!_shell) {
        for (const QString &link : links) {
            if (const std::optional<LaunchLink> found = classifyLaunchLink(link))
                _earlyLinks.insert(static_cast<int>(found->kind), link);
        }
        return;
    }
    for (const QString &link : links)
        _shell->openLink(link);
}

void NormalLaunch::setPinEnvironment(PinLockEnvironment env)
{
    _pinEnv = std::make_unique<PinLockEnvironment>(std::move(env));
}

void NormalLaunch::listenTo(SingleInstance &instance)
{
    _handOvers.append(QObject::connect(
        &instance, &SingleInstance::openRequested, &instance,
        [this](const QStringList &links, const ActivationToken &token) { openLinks(links, token); }));
    _handOvers.append(QObject::connect(&instance, &SingleInstance::activateRequested, &instance,
                                       [this](const ActivationToken &token) { activate(token); }));
}

QQuickWindow *NormalLaunch::window() const
{
    if (!_engine || _engine->rootObjects().isEmpty())
        return nullptr;
    return qobject_cast<QQuickWindow *>(_engine->rootObjects().first());
}

QCoro::Task<bool> NormalLaunch::start()
{
    SessionEnvironment env = SessionEnvironment::standard();
    env.historySlicePause = _historySlicePause;
    // Each session's call engine runs its calls on GStreamer with this machine's devices.
    CallEngine::setFactory([make = _callMedia] {
        CallServiceDeps deps;
        deps.media = make ? make() : std::make_unique<GstCallMedia>();
        return std::make_unique<CallService>(std::move(deps));
    });
    _session = std::make_unique<TavoSession>(std::make_unique<PrefsTavoStore>(), std::move(env));
    // The older history waits for the window's first frame after restore (_restore).
    _session->holdHistoryLoad(true);
    _status = std::make_unique<StartupStatus>(_session.get());
    StartupStatus &status = *_status;
    step(status, QStringLiteral("тема"), [this] { _theme = ThemeController::load(); });
    step(status, QStringLiteral("оформление"), [] { AppearanceController::I().load(); });

    AppContext &ctx = AppContext::I();
    ctx.session = _session.get();
    ctx.theme = _theme.get();
    ctx.appearance = &AppearanceController::I();
    ctx.power = &PowerSaver::I();
    ctx.startup = _status.get();
    // The lock page covers the window until the PIN lock has read its state; the root view's
    // controller starts that reading.
    if (SecureStore::hasShared() && PrefsStore::hasShared()) {
        _pin = std::make_unique<PinLock>(SecureStore::shared(), PrefsStore::shared(),
                                         _pinEnv ? *_pinEnv : PinLockEnvironment::standard());
        _fprint = std::make_unique<FprintBiometry>();
        _pin->setBiometry(_fprint.get());
        PinLock::setInstance(_pin.get());
        ctx.pin = _pin.get();
        // Its reading goes on while the root view loads, so that the window's first frame can
        // already show the screen behind the cover (the root view's controller joins this read).
        fire(_pin->init());
    }

    // What the first frame draws is in place before the root view loads: the fonts (a font
    // added later would make the window lay all of its text out again), the stored language and
    // Qt's own texts in it.
    installAppFonts();
    step(status, QStringLiteral("язык"), [] { loadLocale(); });
    followLanguageInQtTexts();

    // The restore of the stored sign-in starts before the window loads and goes on while it
    // does. Without a stored sign-in it has ended already, and the window's first place is the
    // sign-in screen; else the window shows a plain cover until it ends.
    QCoro::Task<bool> restored = status.restore();

    // Set once per process: the style cannot change once Qt Quick Controls are loaded.
    if (QQuickStyle::name() != QLatin1String("Material"))
        QQuickStyle::setStyle(QStringLiteral("Material"));
    _engine = std::make_unique<QQmlApplicationEngine>();
    _engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    _engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Tavo/TavoApp.qml")));
    QQuickWindow *shown = window();
    if (!shown) {
        std::fprintf(stderr, "tavo: the root view did not load\n");
        co_return false;
    }
    reportFirstFrame(shown, _started);

    fire(_restore(std::move(restored)));
    _installListeners(shown);
    co_return true;
}

QCoro::Task<void> NormalLaunch::_restore(QCoro::Task<bool> restored)
{
    QPointer<StartupStatus> status(_status.get());
    co_await std::move(restored);
    if (!status)
        co_return;
    _releaseHistoryLoad();
    // `this` lives as long as its status does.
    try {
        co_await PushService::init(_session.get());
    } catch (...) {
        if (status)
            status->report(QStringLiteral("push-уведомления"), StartupStatus::reasonOf(std::current_exception()));
    }
}

// What conversations and calls need ahead, once a session is signed in: the font faces they draw
// with open in the idle turns; once the older history is in (work beside that load slows it down),
// whether this machine records, found on a worker, and the call page's file, read on the QML
// loader thread so that the first ring shows its page as soon as later rings do (reading it makes
// nothing: the page is made when a call shows). The sign-in screen opens no conversation and takes
// no call: a start there leaves all of it until someone has signed in (it would otherwise run
// beside the sign-in screen's first frames, and stay in memory).
void NormalLaunch::_prepareAhead(QPointer<TavoSession> session, QPointer<QQmlEngine> engine)
{
    if (!session)
        return;
    if (!session->me()) {
        auto signedIn = std::make_shared<QMetaObject::Connection>();
        *signedIn = QObject::connect(session, &TavoSession::changed, session, [signedIn, session, engine] {
            if (!session || !session->me())
                return;
            QObject::disconnect(*signedIn);
            _prepareAhead(session, engine);
        });
        return;
    }
    preloadFontFaces(session);
    const auto afterHistory = [engine] {
        VoiceRecorder::checkSupportAhead();
        if (engine && !engine->findChild<QQmlComponent *>(kCallPageAhead, Qt::FindDirectChildrenOnly)) {
            auto *page = new QQmlComponent(engine, QUrl(QStringLiteral("qrc:/qt/qml/Tavo/CallScreen.qml")),
                                           QQmlComponent::Asynchronous, engine);
            page->setObjectName(kCallPageAhead);
        }
    };
    if (session->historyLoading())
        QObject::connect(session, &TavoSession::historyLoaded, session, afterHistory, Qt::SingleShotConnection);
    else
        afterHistory();
}

// Restore has read what the first screen shows; the older history follows once the window has
// drawn it (or a second later, should the window not be drawn at all), so that its slices never
// stand before the first frame. What conversations and calls need ahead is prepared from then on
// too.
void NormalLaunch::_releaseHistoryLoad()
{
    QPointer<TavoSession> session(_session.get());
    QPointer<QQmlEngine> engine(_engine.get());
    const auto release = [session, engine] {
        if (!session)
            return;
        session->holdHistoryLoad(false);
        _prepareAhead(session, engine);
    };
    QQuickWindow *shown = window();
    if (!shown || !session) {
        release();
        return;
    }
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = QObject::connect(shown, &QQuickWindow::frameSwapped, session, [once, release] {
        QObject::disconnect(*once);
        release();
    });
    QTimer::singleShot(1000, session, release);
}

void NormalLaunch::_installListeners(QQuickWindow *window)
{
    StartupStatus &status = *_status;
    QPointer<StartupStatus> guard(_status.get());
    TavoSession *session = _session.get();

    step(status, QStringLiteral("наблюдение за сетью"), [this, session] {
        _connectivity = std::make_unique<ConnectivityMonitor>();
        QObject::connect(_connectivity.get(), &ConnectivityMonitor::changed, session,
                         [session](const ConnectivityKinds &kinds) {
                             session->networkCameBack();
                             TrafficMeter::I().updateConnectivity(kinds);
                         });
        // Without a source the subscription is skipped: the session still reconnects on its own.
        if (!_connectivity->start())
            std::fprintf(stderr, "tavo: network changes are not watched (no source on this system)\n");
    });

    fire(background(guard, QStringLiteral("счётчики трафика"), TrafficMeter::I()._ensureLoaded()));
    step(status, QStringLiteral("правила автозагрузки"), [] { AutoDownloadPolicy::I().load(); });
    fire(background(guard, QStringLiteral("энергосбережение"), PowerSaver::I().load()));
    step(status, QStringLiteral("энергосбережение"), [] { PowerSaver::I().start(); });

    // The desktop's own shell: message notifications on the session bus, and the links the
    // program was opened with. Without a bus the notification calls take their defaults.
    step(status, QStringLiteral("рабочий стол"), [this] {
        _shell = std::make_unique<DesktopShell>(QDBusConnection::sessionBus());
        _shell->raiseWindow = [this] { activate(); };
        // A closed lock hides what notifications show, as the stored choice to hide previews does.
        _shell->setPinLock(_pin.get());
        BackgroundBridge::setShell(_shell.get());
        // Nothing acts on a link above the lock: while it is closed (or has not read its state
        // yet) links wait, and go to their screens once it opens.
        if (PinLock *pin = _pin.get()) {
            DesktopShell *shell = _shell.get();
            shell->setLinksHeld(pin->locked());
            QObject::connect(pin, &PinLock::changed, shell, [shell, pin] { shell->setLinksHeld(pin->locked()); });
        }
    });
    if (_shell && PrefsStore::hasShared())
        fire(tellHidePreview(_shell.get()));
    BackgroundBridge::wire();
    // Links that came before the shell: the command line's, and any handed over meanwhile. Each
    // waits as pending until its screen takes it, unless the screen is already there.
    if (_shell) {
        const QMap<int, QString> early = std::exchange(_earlyLinks, {});
        for (const QString &link : early)
            _shell->openLink(link);
    }

    LifecycleHooks hooks;
    hooks.signedIn = [session] { return session->me().has_value(); };
    hooks.authRequired = [session] { return session->state() == SessionState::authRequired; };
    hooks.networkCameBack = [session] { session->networkCameBack(); };
    hooks.call = [session]() -> const CallEngine * { return &session->calls(); };
    hooks.startService = [] { fire(BackgroundBridge::start()); };
    hooks.stopService = [] { fire(BackgroundBridge::stop()); };
    hooks.updateCall = [](qint64 id, bool video, QString peer, QString phase) {
        fire(BackgroundBridge::updateCall(id, video, peer, phase));
    };
    hooks.setForeground = [](bool on) { setAppInForeground(on); };
    _lifecycle = std::make_unique<AppLifecycle>(hooks, _scheduler);

    // Resume: the window shown again after being hidden or minimised; pause: hidden or
    // minimised. Focus changes alone are neither.
    auto paused = std::make_shared<bool>(false);
    AppLifecycle *lifecycle = _lifecycle.get();
    QPointer<PinLock> pin(_pin.get());
    QObject::connect(window, &QWindow::visibilityChanged, window, [lifecycle, paused, pin](QWindow::Visibility v) {
        const bool away = v == QWindow::Hidden || v == QWindow::Minimized;
        if (away && !*paused) {
            *paused = true;
            lifecycle->onPause();
        } else if (!away && *paused) {
            *paused = false;
            lifecycle->onResume();
            if (pin)
                pin->onResume();
        }
    });
}

} // namespace tavo
