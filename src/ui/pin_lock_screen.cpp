/*
 * Runs the PIN keypad: keys gather digits, the enter key has the lock check them, and the outcome
 * reaches the view through change signals. A refused code may bring a lockout, which a one-shot
 * timer asks the lock about again until no seconds are left. Apart from that, a window's first
 * frame starts one biometric attempt. The waits are coroutines nobody awaits, so each looks at a
 * guarded pointer to the controller before touching it again.
 */
#include "pin_lock_screen.h"

#include "session/pin_lock.h"
#include "session/session.h"

#include <QQuickWindow>

namespace tavo {

namespace pin_screen_detail {

// A QCoro task starts running when it is called and goes on after its handle is destroyed, so
// letting it go here does not cancel it. An exception that leaves it reaches no one.
void dropScreenTask(QCoro::Task<void> task)
{
    Q_UNUSED(task);
}

bool isDigitKey(const QString &key)
{
    // Compared as a range because QChar::isDigit would also accept the digits of other scripts.
    return key.size() == 1 && key.at(0) >= QLatin1Char('0') && key.at(0) <= QLatin1Char('9');
}

} // namespace pin_screen_detail


PinLockScreenController::PinLockScreenController(QObject *parent) : QObject(parent)
{
    // Single shot: the next tick is armed only after the lock has answered, so slow answers do not
    // pile up.
    _tick.setSingleShot(true);
    _tick.setInterval(1000);
    connect(&_tick, &QTimer::timeout, this, [this] { pin_screen_detail::dropScreenTask(_refresh()); });
}

PinLockScreenController::~PinLockScreenController()
{
    QObject::disconnect(_firstFrame);
}

QObject *PinLockScreenController::lockObject() const { return _lock.data(); }

// An object of another type casts to null and so clears the lock.
void PinLockScreenController::setLockObject(QObject *lock) { setLock(qobject_cast<PinLock *>(lock)); }

void PinLockScreenController::setLock(PinLock *lock)
{
    if (_lock == lock)
        return;
    if (_lock)
        disconnect(_lock, nullptr, this, nullptr);
    _lock = lock;
    if (_lock) {
        connect(_lock, &PinLock::changed, this, &PinLockScreenController::lockStateChanged);
        connect(_lock, &PinLock::biometryRunningChanged, this, &PinLockScreenController::lockStateChanged);
    }
    Q_EMIT lockChanged();
    // What the biometry getters answer depends on which lock is set, so a new lock counts as a
    // change of state too.
    Q_EMIT lockStateChanged();
}

void PinLockScreenController::setWindow(QQuickWindow *window)
{
    if (_window == window)
        return;
    _window = window;
    // Only the current window's frame may start the attempt, so the former window's connection
    // goes first.
    QObject::disconnect(_firstFrame);
    if (_window && !_biometryTried) {
        // Queued: the render thread may send it.
        _firstFrame = connect(
            _window, &QQuickWindow::frameSwapped, this,
            [this] {
                QObject::disconnect(_firstFrame);
                // Another frame's call may already be queued when the connection is cut; the flag
                // stops it.
                if (_biometryTried)
                    return;
                _biometryTried = true;
                biometricAttempt();
            },
            Qt::QueuedConnection);
    }
    Q_EMIT windowChanged();
}

bool PinLockScreenController::biometryOffered() const
{
    return _lock && _lock->biometryEnabled() && _lock->biometryAvailable();
}

bool PinLockScreenController::biometryRunning() const { return _lock && _lock->biometryRunning(); }

void PinLockScreenController::_setTyped(const QString &typed)
{
    if (_typed == typed)
        return;
    _typed = typed;
    Q_EMIT typedChanged();
}

void PinLockScreenController::_setError(const QString &text)
{
    if (_error == text)
        return;
    _error = text;
    Q_EMIT errorTextChanged();
}

void PinLockScreenController::_setLockout(int seconds)
{
    if (_lockout == seconds)
        return;
    _lockout = seconds;
    Q_EMIT lockoutSecondsChanged();
}

void PinLockScreenController::_setBusy(bool busy)
{
    if (_busy == busy)
        return;
    _busy = busy;
    Q_EMIT busyChanged();
}

void PinLockScreenController::press(const QString &key)
{
    // Nothing while a check runs (a second "✓" would count one wrong code twice) or the keypad is
    // locked out.
    if (_busy || _lockout > 0)
        return;
    if (key == eraseKey) {
        // With nothing typed the length is -1, for which left() returns the whole string, here
        // empty, so nothing changes.
        _setTyped(_typed.left(_typed.size() - 1));
        _setError(QString());
    } else if (key == enterKey) {
        pin_screen_detail::dropScreenTask(_verify());
    } else if (pin_screen_detail::isDigitKey(key) && _typed.size() < maxDigits) {
        _setTyped(_typed + key);
        _setError(QString());
    }
}

QCoro::Task<void> PinLockScreenController::_verify()
{
    if (_lockout > 0 || _typed.size() < minDigits || _busy || !_lock)
        co_return;
    QPointer<PinLockScreenController> self(this);
    QPointer<PinLock> lock(_lock);
    // Raised before the first wait, so a key pressed during the check finds it set.
    _setBusy(true);
    const QString pin = _typed;
    bool ok = false;
    QString failure;
    try {
        ok = co_await lock->verifyPin(pin);
    } catch (...) {
        // Only the text is kept here, since the controller may be gone and `self` is not checked
        // yet.
        failure = TavoSession::friendlyError(std::current_exception());
    }
    if (!self)
        co_return;
    if (!failure.isEmpty()) {
        // The store could not be read: nothing was counted.
        _setTyped(QString());
        _setError(failure);
        _setBusy(false);
        co_return;
    }
    // Also ends here when the lock was destroyed or opened another way during the check, so no
    // wrong code is reported then.
    if (ok || !lock || !lock->locked()) {
        // Open: the root view takes the screen away.
        _setTyped(QString());
        _setBusy(false);
        co_return;
    }
    int seconds = 0;
    try {
        seconds = co_await lock->retryDelaySeconds();
    } catch (...) {
        // An unreadable delay counts as none: the code still shows as wrong and the keypad stays
        // usable.
        seconds = 0;
    }
    if (!self)
        co_return;
    _setTyped(QString());
    _setError(seconds == 0 ? QStringLiteral("Неверный код")
                           : QStringLiteral("Слишком много попыток — подождите %1 с").arg(seconds));
    // Set before busy is lowered, so no key gets through between the two. With 30 seconds, press()
    // ignores keys until a refresh brings the count to 0.
    _setLockout(seconds);
    _setBusy(false);
    if (seconds > 0)
        _tick.start();
}

void PinLockScreenController::refreshLockout() { pin_screen_detail::dropScreenTask(_refresh()); }

QCoro::Task<void> PinLockScreenController::_refresh()
{
    if (!_lock)
        co_return;
    QPointer<PinLockScreenController> self(this);
    int seconds = 0;
    try {
        seconds = co_await _lock->retryDelaySeconds();
    } catch (...) {
        // The store could not be read: the keys stay usable, and a check says why.
        seconds = 0;
    }
    if (!self)
        co_return;
    // The error line keeps the seconds it showed when the code was refused.
    _setLockout(seconds);
    if (seconds > 0)
        _tick.start();
}

void PinLockScreenController::biometricAttempt() { pin_screen_detail::dropScreenTask(_biometric()); }

QCoro::Task<void> PinLockScreenController::_biometric()
{
    if (!biometryOffered())
        co_return;
    QPointer<PinLockScreenController> self(this);
    QPointer<PinLock> lock(_lock);
    const bool ok = co_await lock->authenticateBiometry();
    // Passing biometry does not open the lock by itself. The lock opened is the one that was
    // asked, even if another was set meanwhile.
    if (self && lock && ok)
        lock->unlock();
}

void PinLockScreenController::cancelBiometry()
{
    if (_lock)
        _lock->cancelBiometry();
}

} // namespace tavo
