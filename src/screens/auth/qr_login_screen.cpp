/*
 * Drives a sign-in by QR code as a loop of two coroutines. _newToken fetches a token and arms two
 * timers: one polls through _check and _poll, the other calls _newToken again after expiry. A poll
 * that brings tokens hands them to the session; a used or expired code, or a failed sign-in, leads
 * back to _newToken. After every wait the code first checks that the controller still exists and
 * then that the answer still concerns the current request or token, since both may have changed
 * meanwhile.
 */
#include "screens/auth/qr_login_screen.h"

#include "protocol/error_text.h"
#include "protocol/errors.h"
#include "protocol/qr_login_client.h"
#include "session/session.h"
#include "text/links.h"

#include <QDateTime>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace tavo {

QrLoginScreenController::QrLoginScreenController(QObject *parent)
    : SessionBoundController(parent)
{
}

QrLoginScreenController::~QrLoginScreenController()
{
    // Timers armed through the environment are not children of this object, so they have to be
    // disarmed explicitly.
    _cancelTimers();
}

void QrLoginScreenController::setEnvironment(Environment env)
{
    _env = std::move(env);
}

void QrLoginScreenController::setServerUrl(const QString &url)
{
    if (url == _serverUrl)
        return;
    _serverUrl = url;
    Q_EMIT serverUrlChanged();
}

QString QrLoginScreenController::qrText() const
{
    return _token.isEmpty() ? QString() : qrLoginUrl(_token);
}

void QrLoginScreenController::start()
{
    if (_started)
        return;
    _started = true;
    _newToken();
}

void QrLoginScreenController::renew()
{
    // Marking the screen as started keeps a later start() from replacing the token requested here.
    _started = true;
    _newToken();
}

// ---- Token ------------------------------------------------------------------------------------

QCoro::Task<void> QrLoginScreenController::_newToken()
{
    // The old timers go before the wait, so no renewal of the previous code can fire while the new
    // one is being fetched.
    _cancelTimers();
    const quint64 request = ++_requests;
    _setToken(QString());
    _setError(QString());
    _expiresAtMs = 0;

    QPointer<QrLoginScreenController> self(this);
    const std::shared_ptr<QrLoginClient> client = _clientForCalls();
    QrLoginToken answer;
    std::exception_ptr failure;
    try {
        answer = co_await client->request();
    } catch (...) {
        failure = std::current_exception();
    }
    // The order matters: self is tested before any member is touched, because the controller may
    // have been destroyed during the wait. A differing counter means a later request now owns the
    // token, the error and the timers.
    if (!self || request != self->_requests)
        co_return;
    if (failure) {
        const QString text = _ownText(failure);
        std::fprintf(stderr, "tavo.qrlogin: код не получен: %s\n", qPrintable(text));
        _setError(text);
        co_return;
    }

    const qint64 now = _now();
    _expiresAtMs = answer.expiresAtUnix > 0 ? answer.expiresAtUnix * 1000 : now + defaultValidity.count();
    // The extra 1000 ms puts the renewal after the expiry. An expiry 60 s ahead gives 61000 ms,
    // one missing gives 120000 + 1000 = 121000 ms, and one 3 s ahead gives 4000 ms, which is
    // raised to 10000.
    const std::chrono::milliseconds renewIn =
        std::max(minRenewal, std::chrono::milliseconds(_expiresAtMs - now + 1000));
    _setToken(answer.token);
    _cancelRenew = _arm(renewIn, false, [self] {
        if (self) {
            // The one-shot timer has fired, so its disarm action is dropped first and
            // renewTimerArmed() is false while the next token is fetched.
            self->_cancelRenew = nullptr;
            self->_newToken();
        }
    });
    _cancelPoll = _arm(pollInterval, true, [self] {
        if (self)
            self->_check();
    });
}

// ---- Poll -------------------------------------------------------------------------------------

void QrLoginScreenController::_check()
{
    // The comparison is by token, so a poll still hanging for a replaced code does not hold up the
    // first poll of the new one.
    if (_token.isEmpty() || _finishing || _pollingToken == _token)
        return;
    _poll(_token);
}

// The token is taken by value because _token may change during the wait, and the copy is what the
// answer is later matched against.
QCoro::Task<void> QrLoginScreenController::_poll(QString token)
{
    _pollingToken = token;
    QPointer<QrLoginScreenController> self(this);
    const std::shared_ptr<QrLoginClient> client = _clientForCalls();
    QrPollResult result;
    bool answered = false;
    try {
        result = co_await client->poll(token);
        answered = true;
    } catch (...) {
        // A failed poll changes nothing; the next tick polls again.
    }
    if (!self)
        co_return;
    // A poll of a newer token may have started meanwhile. If A's answer comes while B's poll is in
    // flight, the mark holds B and must stay, or B could be polled twice at once.
    if (_pollingToken == token)
        _pollingToken.clear();
    if (!answered || token != _token || _finishing)
        co_return;

    if (result.hasTokens()) {
        // Set before the next wait: from here on _check starts no polls.
        _setFinishing(true);
        if (_cancelPoll) {
            _cancelPoll();
            _cancelPoll = nullptr;
        }
        // The sign-in goes on in the session even when the screen closes meanwhile.
        QPointer<TavoSession> session(_session);
        const QString serverUrl = _serverUrl;
        std::exception_ptr failure;
        try {
            // The session is held weakly and may be gone; throwing here sends that case down the
            // same path as a failed sign-in.
            if (!session)
                throw TavoError(QStringLiteral("Нет сессии для входа"));
            co_await session->loginWithTokens(result.accessToken, result.refreshToken, serverUrl);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        if (!failure) {
            Q_EMIT signedIn();
            co_return;
        }
        const QString text = _ownText(failure);
        std::fprintf(stderr, "tavo.qrlogin: вход по кодам не выполнен: %s\n", qPrintable(text));
        _setFinishing(false);
        _newToken(); // clears the error line before its first wait
        // Must follow the call above, which empties the error line. A token that then arrives
        // leaves the line alone, so the reason stays visible beside the new code.
        _setError(text);
        co_return;
    }
    // The code can no longer be confirmed, so a new one is fetched without waiting for the renewal
    // timer. With any other status the code stays and the next tick polls again.
    if (result.status == QLatin1String("consumed") || result.status == QLatin1String("expired"))
        co_await _newToken();
}

// ---- Pieces -----------------------------------------------------------------------------------

std::shared_ptr<QrLoginClient> QrLoginScreenController::_clientForCalls()
{
    // The address is read only when the client is made, so serverUrl has to be set before the
    // first token request.
    if (!_client)
        _client = std::make_shared<QrLoginClient>(_serverUrl);
    return _client;
}

std::function<void()> QrLoginScreenController::_arm(std::chrono::milliseconds delay, bool repeating,
                                                    std::function<void()> fire)
{
    if (_env.armTimer)
        return _env.armTimer(delay, repeating, std::move(fire));
    auto *timer = new QTimer(this);
    timer->setSingleShot(!repeating);
    timer->setInterval(delay);
    // The weak pointer turns null once the timer is deleted, which makes the returned action
    // harmless after a one-shot has fired.
    QPointer<QTimer> guard(timer);
    connect(timer, &QTimer::timeout, this, [timer, repeating, fire = std::move(fire)] {
        // deleteLater waits for the event loop, so the timer and the handler stored in its
        // connection live until fire() has returned.
        if (!repeating)
            timer->deleteLater();
        fire();
    });
    timer->start();
    return [guard] {
        if (guard) {
            guard->stop();
            guard->deleteLater();
        }
    };
}

void QrLoginScreenController::_cancelTimers()
{
    if (_cancelPoll)
        _cancelPoll();
    if (_cancelRenew)
        _cancelRenew();
    _cancelPoll = nullptr;
    _cancelRenew = nullptr;
}

qint64 QrLoginScreenController::_now() const
{
    return _env.nowMs ? _env.nowMs() : QDateTime::currentMSecsSinceEpoch();
}

void QrLoginScreenController::_setToken(const QString &token)
{
    if (token == _token)
        return;
    // qrText is computed from the token and shares its change signal, so the picture follows
    // without a signal of its own.
    _token = token;
    Q_EMIT tokenChanged();
}

void QrLoginScreenController::_setError(const QString &error)
{
    if (error == _error)
        return;
    _error = error;
    Q_EMIT errorChanged();
}

void QrLoginScreenController::_setFinishing(bool on)
{
    if (on == _finishing)
        return;
    _finishing = on;
    Q_EMIT finishingChanged();
}

QString QrLoginScreenController::_ownText(std::exception_ptr error)
{
    if (std::optional<QString> text = errorTextOf(error))
        return *text;
    // Used when errorTextOf finds no text in the exception.
    return TavoSession::friendlyError(error);
}

} // namespace tavo
