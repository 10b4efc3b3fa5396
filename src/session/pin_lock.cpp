/*
 * Guards the program with a PIN. A salted PBKDF2 hash, the attempt count and the end of a lock-out
 * sit in the secure store; the idle interval and the biometry switch sit in the preferences.
 * init() must learn from the store whether a hash exists before the lock can open, and a failed
 * read is tried again on resume or at the next PIN check. Checking, setting and removing a PIN
 * take turns, so their store accesses do not mix. Activity restarts an idle timer that closes the
 * lock.
 */
#include "session/pin_lock.h"

#include "protocol/error_text.h"
#include "protocol/errors.h"
#include "store/prefs_store.h"
#include "store/secure_store.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QDateTime>
#include <QtConcurrent/QtConcurrentRun>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <exception>

namespace tavo {

namespace pin_lock_detail {

PinLock *g_instance = nullptr;

// derive() gives 32 bytes, which are 64 hex digits.
constexpr int kHashHexLength = 64;
constexpr int kSaltHexLength = 2 * PinLock::saltBytes;
// Touches from using the program come at most this often.
constexpr qint64 kActivityStepMs = 1000;

// Upper case is refused: toHex() writes lower case, and verifyPin() compares the hashes as text.
bool isLowerHex(const QString &text, int length)
{
    if (text.size() != length)
        return false;
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
    });
}

// A decimal integer, else none.
std::optional<qint64> parseDecimal(const QString &text)
{
    const QStringView digits = text.startsWith(QLatin1Char('-')) ? QStringView(text).mid(1) : QStringView(text);
    // 18 digits always fit in a qint64, so the conversion cannot overflow; longer text counts as
    // no number. The minus sign is not counted.
    if (digits.isEmpty() || digits.size() > 18)
        return std::nullopt;
    if (!std::all_of(digits.cbegin(), digits.cend(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }))
        return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

void logLine(const QString &line)
{
    std::fprintf(stderr, "tavo.pin: %s\n", qPrintable(line));
}

QString reasonOf(std::exception_ptr error)
{
    return errorTextOf(error).value_or(QStringLiteral("неизвестная ошибка"));
}

// A QCoro task starts at once and runs on after its handle is dropped; an exception from it
// reaches nobody.
void dropTask(QCoro::Task<void> task)
{
    Q_UNUSED(task);
}

} // namespace pin_lock_detail


// Holds the right to change the stored keys until it goes out of scope.
class PinLock::Turn {
public:
    // Make one only after _waitTurn() has returned: that call sets _busy, and this object merely
    // clears it, on every way out of the scope including an exception.
    explicit Turn(PinLock *lock) : _lock(lock) {}
    Turn(const Turn &) = delete;
    Turn &operator=(const Turn &) = delete;
    ~Turn()
    {
        if (!_lock)
            return;
        _lock->_busy = false;
        PinLock *lock = _lock.data();
        // Queued, so that waiters resume from the event loop and not inside this destructor while
        // the finishing coroutine is still unwinding. If the lock goes first, Qt drops the call.
        QMetaObject::invokeMethod(lock, [lock] { Q_EMIT lock->turnFreed(); }, Qt::QueuedConnection);
    }

private:
    QPointer<PinLock> _lock;
};

PinLockEnvironment PinLockEnvironment::standard()
{
    PinLockEnvironment env;
    env.nowMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
    return env;
}

std::chrono::seconds PinLock::lockOutAfter(int failures)
{
    if (failures < 3)
        return std::chrono::seconds(0);
    const qint64 n = std::min(failures, 1000);
    // Three failures give 30 s, four 90 s, five 150 s and twelve 570 s; from thirteen on the cap
    // of 600 s holds.
    return std::chrono::seconds(std::clamp<qint64>((n - 3) * 60 + 30, 30, 600));
}

PinLock &PinLock::instance()
{
    if (!pin_lock_detail::g_instance) {
        // Made once for the process and never taken down: the stores outlive it.
        pin_lock_detail::g_instance = new PinLock(SecureStore::shared(), PrefsStore::shared());
    }
    return *pin_lock_detail::g_instance;
}

void PinLock::setInstance(PinLock *lock) { pin_lock_detail::g_instance = lock; }

PinLock::PinLock(SecureStore &secure, PrefsStore &prefs, PinLockEnvironment env, QObject *parent)
    : QObject(parent), _secure(secure), _prefs(prefs), _env(std::move(env))
{
    if (!_env.nowMs)
        _env.nowMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
    // The own QTimer is wired up only when the environment brings no timer function; _touch()
    // makes the same choice.
    if (!_env.arm) {
        _ownTimer.setSingleShot(true);
        connect(&_ownTimer, &QTimer::timeout, this, [this] {
            _idleTimer = 0;
            _onIdle();
        });
    }
    _lastActivity = _now();
}

PinLock::~PinLock()
{
    // An armed timer of the environment would otherwise call back into a destroyed object.
    _cancelIdleTimer();
    if (pin_lock_detail::g_instance == this)
        pin_lock_detail::g_instance = nullptr;
}

// ---------------------------------------------------------------- the key derivation

QString PinLock::derive(const QString &pin, const QByteArray &salt, int iterations)
{
    // Each UTF-16 unit as one byte: for a PIN of digits, its ASCII text.
    QByteArray password(pin.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < pin.size(); ++i)
        password[i] = static_cast<char>(pin.at(i).unicode() & 0xFF);
    unsigned char out[32];
    const int ok = PKCS5_PBKDF2_HMAC(password.constData(), static_cast<int>(password.size()),
                                     reinterpret_cast<const unsigned char *>(salt.constData()),
                                     static_cast<int>(salt.size()), iterations, EVP_sha256(), sizeof out, out);
    // Comes before the check of the result, so the local copy of the PIN is wiped on failure too.
    OPENSSL_cleanse(password.data(), static_cast<size_t>(password.size()));
    if (ok != 1)
        throw TavoStateError(QStringLiteral("не удалось вычислить ключ кода-пароля"));
    const QString hex = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(out), sizeof out).toHex());
    OPENSSL_cleanse(out, sizeof out);
    return hex;
}

// The arguments are taken by value because a coroutine may outlive the caller's variables.
QCoro::Task<QString> PinLock::deriveOffThread(QString pin, QByteArray salt, int iterations)
{
    // Exceptions do not cross QtConcurrent: the worker hands back none on failure.
    QFuture<std::optional<QString>> future = QtConcurrent::run([pin, salt, iterations]() -> std::optional<QString> {
        try {
            return derive(pin, salt, iterations);
        } catch (...) {
            return std::nullopt;
        }
    });
    // The calling thread goes back to its event loop while the worker computes.
    const std::optional<QString> hash = co_await future;
    if (!hash)
        throw TavoStateError(QStringLiteral("не удалось вычислить ключ кода-пароля"));
    co_return *hash;
}

QByteArray PinLock::newSalt()
{
    QByteArray salt(saltBytes, Qt::Uninitialized);
    // Without random bytes the call fails, and no PIN is stored under a predictable salt.
    if (RAND_bytes(reinterpret_cast<unsigned char *>(salt.data()), saltBytes) != 1)
        throw SecureStoreError(QStringLiteral("нет источника случайных чисел"));
    return salt;
}

// ---------------------------------------------------------------- the idle timer

void PinLock::_touch()
{
    _lastActivity = _now();
    _cancelIdleTimer();
    // An interval of 0 arms no timer; the lock then closes through onResume() or lockNow().
    if (!_hasPin || _intervalMinutes <= 0)
        return;
    const std::chrono::milliseconds delay = std::chrono::minutes(_intervalMinutes);
    if (_env.arm) {
        _idleTimer = _env.arm(delay, [this] {
            _idleTimer = 0;
            _onIdle();
        });
    } else {
        _ownTimer.start(delay);
        // The own timer has no id, so 1 just marks it as armed; 0 means no timer.
        _idleTimer = 1;
    }
}

void PinLock::_cancelIdleTimer()
{
    if (_idleTimer == 0)
        return;
    if (_env.disarm)
        _env.disarm(_idleTimer);
    else if (!_env.arm)
        _ownTimer.stop();
    _idleTimer = 0;
}

void PinLock::_onIdle()
{
    // Checked again when the timer fires, since the state may have changed after it was armed.
    if (_hasPin && _unlocked)
        lockNow();
}

void PinLock::noteActivity()
{
    if (!_hasPin || !_unlocked || locked())
        return;
    // Spares a timer restart on every input event: one 400 ms after the last touch is ignored, one
    // after 1000 ms counts. The lock may thus close up to a second before the full interval since
    // the last input.
    if (_now() - _lastActivity < pin_lock_detail::kActivityStepMs)
        return;
    _touch();
}

// ---------------------------------------------------------------- state

QCoro::Task<void> PinLock::init()
{
    QPointer<PinLock> self(this);
    // A second caller waits for the running read and starts none of its own.
    if (_initRunning) {
        co_await qCoro(this, &PinLock::initEnded);
        co_return;
    }
    _initRunning = true;

    bool hasPin = false;
    std::exception_ptr failure;
    try {
        const std::optional<QString> hash = co_await _secure.read(hashKey);
        // An empty hash counts as no PIN.
        hasPin = hash && !hash->isEmpty();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // A missing value gives 0, and the stored one is held within a day; clamping as qint64 comes
    // before the cast, so a huge value cannot wrap.
    const int interval = static_cast<int>(std::clamp<qint64>(_prefs.getInt(intervalKey).value_or(0), 0, 24 * 60));
    const bool biometry = _prefs.getBool(biometryKey).value_or(false);
    bool available = false;
    if (_biometry) {
        try {
            available = co_await _biometry->available();
        } catch (...) {
            available = false;
        }
        if (!self)
            co_return;
    }

    // The members change together after the last await, so other code does not see a half-loaded
    // state.
    _initRunning = false;
    _ready = true;
    _intervalMinutes = interval;
    _biometryEnabled = biometry;
    _biometryAvailable = available;
    if (failure) {
        // Nothing says whether a PIN is set: the lock stays closed until a read answers.
        _loaded = false;
        _loadError = pin_lock_detail::reasonOf(failure);
        pin_lock_detail::logLine(QStringLiteral("the secure store could not be read, the lock stays closed: ")
                                 + _loadError);
    } else {
        _loaded = true;
        _loadError.clear();
        _hasPin = hasPin;
        // A restart does not open the lock.
        _unlocked = !hasPin;
        _touch();
    }
    // Sent before initEnded, though the members are already final for listeners of both.
    Q_EMIT changed();
    Q_EMIT initEnded();
}

void PinLock::unlock()
{
    // Checks nothing itself: verifyPin() gets here only after a match, and any other caller needs
    // its own proof.
    _unlocked = true;
    _touch();
    Q_EMIT changed();
}

void PinLock::lockNow()
{
    // Without a PIN a closed lock could not be opened again, so it stays open.
    if (!_hasPin)
        return;
    _unlocked = false;
    _cancelIdleTimer();
    Q_EMIT changed();
}

void PinLock::onResume()
{
    if (!_ready)
        return;
    // A failed read of the store is tried again each time the program comes back, unless one is
    // already running.
    if (!_loaded) {
        if (!_initRunning)
            pin_lock_detail::dropTask(init());
        return;
    }
    // Measured on the clock, so time during which the timer could not fire counts as well. With 5
    // minutes set, 300000 ms close the lock; with 0, every resume does.
    const qint64 idle = _now() - _lastActivity;
    if (_hasPin && _unlocked && idle >= qint64(_intervalMinutes) * 60000) {
        lockNow();
        return;
    }
    if (_unlocked)
        _touch();
}

QCoro::Task<void> PinLock::_waitTurn()
{
    // One turnFreed wakes all the waiters. The first to resume sets _busy, and the loop sends the
    // others back to wait; no await stands between the test and the set.
    while (_busy)
        co_await qCoro(this, &PinLock::turnFreed);
    _busy = true;
}

QCoro::Task<std::optional<qint64>> PinLock::_readInt(QString key)
{
    const std::optional<QString> text = co_await _secure.read(key);
    if (!text)
        co_return std::nullopt;
    // Text that is not a number reads the same as a missing key.
    co_return pin_lock_detail::parseDecimal(*text);
}

QCoro::Task<bool> PinLock::verifyPin(QString pin)
{
    QPointer<PinLock> self(this);
    co_await _waitTurn();
    if (!self)
        co_return false;
    Turn turn(this);

    if (!_loaded) {
        co_await init();
        if (!self)
            co_return false;
        // An unreadable store is reported as an error, so that it is not taken for a wrong PIN.
        if (!_loaded)
            throw SecureStoreError(_loadError);
        if (!_hasPin)
            co_return false; // nothing to check: the lock has opened by itself
    }

    const std::optional<QString> hash = co_await _secure.read(hashKey);
    if (!self)
        co_return false;
    const std::optional<QString> salt = co_await _secure.read(saltKey);
    if (!self)
        co_return false;
    using pin_lock_detail::isLowerHex;
    // A missing or malformed record cannot match; the answer is false and no attempt is counted.
    if (!hash || !salt || !isLowerHex(*hash, pin_lock_detail::kHashHexLength)
        || !isLowerHex(*salt, pin_lock_detail::kSaltHexLength))
        co_return false;
    const std::optional<qint64> until = co_await _readInt(lockUntilKey);
    if (!self)
        co_return false;
    // During a lock-out even the right PIN gets false. Nothing is derived and the attempt count
    // stays.
    if (until && *until > _now())
        co_return false;

    const QString derived = co_await deriveOffThread(pin, QByteArray::fromHex(salt->toLatin1()), _env.iterations);
    if (!self)
        co_return false;
    const QByteArray mine = derived.toLatin1();
    const QByteArray stored = hash->toLatin1();
    // CRYPTO_memcmp takes the same time wherever the first difference lies; it needs equal
    // lengths, hence the size test before it.
    if (mine.size() == stored.size() && CRYPTO_memcmp(mine.constData(), stored.constData(), mine.size()) == 0) {
        // Both resets come before unlock(): if a write throws, the lock stays closed although the
        // PIN was right.
        co_await _secure.write(attemptsKey, QStringLiteral("0"));
        if (!self)
            co_return false;
        co_await _secure.write(lockUntilKey, QStringLiteral("0"));
        if (!self)
            co_return false;
        unlock();
        co_return true;
    }

    const std::optional<qint64> before = co_await _readInt(attemptsKey);
    if (!self)
        co_return false;
    // A missing, broken or negative count starts from 0. The upper bound leaves room for the added
    // 1, so the later cast to int holds.
    const qint64 failures = std::clamp<qint64>(before.value_or(0), 0, INT_MAX - 1) + 1;
    co_await _secure.write(attemptsKey, QString::number(failures));
    if (!self)
        co_return false;
    if (failures >= 3) {
        // The third failure sets the end 30000 ms ahead. The count is not reset when the lock-out
        // runs out, so a fourth failure sets it 90000 ms ahead.
        const qint64 end = _now() + qint64(lockOutAfter(static_cast<int>(failures)).count()) * 1000;
        co_await _secure.write(lockUntilKey, QString::number(end));
    }
    co_return false;
}

QCoro::Task<int> PinLock::retryDelaySeconds()
{
    QPointer<PinLock> self(this);
    const std::optional<qint64> until = co_await _readInt(lockUntilKey);
    if (!self || !until)
        co_return 0;
    const qint64 remaining = *until - _now();
    if (remaining < 1)
        co_return 0;
    // Rounded up so that a wait of this length is enough: 1 ms left gives 1 s, 1001 ms give 2 s.
    co_return static_cast<int>(std::min<qint64>((remaining + 999) / 1000, INT_MAX));
}

QCoro::Task<void> PinLock::setPin(QString pin)
{
    QPointer<PinLock> self(this);
    co_await _waitTurn();
    if (!self)
        co_return;
    Turn turn(this);

    // Salt and hash are ready before the store is touched, so a failure up to here leaves the old
    // PIN in force.
    const QByteArray salt = newSalt();
    const QString hash = co_await deriveOffThread(pin, salt, _env.iterations);
    if (!self)
        co_return;
    // Nothing has changed when this fails.
    co_await _secure.remove(hashKey);
    if (!self)
        co_return;

    bool hashWritten = false;
    std::exception_ptr failure;
    try {
        // The old hash is already gone and the new one is written after its salt. A break in
        // between leaves no hash, which reads as no PIN, and not a hash paired with the wrong
        // salt.
        co_await _secure.write(saltKey, QString::fromLatin1(salt.toHex()));
        co_await _secure.write(hashKey, hash);
        // Tells the two failures apart: from here on the PIN is stored, even if the reset of the
        // count fails.
        hashWritten = true;
        co_await _secure.write(attemptsKey, QStringLiteral("0"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    _loaded = true;
    // Memory follows what the store now holds, so after a failed write no PIN is set and the lock
    // is open.
    _hasPin = hashWritten;
    _unlocked = true;
    _touch();
    Q_EMIT changed();
    if (failure) {
        pin_lock_detail::logLine((hashWritten ? QStringLiteral("the PIN was stored, its attempt count was not reset: ")
                                              : QStringLiteral("the PIN could not be stored, none is set now: "))
                                 + pin_lock_detail::reasonOf(failure));
        // Rethrown last, once the state is set and the listeners have been told.
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> PinLock::removePin()
{
    QPointer<PinLock> self(this);
    co_await _waitTurn();
    if (!self)
        co_return;
    Turn turn(this);

    // Nothing has changed when this fails.
    co_await _secure.remove(hashKey);
    if (!self)
        co_return;
    // The hash alone decides whether a PIN is set, so the state changes here, and a failed removal
    // of the other keys does not bring the PIN back.
    _loaded = true;
    _hasPin = false;
    _unlocked = true;
    _cancelIdleTimer();
    std::exception_ptr failure;
    try {
        co_await _secure.remove(saltKey);
        co_await _secure.remove(attemptsKey);
        co_await _secure.remove(lockUntilKey);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    Q_EMIT changed();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> PinLock::setIntervalMinutes(int minutes)
{
    // A negative number means 0, which turns the idle timer off.
    _intervalMinutes = std::max(minutes, 0);
    try {
        _prefs.setInt(intervalKey, _intervalMinutes);
    } catch (...) {
        // The value in memory stays in force.
    }
    // Restarts the countdown with the new length, or leaves it cancelled for 0.
    _touch();
    Q_EMIT changed();
    co_return;
}

QCoro::Task<void> PinLock::setBiometryEnabled(bool enabled)
{
    _biometryEnabled = enabled;
    try {
        _prefs.setBool(biometryKey, enabled);
    } catch (...) {
        // The value in memory stays in force.
    }
    Q_EMIT changed();
    // Nothing is awaited in this coroutine, so its work is done by the time the call returns.
    co_return;
}

QCoro::Task<bool> PinLock::authenticateBiometry()
{
    // A second request while one is running gets false at once and does not disturb the first.
    if (!_biometryEnabled || !_biometryAvailable || !_biometry || _biometryRunning)
        co_return false;
    QPointer<PinLock> self(this);
    _biometryRunning = true;
    Q_EMIT biometryRunningChanged();
    bool ok = false;
    try {
        ok = co_await _biometry->authenticate(biometryReason);
    } catch (...) {
        // An error of the device counts as a refusal.
        ok = false;
    }
    if (!self)
        co_return false;
    _biometryRunning = false;
    Q_EMIT biometryRunningChanged();
    // The answer does not open the lock by itself; the caller has to act on it.
    co_return ok;
}

void PinLock::cancelBiometry()
{
    // The running flag is left alone: authenticateBiometry() clears it when its own wait ends.
    if (_biometry && _biometryRunning)
        _biometry->cancel();
}

} // namespace tavo
