#pragma once

// The QR sign-in screen's controller: it asks the server for a one-time token, shows it as the
// link of a QR code, polls the token every 2 s until a signed-in device confirms it, and signs
// in with the tokens the poll then carries.
//
// Beyond the plain steps:
// - A code is renewed once its expiry has passed (expiry + 1 s), never sooner than 10 s after it
//   arrived: an expiry of 0 counts as 120 s (the validity the screen states), and a server whose
//   clock runs ahead cannot make the screen ask for codes in a loop.
// - At most one poll per token is in flight; a tick that comes meanwhile is skipped (the client
//   gives up on a hung poll after 15 s). Overlapping polls could otherwise see "consumed" from a
//   later poll before the earlier poll's tokens, and lose the sign-in.
// - A failed poll, including a 200 answer that is not a JSON object, is ignored; the next tick
//   polls again.
// - Only the latest token request counts: an answer to an earlier one (the button pressed twice)
//   is dropped, so one token and one pair of timers are alive at a time.
// Timers and the clock are injected so that tests run the 2 s, 10 s and 120 s steps at once.

#include "screens/session_bound.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

namespace tavo {

class TavoSession;
class QrLoginClient;

// What the controller takes from its surroundings; tests replace the timers and the clock.
struct QrLoginScreenEnv {
    // Arms a timer that runs `fire` after `delay` on the UI loop, once or (`repeating`) every
    // `delay`; the returned action disarms it (harmless after a one-shot timer fired).
    using ArmTimer = std::function<std::function<void()>(std::chrono::milliseconds delay, bool repeating,
                                                         std::function<void()> fire)>;

    ArmTimer armTimer;              // empty: Qt timers owned by the controller
    std::function<qint64()> nowMs;  // empty: the system clock (milliseconds since the epoch)
};

class QrLoginScreenController : public SessionBoundController {
    Q_OBJECT
    QML_ELEMENT
    // The server address chosen by the sign-in screen (a WebSocket URL).
    Q_PROPERTY(QString serverUrl READ serverUrl WRITE setServerUrl NOTIFY serverUrlChanged)
    // The token shown; empty while one is being fetched (the spinner shows).
    Q_PROPERTY(QString token READ token NOTIFY tokenChanged)
    // The QR code's content: the sign-in link of the token; empty without one.
    Q_PROPERTY(QString qrText READ qrText NOTIFY tokenChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    // Tokens have arrived and the sign-in with them runs.
    Q_PROPERTY(bool finishing READ finishing NOTIFY finishingChanged)

public:
    using Environment = QrLoginScreenEnv;

    static constexpr std::chrono::milliseconds pollInterval{2000};
    static constexpr std::chrono::milliseconds minRenewal{10000};
    static constexpr std::chrono::milliseconds defaultValidity{120000};

    explicit QrLoginScreenController(QObject *parent = nullptr);
    // Cancels both timers; answers that arrive later are dropped.
    ~QrLoginScreenController() override;

    // Before `start`.
    void setEnvironment(Environment env);
    QString serverUrl() const { return _serverUrl; }
    void setServerUrl(const QString &url);

    QString token() const { return _token; }
    QString qrText() const;
    QString error() const { return _error; }
    bool finishing() const { return _finishing; }
    // When the shown token expires, in milliseconds since the epoch (0 without a token).
    qint64 expiresAtMs() const { return _expiresAtMs; }
    bool pollTimerArmed() const { return bool(_cancelPoll); }
    bool renewTimerArmed() const { return bool(_cancelRenew); }
    // A poll of the shown token waits for its answer.
    bool pollInFlight() const { return !_token.isEmpty() && _pollingToken == _token; }

    // The first token, once; the view calls it when it is shown.
    Q_INVOKABLE void start();
    // "Обновить код": a new token now.
    Q_INVOKABLE void renew();

Q_SIGNALS:
    void serverUrlChanged();
    void tokenChanged();
    void errorChanged();
    void finishingChanged();
    // Signed in with the received tokens; the view closes if still shown.
    void signedIn();

private:
    QCoro::Task<void> _newToken();
    void _check();
    QCoro::Task<void> _poll(QString token);
    std::shared_ptr<QrLoginClient> _clientForCalls();
    std::function<void()> _arm(std::chrono::milliseconds delay, bool repeating, std::function<void()> fire);
    void _cancelTimers();
    qint64 _now() const;
    void _setToken(const QString &token);
    void _setError(const QString &error);
    void _setFinishing(bool on);
    // The error's own text (the server's "[CODE] message" for an error reply).
    static QString _ownText(std::exception_ptr error);

    Environment _env;
    QString _serverUrl;
    // Made on first use and kept for the screen's life; each call holds it until it returns, so
    // a call still running when the screen closes ends cleanly.
    std::shared_ptr<QrLoginClient> _client;
    std::function<void()> _cancelPoll;
    std::function<void()> _cancelRenew;
    QString _token;
    qint64 _expiresAtMs = 0;
    QString _error;
    bool _finishing = false;
    bool _started = false;
    // Counts token requests; an answer is used only when no later request has started.
    quint64 _requests = 0;
    // The token whose poll is in flight.
    QString _pollingToken;
};

} // namespace tavo
