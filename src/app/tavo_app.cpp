#include "app/tavo_app.h"

#include "app/startup_status.h"
#include "l10n/l10n.h"
#include "native/background_bridge.h"
#include "native/notification_actions.h"
#include "session/pin_lock.h"
#include "theme/appearance.h"
#include "theme/power_saver.h"
#include "theme/theme_controller.h"
#include "theme/tonal_palette.h"
#include "ui/native_dialogs.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace tavo {

namespace {

void dropAppTask(QCoro::Task<void> task)
{
    Q_UNUSED(task);
}

// Closes every popup open in `overlay` (dialogs, sheets, menus, pickers, tool tips): the item of
// each open popup lies there, owned by its popup.
void closePopups(QQuickItem *overlay)
{
    if (!overlay)
        return;
    const QList<QQuickItem *> items = overlay->childItems();
    for (QQuickItem *item : items) {
        QObject *popup = item->parent();
        if (popup && popup->inherits("QQuickPopup") && popup->property("visible").toBool())
            QMetaObject::invokeMethod(popup, "close");
    }
}

} // namespace

AppContext &AppContext::I()
{
    static AppContext context;
    return context;
}

QVariantMap AppTheme::toMap() const
{
    return {
        {QStringLiteral("dark"), dark},
        {QStringLiteral("primary"), primary},
        {QStringLiteral("onPrimary"), onPrimary},
        {QStringLiteral("primaryContainer"), primaryContainer},
        {QStringLiteral("onPrimaryContainer"), onPrimaryContainer},
        {QStringLiteral("secondary"), secondary},
        {QStringLiteral("onSecondary"), onSecondary},
        {QStringLiteral("secondaryContainer"), secondaryContainer},
        {QStringLiteral("onSecondaryContainer"), onSecondaryContainer},
        {QStringLiteral("tertiary"), tertiary},
        {QStringLiteral("onTertiary"), onTertiary},
        {QStringLiteral("tertiaryContainer"), tertiaryContainer},
        {QStringLiteral("onTertiaryContainer"), onTertiaryContainer},
        {QStringLiteral("error"), error},
        {QStringLiteral("onError"), onError},
        {QStringLiteral("errorContainer"), errorContainer},
        {QStringLiteral("onErrorContainer"), onErrorContainer},
        {QStringLiteral("background"), background},
        {QStringLiteral("onBackground"), onBackground},
        {QStringLiteral("surface"), surface},
        {QStringLiteral("onSurface"), onSurface},
        {QStringLiteral("onSurfaceVariant"), onSurfaceVariant},
        {QStringLiteral("surfaceContainerLowest"), surfaceContainerLowest},
        {QStringLiteral("surfaceContainerLow"), surfaceContainerLow},
        {QStringLiteral("surfaceContainer"), surfaceContainer},
        {QStringLiteral("surfaceContainerHigh"), surfaceContainerHigh},
        {QStringLiteral("surfaceContainerHighest"), surfaceContainerHighest},
        {QStringLiteral("fieldFill"), fieldFill},
        {QStringLiteral("divider"), divider},
        {QStringLiteral("outline"), outline},
        {QStringLiteral("outlineVariant"), outlineVariant},
        {QStringLiteral("fieldRadius"), fieldRadius},
        {QStringLiteral("focusBorderWidth"), focusBorderWidth},
        {QStringLiteral("buttonHeight"), buttonHeight},
        {QStringLiteral("buttonRadius"), buttonRadius},
        {QStringLiteral("titleSize"), titleSize},
        {QStringLiteral("titleWeight"), titleWeight},
        {QStringLiteral("transitions"), transitions},
    };
}

AppTheme TavoAppController::buildTheme(Brightness brightness, QColor accent, bool transitions)
{
    AppTheme t;
    t.dark = brightness == Brightness::dark;
    accent.setAlpha(255);
    if (t.dark) {
        // 35 % of the way towards white.
        t.primary = QColor::fromRgbF(accent.redF() + (1 - accent.redF()) * 0.35,
                                     accent.greenF() + (1 - accent.greenF()) * 0.35,
                                     accent.blueF() + (1 - accent.blueF()) * 0.35);
        t.surface = QColor::fromRgba(0xFF17212B);
        t.onSurface = QColor::fromRgba(0xFFE6E9ED);
        t.onSurfaceVariant = QColor::fromRgba(0xFF9AA6B2);
        t.fieldFill = QColor::fromRgba(0xFF232E3C);
        t.error = QColor::fromRgba(0xFFFFB4AB);
    } else {
        t.primary = accent;
        t.surface = QColor(Qt::white);
        t.onSurface = QColor::fromRgba(0xFF1A1C1E);
        t.onSurfaceVariant = QColor::fromRgba(0xFF5F6B76);
        t.fieldFill = QColor::fromRgba(0xFFF1F3F5);
        t.error = QColor::fromRgba(0xFFBA1A1A);
    }
    t.divider = t.dark ? QColor::fromRgba(0xFF43474E) : QColor::fromRgba(0xFFC3C7CF);
    t.divider.setAlphaF(0.5);
    t.outline = t.dark ? QColor::fromRgba(0xFF8D9199) : QColor::fromRgba(0xFF73777F);
    t.outlineVariant = t.dark ? QColor::fromRgba(0xFF43474E) : QColor::fromRgba(0xFFC3C7CF);
    t.secondary = t.dark ? QColor::fromRgba(0xFFBCC7DB) : QColor::fromRgba(0xFF545F71);
    t.onSecondary = t.dark ? QColor::fromRgba(0xFF263141) : QColor(Qt::white);
    t.tertiary = t.dark ? QColor::fromRgba(0xFFDBBCE1) : QColor::fromRgba(0xFF6E5676);
    t.onTertiary = t.dark ? QColor::fromRgba(0xFF3E2845) : QColor(Qt::white);
    t.onError = t.dark ? QColor::fromRgba(0xFF690005) : QColor(Qt::white);
    t.errorContainer = t.dark ? QColor::fromRgba(0xFF93000A) : QColor::fromRgba(0xFFFFDAD6);
    t.onErrorContainer = t.dark ? QColor::fromRgba(0xFFFFDAD6) : QColor::fromRgba(0xFF410002);
    t.background = t.surface;
    t.onBackground = t.onSurface;

    // The surface containers, lowest to highest, step from the surface towards the text in the
    // blue-grey of the surfaces and the field fill, whatever the accent (light tones 100, 96.5,
    // 94.7, 92.7, 90.8; dark 8.8, 14.7, 16.6, 19.4, 22.2 around the surface's 12.2).
    if (t.dark) {
        t.surfaceContainerLowest = QColor::fromRgba(0xFF0F1A26);
        t.surfaceContainerLow = QColor::fromRgba(0xFF1B2632);
        t.surfaceContainer = QColor::fromRgba(0xFF1F2A36);
        t.surfaceContainerHigh = QColor::fromRgba(0xFF25303D);
        t.surfaceContainerHighest = QColor::fromRgba(0xFF2B3644);
    } else {
        t.surfaceContainerLowest = QColor(Qt::white);
        t.surfaceContainerLow = QColor::fromRgba(0xFFF4F5F7);
        t.surfaceContainer = QColor::fromRgba(0xFFEEF0F3);
        t.surfaceContainerHigh = QColor::fromRgba(0xFFE8EAEE);
        t.surfaceContainerHighest = QColor::fromRgba(0xFFE2E5EA);
    }

    // The tonal containers take the accent's hue, as the toolkit's scheme from a seed does: the
    // container at tone 90 in light and 30 in dark, its content at the far end (10, 90), so that
    // the pair reads the same (13 : 1 in light, 7 : 1 in dark) whatever the accent. The
    // secondary family is the accent's hue barely coloured, the tertiary one turned by 45°.
    const TonalPalette primaryTones = TonalPalette::of(accent, 40);
    const TonalPalette secondaryTones = TonalPalette::of(accent, 12);
    const TonalPalette tertiaryTones = TonalPalette::of(accent, 22, 45);
    const qreal container = t.dark ? 30 : 90;
    const qreal onContainer = t.dark ? 90 : 10;
    t.primaryContainer = primaryTones.tone(container);
    t.onPrimaryContainer = primaryTones.tone(onContainer);
    t.secondaryContainer = secondaryTones.tone(container);
    t.onSecondaryContainer = secondaryTones.tone(onContainer);
    t.tertiaryContainer = tertiaryTones.tone(container);
    t.onTertiaryContainer = tertiaryTones.tone(onContainer);

    // The primary is the accent itself (light) or lightened (dark) rather than the scheme's own
    // primary tone, so what is drawn on it is chosen against it: the scheme's content colour
    // (white in light, the primary's tone 20 in dark) while it keeps 3 : 1, the contrast icons
    // and bold labels on the primary's buttons need, else the other end (the primary's tone 10
    // in light, white in dark). The default blue keeps its white (3.3 : 1); a light accent such
    // as orange or green, and as a rule the dark theme's lightened primary, get dark content.
    const QColor schemeOnPrimary = t.dark ? primaryTones.tone(20) : QColor(Qt::white);
    const QColor otherOnPrimary = t.dark ? QColor(Qt::white) : primaryTones.tone(10);
    t.onPrimary = contrastRatio(t.primary, schemeOnPrimary) >= 3
            || contrastRatio(t.primary, schemeOnPrimary) >= contrastRatio(t.primary, otherOnPrimary)
        ? schemeOnPrimary
        : otherOnPrimary;
    t.transitions = transitions;
    return t;
}

QString TavoAppController::placeKeyFor(bool hasAccount, SessionState state, qint64 accountId)
{
    if (!hasAccount || state == SessionState::authRequired)
        return QStringLiteral("login");
    return QString::number(accountId);
}

bool TavoAppController::systemPrefersDark()
{
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

TavoAppController::TavoAppController(QObject *parent)
    : QObject(parent), _session(AppContext::I().session), _startup(AppContext::I().startup)
{
    if (_session)
        connect(_session, &TavoSession::changed, this, &TavoAppController::_onSessionChanged);
    if (_startup) {
        connect(_startup, &StartupStatus::changed, this, [this] {
            Q_EMIT startChanged();
            _onSessionChanged();
        });
    }
    _lastKey = placeKey();
    const AppContext &ctx = AppContext::I();
    if (ctx.theme)
        connect(ctx.theme, &ThemeController::changed, this, &TavoAppController::themeChanged);
    if (ctx.appearance)
        connect(ctx.appearance, &AppearanceController::changed, this, &TavoAppController::themeChanged);
    if (ctx.power)
        connect(ctx.power, &PowerSaver::changed, this, &TavoAppController::themeChanged);
    connect(&LocaleNotifier::I(), &LocaleNotifier::valueChanged, this, &TavoAppController::themeChanged);
    if (_session) {
        _actions = std::make_unique<NotificationActions>(*_session);
        _actions->onOpenChat = [this](qint64 chatId) { openChat(chatId); };
        _actions->setPinLock(ctx.pin);
        _actions->attach();
    }
    connect(this, &TavoAppController::lockChanged, this, &TavoAppController::_guardOverlay);
    _pin = ctx.pin;
    if (_pin) {
        connect(_pin, &PinLock::changed, this, &TavoAppController::_onPinChanged);
        QCoreApplication::instance()->installEventFilter(this);
        // Until it has read its state the lock page is a plain cover.
        if (!_pin->ready())
            dropAppTask(_pin->init());
    }
    _guardOverlay();
}

TavoAppController::~TavoAppController()
{
    if (_actions) {
        BackgroundBridge::clearActionSlots();
        _actions.reset();
    }
}

QString TavoAppController::placeKey() const
{
    if (_startup && !_startup->firstRestoreDone())
        return startKey();
    if (!_session)
        return QStringLiteral("login");
    const auto &me = _session->me();
    return placeKeyFor(me.has_value(), _session->state(), me ? me->id() : 0);
}

QString TavoAppController::accountName() const
{
    if (!_session || !_session->me())
        return {};
    const auto &me = *_session->me();
    const QString display = QString::fromStdString(me.display_name());
    return display.isEmpty() ? QString::fromStdString(me.username()) : display;
}

void TavoAppController::_onSessionChanged()
{
    const QString key = placeKey();
    if (key != _lastKey) {
        _lastKey = key;
        // The gate first: an account never shows for a moment before the lock page covers it.
        _retryPinIfNeeded();
        if (_pin)
            Q_EMIT lockChanged();
        Q_EMIT placeChanged();
    }
}

QVariantMap TavoAppController::theme() const
{
    const AppContext &ctx = AppContext::I();
    const quint32 accent = ctx.appearance ? ctx.appearance->accent : 0xFF3390EC;
    const bool transitions = ctx.power ? ctx.power->allowsTransitions() : true;
    bool dark = false;
    if (ctx.theme) {
        switch (ctx.theme->effectiveMode()) {
        case ThemeController::Mode::dark:
            dark = true;
            break;
        case ThemeController::Mode::light:
            dark = false;
            break;
        case ThemeController::Mode::system:
            dark = systemPrefersDark();
            break;
        }
    }
    return buildTheme(dark ? Brightness::dark : Brightness::light, QColor::fromRgba(accent), transitions).toMap();
}

QString TavoAppController::locale() const
{
    return currentLocale();
}

QObject *TavoAppController::sessionObject() const
{
    return _session.data();
}

QStringList TavoAppController::startProblems() const
{
    return _startup ? _startup->lines() : QStringList();
}

bool TavoAppController::restoreFailed() const
{
    return _startup && _startup->restoreFailed();
}

bool TavoAppController::restoring() const
{
    return _startup && _startup->restoring();
}

void TavoAppController::retryStart()
{
    if (_startup)
        _startup->retry();
}

void TavoAppController::openChat(qint64 chatId)
{
    if (locked()) {
        // Opening the chat now would mark it read behind the lock screen.
        _pendingChat = chatId;
        return;
    }
    if (_session)
        _session->markChatOpen(chatId);
    Q_EMIT chatRequested(chatId);
}

bool TavoAppController::locked() const
{
    if (!_pin)
        return false;
    if (!_pin->ready())
        return true;
    if (!_pin->loaded())
        return _showsAccount();
    return _pin->locked();
}

bool TavoAppController::lockReady() const
{
    return !_pin || (_pin->ready() && !(_pin->reading() && !_pin->loaded()));
}

bool TavoAppController::_showsAccount() const
{
    const QString key = placeKey();
    return key != QLatin1String("login") && key != startKey();
}

void TavoAppController::_retryPinIfNeeded()
{
    if (_pin && _pin->ready() && !_pin->loaded() && !_pin->reading() && _showsAccount())
        dropAppTask(_pin->init());
}

QObject *TavoAppController::pinLockObject() const
{
    return _pin.data();
}

QObject *TavoAppController::overlayObject() const
{
    return _overlay.data();
}

void TavoAppController::setOverlayObject(QObject *overlay)
{
    QQuickItem *item = qobject_cast<QQuickItem *>(overlay);
    if (item == _overlay)
        return;
    if (_overlay)
        disconnect(_overlay, nullptr, this, nullptr);
    _overlay = item;
    if (_overlay) {
        // A popup that opens while locked (an answer that came late, say) closes as it comes; from
        // the event loop, once its opening has run its course.
        connect(_overlay, &QQuickItem::childrenChanged, this,
                [this] {
                    if (locked())
                        closePopups(_overlay);
                },
                Qt::QueuedConnection);
    }
    _guardOverlay();
    Q_EMIT overlayChanged();
}

void TavoAppController::_guardOverlay()
{
    // The desktop's own dialogs stand outside the overlay: they are rejected, and their answers
    // dropped, by their own guard.
    NativeDialogs::I().setLocked(locked());
    if (!_overlay)
        return;
    const bool sealed = locked();
    // Hidden and deaf at once: a closing popup's animation shows nothing above the lock page and
    // takes no click.
    _overlay->setOpacity(sealed ? 0 : 1);
    _overlay->setEnabled(!sealed);
    if (sealed)
        closePopups(_overlay);
}

bool TavoAppController::eventFilter(QObject *watched, QEvent *event)
{
    // The pages beneath the lock page are hidden, but their shortcuts would still act.
    if (event->type() == QEvent::Shortcut && locked())
        return true;
    if (_pin && watched && watched->isWindowType()) {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
            _pin->noteActivity();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void TavoAppController::_onPinChanged()
{
    // The lock page follows every change; the cover turns into the keypad once it is ready.
    Q_EMIT lockChanged();
    if (!locked() && _pendingChat) {
        const qint64 chatId = *_pendingChat;
        _pendingChat.reset();
        openChat(chatId);
    }
}

} // namespace tavo
