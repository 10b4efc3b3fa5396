#pragma once

// The root view's controller: the gate (PIN lock or the call overlay host around the sign-in
// screen or the home place), the place key that decides the cross-fade, the two themes built
// from the accent colour and the power saver, and how the start went (a failed restore of the
// stored sign-in, with a new try).

#include "session/session.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace tavo {

class ThemeController;
class AppearanceController;
class PowerSaver;
class StartupStatus;
class NotificationActions;
class PinLock;

// One brightness's colours by their Material 3 role names (the QML views read them from
// `toMap()`), and the sizes of the fields, buttons and top bars.
struct AppTheme {
    bool dark = false;
    QColor primary;
    QColor onPrimary;
    QColor primaryContainer;
    QColor onPrimaryContainer;
    QColor secondary;
    QColor onSecondary;
    QColor secondaryContainer;
    QColor onSecondaryContainer;
    QColor tertiary;
    QColor onTertiary;
    QColor tertiaryContainer;
    QColor onTertiaryContainer;
    QColor error;
    QColor onError;
    QColor errorContainer;
    QColor onErrorContainer;
    QColor background;
    QColor onBackground;
    QColor surface;
    QColor onSurface;
    QColor onSurfaceVariant;
    QColor surfaceContainerLowest;
    QColor surfaceContainerLow;
    QColor surfaceContainer;
    QColor surfaceContainerHigh;
    QColor surfaceContainerHighest;
    QColor fieldFill;
    QColor divider;
    QColor outline;
    QColor outlineVariant;
    qreal fieldRadius = 14;
    qreal focusBorderWidth = 1.6;
    qreal buttonHeight = 48;
    qreal buttonRadius = 14;
    qreal titleSize = 18;
    int titleWeight = 600;
    bool transitions = true;
    QVariantMap toMap() const;
};

// What the frame was started with; the QML views read it through TavoAppController.
struct AppContext {
    TavoSession *session = nullptr;
    ThemeController *theme = nullptr;
    AppearanceController *appearance = nullptr;
    PowerSaver *power = nullptr;
    // None outside the normal launch: then the start counts as done and faultless.
    StartupStatus *startup = nullptr;
    // The PIN lock the gate follows; none outside the normal launch: then it never locks.
    PinLock *pin = nullptr;
    static AppContext &I();
};

class TavoAppController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString placeKey READ placeKey NOTIFY placeChanged)
    // The lock page stands in front of everything: before the PIN lock has read its state, while
    // a PIN is set and the lock is closed, and over an account while the lock cannot read its
    // state (the sign-in screen has nothing to hide: there it stays reachable, with the start's
    // problems and their new try).
    Q_PROPERTY(bool locked READ locked NOTIFY lockChanged)
    // False until the PIN lock has read its state: the lock page is then a plain cover.
    Q_PROPERTY(bool lockReady READ lockReady NOTIFY lockChanged)
    // The PinLock the lock page unlocks; none without one.
    Q_PROPERTY(QObject *pinLock READ pinLockObject CONSTANT)
    Q_PROPERTY(QString accountName READ accountName NOTIFY placeChanged)
    Q_PROPERTY(QVariantMap theme READ theme NOTIFY themeChanged)
    Q_PROPERTY(QString locale READ locale NOTIFY themeChanged)
    // The program's session, handed on to the screens.
    Q_PROPERTY(QObject *session READ sessionObject CONSTANT)
    // The start's failures, one plain-text line each; empty when the start went well.
    Q_PROPERTY(QStringList startProblems READ startProblems NOTIFY startChanged)
    // The stored sign-in could not be restored: the window offers another try.
    Q_PROPERTY(bool restoreFailed READ restoreFailed NOTIFY startChanged)
    Q_PROPERTY(bool restoring READ restoring NOTIFY startChanged)
    // The window's overlay, where every popup lives, above the pages and the lock page alike.
    // While the lock page stands the overlay shows nothing and takes no input, every popup open
    // as the lock closed is closed (a question counts as answered no), and one that opens
    // meanwhile is closed as it comes. The desktop's own dialogs, outside the overlay, follow the
    // lock as well (ui/native_dialogs.h).
    Q_PROPERTY(QObject *overlay READ overlayObject WRITE setOverlayObject NOTIFY overlayChanged)

public:
    explicit TavoAppController(QObject *parent = nullptr);
    ~TavoAppController() override;

    enum class Brightness { light, dark };
    static AppTheme buildTheme(Brightness brightness, QColor accent, bool transitions);
    // "login" without an account or when the sign-in is no longer accepted, else the account id.
    static QString placeKeyFor(bool hasAccount, SessionState state, qint64 accountId);
    // The place while the first restore of the stored sign-in runs: a plain cover.
    static QString startKey() { return QStringLiteral("start"); }
    // The PIN screen shows while a PIN is set and the lock is not open.
    static bool lockedFor(bool hasPin, bool unlocked) { return hasPin && !unlocked; }
    // Whether the system asks for a dark look, judged by the window colour of its palette.
    static bool systemPrefersDark();

    QString placeKey() const;
    bool locked() const;
    bool lockReady() const;
    QObject *pinLockObject() const;
    QObject *overlayObject() const;
    void setOverlayObject(QObject *overlay);
    QString accountName() const;
    QVariantMap theme() const;
    QString locale() const;
    QObject *sessionObject() const;
    QStringList startProblems() const;
    bool restoreFailed() const;
    bool restoring() const;

    // Restores the stored sign-in again after a failed try.
    Q_INVOKABLE void retryStart();

    // A notification tap: marks the chat open and asks the view to show it; while locked it waits
    // until the lock opens.
    Q_INVOKABLE void openChat(qint64 chatId);
    std::optional<qint64> pendingChat() const { return _pendingChat; }

    // Key presses, mouse presses, the wheel and touches in any window restart the PIN lock's
    // idle time (at most once a second). While locked, no keyboard shortcut of the pages beneath
    // acts.
    bool eventFilter(QObject *watched, QEvent *event) override;

Q_SIGNALS:
    void placeChanged();
    void lockChanged();
    void themeChanged();
    void startChanged();
    void chatRequested(qint64 chatId);
    void overlayChanged();

private:
    void _onSessionChanged();
    void _onPinChanged();
    // The place shows a signed-in account.
    bool _showsAccount() const;
    // Reads the PIN lock's state again when an account would show while it could not.
    void _retryPinIfNeeded();
    // Seals the overlay while locked (hidden, deaf, its popups closed) and tells the desktop's
    // own dialogs; opens both otherwise.
    void _guardOverlay();

    QPointer<TavoSession> _session;
    QPointer<StartupStatus> _startup;
    QString _lastKey;
    QPointer<PinLock> _pin;
    QPointer<QQuickItem> _overlay;
    std::optional<qint64> _pendingChat;
    // Notification taps, call buttons and inline replies while this view lives.
    std::unique_ptr<NotificationActions> _actions;
};

} // namespace tavo
