#pragma once

// The program's optional PIN: its salted key derivation and the failed-attempt lock-out in the
// secure store, the idle interval and the biometry switch in the preferences, the locked or
// unlocked state in memory, and the idle timer.
//
// The stored hash is PBKDF2-HMAC-SHA256 of the PIN's digits with a random 16-byte salt at
// 600,000 iterations, so that whoever reads the store pays about a tenth of a second per guess.
// A 4-digit PIN still falls in about half an hour of one core that way: the secure store is what
// keeps it; at the keypad the lock-outs (30 s to 600 s, kept across restarts) hold.
//
// State on start: until `init` has read the store the lock counts as closed (the root view shows
// a plain cover), and a stored PIN keeps it closed after a restart. A store that cannot be read
// keeps it closed too: `init` is tried again at each resume and each check, and a read that then
// finds no PIN opens it by itself.
//
// Everything runs on the UI thread except the key derivation, which runs on a worker thread and
// is awaited; the store reads and writes of one operation follow one another, and operations that
// change the stored keys (check, set, remove) take turns.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace tavo {

class SecureStore;
class PrefsStore;

// The platform's biometric check.
class Biometry {
public:
    virtual ~Biometry() = default;
    // Whether the device can check biometrics for this user now; false on any failure.
    virtual QCoro::Task<bool> available() = 0;
    // Asks for a biometric check; true only when it succeeded. False when it failed, was
    // cancelled, timed out or could not be asked. Never throws.
    virtual QCoro::Task<bool> authenticate(QString reason) = 0;
    // Ends a running authenticate() with false; nothing when none runs.
    virtual void cancel() = 0;
};

// Time and the idle timer; tests put their own clock and timers.
struct PinLockEnvironment {
    // Now, in milliseconds since the epoch.
    std::function<qint64()> nowMs;
    // Arms a one-shot timer and gives its handle; `disarm` cancels it. Empty: a QTimer of the lock.
    std::function<int(std::chrono::milliseconds, std::function<void()>)> arm;
    std::function<void(int)> disarm;
    // PBKDF2 iterations of a new PIN and of every check.
    int iterations = 600000;

    // The system clock and the lock's own timer.
    static PinLockEnvironment standard();
};

class PinLock : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasPin READ hasPin NOTIFY changed)
    Q_PROPERTY(bool unlocked READ unlocked NOTIFY changed)
    Q_PROPERTY(bool biometryAvailable READ biometryAvailable NOTIFY changed)
    Q_PROPERTY(bool biometryEnabled READ biometryEnabled NOTIFY changed)
    Q_PROPERTY(int intervalMinutes READ intervalMinutes NOTIFY changed)
    // The first `init` has ended (well or not).
    Q_PROPERTY(bool ready READ ready NOTIFY changed)
    // Whether the lock page must stand in front of everything.
    Q_PROPERTY(bool locked READ locked NOTIFY changed)
    // A biometric request is running (the window shows its prompt).
    Q_PROPERTY(bool biometryRunning READ biometryRunning NOTIFY biometryRunningChanged)

public:
    static inline const QString hashKey = QStringLiteral("tavo.pin.hash");
    static inline const QString saltKey = QStringLiteral("tavo.pin.salt");
    static inline const QString attemptsKey = QStringLiteral("tavo.pin.attempts");
    static inline const QString lockUntilKey = QStringLiteral("tavo.pin.lock_until");
    static inline const QString intervalKey = QStringLiteral("tavo.pin.interval_minutes");
    static inline const QString biometryKey = QStringLiteral("tavo.pin.biometry");
    static inline const QString biometryReason = QStringLiteral("Разблокируйте Tavo");
    static constexpr int saltBytes = 16;
    // A check refused after the n-th failure in a row locks the keypad this long.
    static std::chrono::seconds lockOutAfter(int failures);

    // The process-wide lock: the one set with setInstance, else one made on first use over the
    // shared stores, the system clock and no biometry.
    static PinLock &instance();
    static void setInstance(PinLock *lock);

    PinLock(SecureStore &secure, PrefsStore &prefs, PinLockEnvironment env = PinLockEnvironment::standard(),
            QObject *parent = nullptr);
    ~PinLock() override;

    // None: biometry is unavailable. Set before `init`.
    void setBiometry(Biometry *biometry) { _biometry = biometry; }

    bool hasPin() const { return _hasPin; }
    bool unlocked() const { return _unlocked; }
    bool biometryAvailable() const { return _biometryAvailable; }
    bool biometryEnabled() const { return _biometryEnabled; }
    int intervalMinutes() const { return _intervalMinutes; }
    bool ready() const { return _ready; }
    // The last `init` read the store.
    bool loaded() const { return _loaded; }
    // An `init` is reading the store now.
    bool reading() const { return _initRunning; }
    bool locked() const { return !_ready || !_loaded || (_hasPin && !_unlocked); }
    bool biometryRunning() const { return _biometryRunning; }
    qint64 lastActivityMs() const { return _lastActivity; }
    bool idleTimerArmed() const { return _idleTimer != 0; }

    // Loads the state. Handles its own failures: the lock then stays closed and `loaded` false.
    QCoro::Task<void> init();
    // Checks a PIN and opens the lock on success. False for a wrong PIN, during a lock-out, or
    // when no PIN is stored. Throws SecureStoreError when the store cannot be read (no attempt
    // is counted then).
    QCoro::Task<bool> verifyPin(QString pin);
    // Whole seconds until the lock-out ends, rounded up; 0 when there is none. Throws
    // SecureStoreError.
    QCoro::Task<int> retryDelaySeconds();
    // Opens without a PIN (after a biometric success).
    void unlock();
    // Closes at once when a PIN is set.
    void lockNow();
    // The program came back to the foreground.
    void onResume();
    // Stores a new PIN (its form is the caller's business) and opens the lock. The old hash is
    // deleted first: a store failure on the way leaves no PIN rather than a pair no PIN matches,
    // and reaches the caller.
    QCoro::Task<void> setPin(QString pin);
    // Deletes the four stored keys; no PIN, open. Throws SecureStoreError.
    QCoro::Task<void> removePin();
    QCoro::Task<void> setIntervalMinutes(int minutes);
    QCoro::Task<void> setBiometryEnabled(bool enabled);
    // The biometric request, when biometry is enabled and available; false otherwise.
    QCoro::Task<bool> authenticateBiometry();
    // Ends a running biometric request (its answer is then false).
    Q_INVOKABLE void cancelBiometry();
    // The program is being used (a key, a click, the wheel, a touch): restarts the idle time
    // while the lock is open, at most once a second.
    void noteActivity();

    // The stored form of `pin` with `salt`: PBKDF2-HMAC-SHA256 of its ASCII digits, 32 bytes as
    // 64 lower-case hexadecimal characters.
    static QString derive(const QString &pin, const QByteArray &salt, int iterations);
    // The same on a worker thread.
    static QCoro::Task<QString> deriveOffThread(QString pin, QByteArray salt, int iterations);
    // 16 bytes from the system's secure random source. Throws SecureStoreError when it fails.
    static QByteArray newSalt();

Q_SIGNALS:
    void changed();
    void biometryRunningChanged();
    // Internal: an operation that changes the stored keys has ended.
    void turnFreed();
    // Internal: an `init` has ended.
    void initEnded();

private:
    class Turn;
    QCoro::Task<void> _waitTurn();
    void _touch();
    void _cancelIdleTimer();
    void _onIdle();
    qint64 _now() const { return _env.nowMs(); }
    QCoro::Task<std::optional<qint64>> _readInt(QString key);

    SecureStore &_secure;
    PrefsStore &_prefs;
    PinLockEnvironment _env;
    Biometry *_biometry = nullptr;
    QTimer _ownTimer;

    bool _hasPin = false;
    bool _unlocked = true;
    bool _biometryAvailable = false;
    bool _biometryEnabled = false;
    int _intervalMinutes = 0;
    qint64 _lastActivity = 0;
    int _idleTimer = 0;

    bool _ready = false;
    bool _loaded = false;
    // Why the last `init` could not read the store.
    QString _loadError;
    bool _initRunning = false;
    bool _busy = false;
    bool _biometryRunning = false;
};

} // namespace tavo
