/*
 * Drives the privacy page from three sources: the session for the block list and the account's
 * auto-delete default, PinLock for the code and its options, and a few fields here for loading and
 * busy state. Slow operations are coroutines that report their outcome through signals. Those that
 * are members keep a copy of the _alive flag and test it before touching the controller again,
 * while the detached lambdas use a QPointer for the same purpose. The code operations share _busy,
 * so one runs at a time.
 */
#include "screens/settings/settings_privacy_screen.h"

// chat_menu.h reads the screen state inline.
#include "screens/conversation/chat_screen.h"
#include "screens/conversation/actions/chat_menu.h"
#include "session/pin_lock.h"
#include "session/session.h"

namespace tavo {

namespace {
// Minutes of idling, in the order the page lists them; 0 has its own wording in _intervalLabel.
constexpr int kIntervals[] = {0, 1, 5, 15, 30, 60};
} // namespace

SettingsPrivacyScreenController::SettingsPrivacyScreenController(QObject *parent) : SessionBoundController(parent) {}

SettingsPrivacyScreenController::~SettingsPrivacyScreenController()
{
    *_alive = false;
}

void SettingsPrivacyScreenController::connectSession(TavoSession *session)
{
    // The session may be null, in which case there is nothing to listen to and blocked() returns
    // an empty list.
    if (session)
        connect(session, &TavoSession::changed, this, &SettingsPrivacyScreenController::blockedChanged);
}

void SettingsPrivacyScreenController::sessionReplaced()
{
    Q_EMIT blockedChanged();
}

void SettingsPrivacyScreenController::setPinLock(PinLock *lock)
{
    // Without this the previous lock would go on raising pinChanged. The QPointer is already null
    // if that lock has been destroyed.
    if (_pin)
        disconnect(_pin, nullptr, this, nullptr);
    _pin = lock;
    connect(&_lock(), &PinLock::changed, this, &SettingsPrivacyScreenController::pinChanged);
    Q_EMIT pinChanged();
}

PinLock &SettingsPrivacyScreenController::_lock() const
{
    return _pin ? *_pin : PinLock::instance();
}

void SettingsPrivacyScreenController::componentComplete()
{
    // A lock given through setPinLock is connected there, so only the shared instance still needs
    // its connection.
    if (!_pin)
        connect(&_lock(), &PinLock::changed, this, &SettingsPrivacyScreenController::pinChanged);
    _loadAutoDelete();
}

QStringList SettingsPrivacyScreenController::blocked() const
{
    return _session ? _session->blockedOrder() : QStringList();
}

void SettingsPrivacyScreenController::unblock(const QString &username)
{
    if (!_session)
        return;
    // The lambda captures nothing, since its closure is gone after the first suspension.
    // Everything it needs travels as by-value parameters held in the coroutine frame.
    [](QPointer<TavoSession> session, QPointer<SettingsPrivacyScreenController> self,
       QString username) -> QCoro::Task<void> {
        try {
            co_await session->unblock(username);
        } catch (...) {
            // The page may have been closed while the request ran; the QPointer is null then and
            // the error is dropped.
            if (self)
                Q_EMIT self->notice(TavoSession::friendlyError(std::current_exception()));
        }
    }(_session, this, username);
}

QCoro::Task<void> SettingsPrivacyScreenController::_loadAutoDelete()
{
    const std::shared_ptr<bool> alive = _alive;
    QPointer<TavoSession> session = _session;
    std::optional<quint32> value;
    if (session) {
        try {
            value = (co_await session->accountSettings()).autoDeletePrivateAfter;
        } catch (...) {
            // Not reported: the tile reads "Выключено".
        }
    }
    if (!*alive)
        co_return;
    _autoDelete = value;
    // Set even when there was no session or the request failed, so the tile leaves its "reading"
    // text in every case.
    _autoDeleteLoaded = true;
    Q_EMIT autoDeleteChanged();
}

QString SettingsPrivacyScreenController::autoDeleteText() const
{
    // Has to come first: before loading, _autoDelete is empty too and would read as "off".
    if (!_autoDeleteLoaded)
        return QStringLiteral("Читается из настроек аккаунта…");
    if (!_autoDelete || *_autoDelete == 0)
        return QStringLiteral("Выключено");
    return ChatMenuController::_autoDeleteLabel(qint64(*_autoDelete));
}

QVariantList SettingsPrivacyScreenController::autoDeleteChoices() const
{
    QVariantList list;
    for (const qint64 seconds : ChatMenuController::autoDeletePresets())
        list.append(QVariantMap{{QStringLiteral("seconds"), seconds},
                                {QStringLiteral("label"), ChatMenuController::_autoDeleteLabel(seconds)}});
    return list;
}

void SettingsPrivacyScreenController::chooseAutoDelete(double seconds)
{
    if (!_session || seconds < 0)
        return;
    // The number arrives as a double and its fraction is cut off, so 86400.0 is sent as 86400.
    const quint32 value = quint32(seconds);
    [](QPointer<TavoSession> session, QPointer<SettingsPrivacyScreenController> self,
       quint32 value) -> QCoro::Task<void> {
        try {
            // Off is sent as 0, which the server reads as off; an empty record would leave a
            // merging server's old value in place while the tile said off.
            co_await session->setAutoDeletePrivateAfter(value);
        } catch (...) {
            if (self)
                Q_EMIT self->notice(TavoSession::friendlyError(std::current_exception()));
            co_return;
        }
        if (!self)
            co_return;
        // Reached only after the server call succeeded, so a failed choice leaves the tile at its
        // old value. Zero is kept as an empty optional, which autoDeleteText treats the same way.
        self->_autoDelete = value == 0 ? std::nullopt : std::optional<quint32>(value);
        Q_EMIT self->autoDeleteChanged();
    }(_session, this, value);
}

bool SettingsPrivacyScreenController::hasPin() const
{
    return _lock().hasPin();
}

bool SettingsPrivacyScreenController::biometryAvailable() const
{
    return _lock().biometryAvailable();
}

bool SettingsPrivacyScreenController::biometryOn() const
{
    // The stored switch alone is not enough: if biometry stops being available, the page shows it
    // as off though the setting is still there.
    return _lock().biometryEnabled() && _lock().biometryAvailable();
}

QString SettingsPrivacyScreenController::_intervalLabel(int minutes)
{
    if (minutes == 0)
        return QStringLiteral("Немедленно после сворачивания");
    return QStringLiteral("Через ") + QString::number(minutes) + QStringLiteral(" мин");
}

QString SettingsPrivacyScreenController::intervalText() const
{
    return _intervalLabel(_lock().intervalMinutes());
}

QVariantList SettingsPrivacyScreenController::intervalChoices() const
{
    QVariantList list;
    for (const int minutes : kIntervals)
        list.append(QVariantMap{{QStringLiteral("minutes"), minutes}, {QStringLiteral("label"), _intervalLabel(minutes)}});
    return list;
}

void SettingsPrivacyScreenController::setBiometry(bool on)
{
    if (!hasPin() || !biometryAvailable())
        return;
    _lock().setBiometryEnabled(on);
}

void SettingsPrivacyScreenController::setInterval(int minutes)
{
    if (!hasPin())
        return;
    _lock().setIntervalMinutes(minutes);
}

void SettingsPrivacyScreenController::lockNow()
{
    if (hasPin())
        _lock().lockNow();
}

bool SettingsPrivacyScreenController::validPin(const QString &code)
{
    // The length is tested first, then each character against '0' to '9'. "0429" passes, "123" is
    // too short, and "12a4" fails at the letter. Digits of other scripts are refused as well.
    if (code.size() < 4 || code.size() > 8)
        return false;
    for (const QChar c : code)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

void SettingsPrivacyScreenController::_setBusy(bool busy)
{
    if (busy == _busy)
        return;
    _busy = busy;
    Q_EMIT busyChanged();
}

void SettingsPrivacyScreenController::submitCode(const QString &code)
{
    if (_busy)
        return;
    // With a PIN set, the code is taken as the current one and only verified; otherwise it is the
    // new PIN and goes through the format check.
    if (hasPin())
        _checkThenAsk(code.trimmed());
    else
        submitNewCode(code);
}

void SettingsPrivacyScreenController::submitNewCode(const QString &code)
{
    if (_busy)
        return;
    const QString trimmed = code.trimmed();
    // Validation sees the trimmed text, so " 1234 " is accepted and stored as "1234".
    if (!validPin(trimmed)) {
        Q_EMIT notice(QStringLiteral("Код должен быть от 4 цифр"));
        return;
    }
    _store(trimmed);
}

void SettingsPrivacyScreenController::disable(const QString &code)
{
    if (!_busy)
        _disable(code.trimmed());
}

QCoro::Task<void> SettingsPrivacyScreenController::_checkThenAsk(QString code)
{
    const std::shared_ptr<bool> alive = _alive;
    QPointer<PinLock> lock = &_lock();
    // The coroutine runs up to its first suspension inside the caller, so _busy is already set
    // when submitCode returns and a second tap is ignored.
    _setBusy(true);
    bool right = false;
    QString failure;
    try {
        right = co_await lock->verifyPin(code);
    } catch (...) {
        failure = TavoSession::friendlyError(std::current_exception());
    }
    if (!*alive)
        co_return;
    // Cleared before the signals below, because a handler of newCodeRequested may call
    // submitNewCode directly and that returns early while busy.
    _setBusy(false);
    // An exception leaves right at false, so the failure has to be tested first or an error would
    // be shown as a wrong code.
    if (!failure.isEmpty())
        Q_EMIT notice(failure);
    else if (!right)
        Q_EMIT notice(QStringLiteral("Текущий код неверен"));
    else
        Q_EMIT newCodeRequested();
}

QCoro::Task<void> SettingsPrivacyScreenController::_store(QString code)
{
    const std::shared_ptr<bool> alive = _alive;
    QPointer<PinLock> lock = &_lock();
    _setBusy(true);
    QString failure;
    try {
        co_await lock->setPin(code);
    } catch (...) {
        failure = TavoSession::friendlyError(std::current_exception());
    }
    // Checked before _setBusy, which reads and writes members and emits a signal.
    if (!*alive)
        co_return;
    _setBusy(false);
    Q_EMIT notice(failure.isEmpty() ? QStringLiteral("Код-пароль установлен") : failure);
}

QCoro::Task<void> SettingsPrivacyScreenController::_disable(QString code)
{
    const std::shared_ptr<bool> alive = _alive;
    QPointer<PinLock> lock = &_lock();
    _setBusy(true);
    QString text;
    try {
        // Checking and removing happen under one busy period, and removePin is reached only after
        // a match. An exception from either step ends in the same notice below.
        if (co_await lock->verifyPin(code)) {
            co_await lock->removePin();
            text = QStringLiteral("Код-пароль отключён");
        } else {
            text = QStringLiteral("Код неверен — PIN остался");
        }
    } catch (...) {
        text = TavoSession::friendlyError(std::current_exception());
    }
    if (!*alive)
        co_return;
    _setBusy(false);
    Q_EMIT notice(text);
}

} // namespace tavo
