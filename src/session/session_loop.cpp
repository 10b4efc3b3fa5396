// The connection loop: one attempt after another, each on a fresh connection, until one is
// signed in; then the steps once online, the heartbeat, and a reconnect after the connection ends.

#include "session/session.h"

#include "protocol/await_util.h"
#include "protocol/wire_rules.h"
#include "diag/crash_reporting.h"
#include "diag/diag_events.h"
#include "session/platform_hooks.h"

#include <QDebug>

#include <cmath>
#include <coroutine>
#include <cstdio>

namespace tavo {

namespace {


// Error codes that say nothing about the tokens: the attempt failed and is tried again later.
bool isTransient(tavo::v1::ErrorCode code)
{
    return code == tavo::v1::ERROR_CODE_RATE_LIMITED || code == tavo::v1::ERROR_CODE_INTERNAL;
}

} // namespace

// A one-shot signal that _loop awaits after _adopt returns it: the closed handler completes it, or
// the next _adopt does when another connection takes over. It has room for one waiter, so a second
// co_await would overwrite the first handle.
struct TavoSession::Completer {
    bool done = false;
    std::coroutine_handle<> waiter;

    void complete()
    {
        if (done)
            return;
        done = true;
        // The handle is taken out before it is passed on, so one waiter is resumed at most once.
        if (waiter)
            detail::resumeLater(std::exchange(waiter, {}));
    }

    struct Awaiter {
        Completer *completer;
        // If the connection closed during the steps before the wait, done is already set and the
        // waiter goes on without suspending.
        bool await_ready() const noexcept { return completer->done; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { completer->waiter = handle; }
        void await_resume() const noexcept {}
    };
    Awaiter operator co_await() { return Awaiter{this}; }
};

ConnectionPtr TavoSession::_newConnection(const QString &url, bool longPoll)
{
    return _env.makeConnection(url, longPoll);
}

// Takes the pointer by value, so the coroutine's own copy keeps the connection alive until the
// close ends, even when the caller drops the task and resets its pointer.
QCoro::Task<void> TavoSession::_closeQuietly(ConnectionPtr connection)
{
    if (!connection)
        co_return;
    try {
        co_await connection->close();
    } catch (const std::exception &) {
        // A connection that fails to close is gone all the same.
    }
}

// Does nothing once online or while a reconnect is pending. During an attempt it starts another
// one: the raised generation makes the running _loop give up when it next compares its own number.
void TavoSession::start()
{
    if (_disposed || _state == SessionState::online || _reconnectTimer)
        return;
    ++_generation;
    _loop(_generation);
}

// Runs one attempt and, if that succeeds, the whole life of its connection; repetition comes from
// the timer in _scheduleReconnect, which calls it again. The session may be destroyed during any
// co_await, so self is tested before a member is touched; g tells whether a newer attempt has
// taken over.
QCoro::Task<void> TavoSession::_loop(quint64 g)
{
    QPointer<TavoSession> self(this);
    if (_disposed || g != _generation)
        co_return;

    // A handed-over connection skips the endpoint choice and connect(). It is authenticated below
    // if it has no hello ack, and adopted directly otherwise.
    ConnectionPtr connection = std::exchange(_handedOver, nullptr);
    const bool handedOver = bool(connection);
    std::shared_ptr<Completer> adopted;
    std::exception_ptr failure;
    bool quietEnd = false;

    try {
        if (!handedOver) {
            if (_urls.isEmpty() || !_accessToken) {
                _state = SessionState::authRequired;
                notify();
                co_return;
            }
            _state = SessionState::connecting;
            notify();

            const qint64 n = _urls.size();
            // The double remainder keeps the index in range for a negative counter too: with 3
            // addresses, 4 gives 1 and -1 gives 2.
            const QString url = _urls[int(((_urlIndex % n) + n) % n)];
            _urlIndex += 1;
            // Two full passes without getting online switch to long polling. With 3 addresses the
            // counter reaches 3 (first pass), then 6 (second), so the sixth attempt is already
            // made with long polling, as the connection is created after this block.
            if (_urlIndex % n == 0) {
                _passes += 1;
                if (_passes > 1)
                    _longPoll = true;
            }
            connection = _newConnection(url, _longPoll);
            // A named argument: GCC 12 destroys a coroutine argument built by a conditional
            // expression twice.
            std::optional<QString> resume;
            if (!_resumeToken.isEmpty())
                resume = _resumeToken;
            co_await connection->connect(resume);
            if (!self)
                co_return;
            if (g != _generation) {
                quietEnd = true;
            } else {
                _longPollFailures = 0;
                const auto &ack = connection->helloAck();
                // A granted resume skips _authenticate. Otherwise the token is dropped from memory
                // and from the saved record, so that it is not offered again, and the access token
                // is used.
                if (!ack || !ack->resume_granted()) {
                    _resumeToken.clear();
                    if (_auth) {
                        SavedAuth record = *_auth;
                        record.resumeToken.clear();
                        _saveAuthDetached(record);
                    }
                    co_await _authenticate(*connection);
                    if (!self)
                        co_return;
                    if (g != _generation)
                        quietEnd = true;
                }
                if (!quietEnd) {
                    _adoptServerEndpoints(connection->helloAck());
                    _promoteEndpoint(url);
                }
            }
        } else if (!connection->helloAck()) {
            co_await _authenticate(*connection);
            if (!self)
                co_return;
            if (g != _generation)
                quietEnd = true;
        }

        if (!quietEnd) {
            // The push handlers are connected before the catch-up starts, so a push that arrives
            // during it still reaches _onPush.
            adopted = _adopt(connection);
            _backoffAttempt = 0;
            _urlIndex = 0;
            _passes = 0;
            _state = SessionState::online;
            notify();
            // A failing platform hook is swallowed here; otherwise it would land in the outer
            // catch and cost a working connection.
            if (const auto &sync = PlatformHooks::I().syncPushRegistration) {
                try {
                    sync(*this);
                } catch (const std::exception &) {
                }
            }
            _online.clear();

            // These steps run strictly one after another, with the state already online. An
            // exception from one of them skips the rest, closes the connection and leads to a
            // reconnect.
            co_await _catchUp(*connection);
            if (!self)
                co_return;
            co_await _reconcileChats(*connection);
            if (!self)
                co_return;
            co_await _flushOutbox(*connection);
            if (!self)
                co_return;
            // The connection may have closed or been replaced during the steps above. Then the
            // side tasks and the heartbeat are not started for it, and the wait below ends as soon
            // as its completer is done.
            if (g == _generation && _conn == connection) {
                _startOnlineSideTasks(connection);
                _calls->onSignalingRestored(connection.get());
                if (!connection->longPoll())
                    _startHeartbeat(connection);
            }
            co_await *adopted;
            if (!self)
                co_return;
        }
    } catch (...) {
        // C++ forbids co_await inside a catch handler, so the exception is stored and sorted out
        // below, where the connection can be closed with an awaited call.
        failure = std::current_exception();
    }
    if (!self)
        co_return;

    // A newer attempt owns the state and the timers by now, so this one closes its connection and
    // changes nothing else.
    if (quietEnd) {
        co_await _closeQuietly(connection);
        co_return;
    }

    if (failure) {
        bool authRequired = false;
        try {
            std::rethrow_exception(failure);
        } catch (const SessionAuthRequired &) {
            authRequired = true;
        } catch (const std::exception &error) {
            if (g == _generation)
                qDebug().noquote() << "tavo.session: попытка не удалась:" << QString::fromUtf8(error.what());
        } catch (...) {
        }
        co_await _closeQuietly(connection);
        if (!self)
            co_return;
        // The transport may have ended with 1001 before the failed step noticed it.
        if (connection && connection->closedResult() && connection->closedResult()->code == 1001)
            _reconnectNow = true;
        // Compared again after the awaited close, during which a newer attempt may have started;
        // the state and the reconnect are then left to it.
        if (g != _generation) {
            _stopHeartbeatFor(connection.get());
            co_return;
        }
        // Retrying with the same tokens would not help, so no reconnect is scheduled. The session
        // stays in authRequired, from which start() can begin a new attempt.
        if (authRequired) {
            _resumeToken.clear();
            _state = SessionState::authRequired;
            notify();
            _stopHeartbeatFor(connection.get());
            co_return;
        }
        // The third long-poll failure with no successful connect in between returns to the
        // ordinary transport. The passes count from zero again, so long polling comes back after
        // two more passes over the list.
        if (!handedOver && _longPoll) {
            _longPollFailures += 1;
            if (_longPollFailures > 2) {
                _longPoll = false;
                _longPollFailures = 0;
                _passes = 0;
            }
        }
    }

    _stopHeartbeatFor(connection.get());
    if (g == _generation && !_disposed)
        _scheduleReconnect();
}

// Tries the access token, and if it is refused, refreshes once and tries the new one.
// SessionAuthRequired means that the user has to sign in again; other exceptions make _loop retry
// later.
QCoro::Task<void> TavoSession::_authenticate(TavoConnection &connection)
{
    QPointer<TavoSession> self(this);
    QPointer<TavoConnection> conn(&connection);
    try {
        const tavo::v1::AuthResult result = co_await connection.tokenAuth(_accessToken.value_or(QString()));
        if (!self)
            co_return;
        _me = result.account();
        co_return;
    } catch (const TavoApiError &error) {
        if (isTransient(error.code()))
            throw;
        // The access token was refused: one refresh follows.
    }
    if (!self)
        co_return;
    if (!_refreshToken || _refreshToken->isEmpty())
        throw SessionAuthRequired();
    if (!conn)
        throw TavoStateError(stateText::connectionClosed());

    tavo::v1::AuthResult refreshed;
    try {
        refreshed = co_await conn->tokenRefresh(*_refreshToken);
    } catch (const TavoApiError &error) {
        if (isTransient(error.code()))
            throw;
        throw SessionAuthRequired();
    }
    if (!self)
        co_return;
    _accessToken = QString::fromStdString(refreshed.access_token());
    _refreshToken = QString::fromStdString(refreshed.refresh_token());
    _resumeToken = QString::fromStdString(refreshed.resume_token());
    // The session id is replaced only when the answer carries one, while the three tokens above
    // are overwritten in any case.
    if (!refreshed.session_id().empty())
        _sessionId = QString::fromStdString(refreshed.session_id());
    _me = refreshed.account();

    // Saved before the new access token is used: if the connection breaks in the next step, the
    // stored record already holds the new tokens.
    co_await _saveAuth(_currentAuthRecord());
    if (!self)
        co_return;
    if (!conn)
        throw TavoStateError(stateText::connectionClosed());
    // A refusal here is not caught in this method, so it counts as a failed attempt and does not
    // start a second refresh.
    const tavo::v1::AuthResult again = co_await conn->tokenAuth(*_accessToken);
    if (!self)
        co_return;
    _me = again.account();
}

// Makes the connection the current one, moves the push handlers to it and returns the completer
// that its end will complete. The previous completer is completed too, which wakes the _loop still
// waiting on the replaced connection.
std::shared_ptr<TavoSession::Completer> TavoSession::_adopt(const ConnectionPtr &connection)
{
    if (_conn && _conn != connection)
        _closeQuietly(_conn);
    _conn = connection;
    if (_adopted)
        _adopted->complete();

    auto completer = std::make_shared<Completer>();
    _adopted = completer;

    QObject::disconnect(_pushSub);
    _pushSub = connect(connection.get(), &TavoConnection::push, this, [this](const tavo::v1::Envelope &envelope) {
        // Exceptions must not leave a slot, as Qt does not support throwing through its signal
        // delivery; one bad push is logged and the connection goes on.
        try {
            _onPush(envelope);
        } catch (const std::exception &error) {
            qDebug().noquote() << "tavo.session: push не обработан:" << QString::fromUtf8(error.what());
        }
    });
    QObject::disconnect(_passedOverSub);
    _passedOverSub = connect(connection.get(), &TavoConnection::pushPassedOver, this,
                             [this](const tavo::v1::Envelope &envelope) {
                                 try {
                                     _onPushPassedOver(envelope);
                                 } catch (const std::exception &error) {
                                     qDebug().noquote()
                                         << "tavo.session: push не обработан:" << QString::fromUtf8(error.what());
                                 }
                             });

    // The handler is stored with the connection's own signal, so a strong pointer in it would keep
    // the connection alive for good.
    std::weak_ptr<TavoConnection> weak = connection;
    auto onClosed = [this, weak, completer](const ConnectionClosed &result) {
        if (result.code == 1001)
            _reconnectNow = true;
        const ConnectionPtr closed = weak.lock();
        // A late close of a replaced connection must not clear _conn or the subscriptions, which
        // belong to its successor by then.
        if (closed && closed == _conn) {
            _conn.reset();
            QObject::disconnect(_pushSub);
            QObject::disconnect(_passedOverSub);
        }
        completer->complete();
    };
    // A connection that has already closed will not emit the signal again, so the handler runs
    // directly and the returned completer is done from the start.
    if (connection->isClosed())
        onClosed(*connection->closedResult());
    else
        connect(connection.get(), &TavoConnection::closed, this, onClosed);
    return completer;
}

void TavoSession::_startHeartbeat(const ConnectionPtr &connection)
{
    delete _heartbeatTimer;
    _heartbeatTimer = new QTimer(this);
    _heartbeatConn = connection;
    auto failures = std::make_shared<int>(0);
    QTimer *timer = _heartbeatTimer;
    std::weak_ptr<TavoConnection> weak = connection;
    connect(timer, &QTimer::timeout, this, [this, timer, weak, failures] {
        const ConnectionPtr target = weak.lock();
        // The timer retires itself once its connection is gone or no longer current. It uses
        // deleteLater because it is still inside its own timeout signal.
        if (!target || target != _conn) {
            if (_heartbeatTimer == timer)
                _heartbeatTimer = nullptr;
            timer->deleteLater();
            return;
        }
        // The lambda captures nothing and takes its values as parameters: those are copied into
        // the coroutine, whereas captures would die with the temporary lambda at the first
        // suspension.
        [](ConnectionPtr c, std::shared_ptr<int> count) -> QCoro::Task<void> {
            try {
                co_await c->heartbeat();
                *count = 0;
            } catch (const std::exception &) {
                *count += 1;
                // Two failures in a row close the connection; a success in between sets the count
                // back to zero. The close then wakes _loop, which schedules the reconnect.
                if (*count > 1)
                    _closeQuietly(c);
            }
        }(target, failures);
    });
    timer->start(_env.heartbeatInterval);
}

// Acts only if the running heartbeat belongs to this connection, so an older _loop that ends late
// leaves the newer connection's timer alone.
void TavoSession::_stopHeartbeatFor(const TavoConnection *connection)
{
    if (!connection || _heartbeatConn.lock().get() != connection)
        return;
    delete _heartbeatTimer;
    _heartbeatTimer = nullptr;
    _heartbeatConn.reset();
}

void TavoSession::_scheduleReconnect()
{
    std::chrono::milliseconds delay{0};
    // An unreadable backlog takes precedence over an immediate reconnect and keeps its fixed
    // interval without raising the backoff step. A zero delay shows as connecting, not offline.
    if (_backlogUnreadable) {
        delay = _env.backlogRetry;
    } else if (!_reconnectNow) {
        delay = backoff(_backoffAttempt);
        _backoffAttempt += 1;
    }
    _reconnectNow = false;
    _state = delay.count() > 0 ? SessionState::offline : SessionState::connecting;
    notify();

    delete _reconnectTimer;
    _reconnectTimer = new QTimer(this);
    _reconnectTimer->setSingleShot(true);
    QTimer *timer = _reconnectTimer;
    connect(timer, &QTimer::timeout, this, [this, timer] {
        // Cleared before _loop runs, because start() refuses to act while this pointer is set and
        // the timer is about to be deleted.
        if (_reconnectTimer == timer)
            _reconnectTimer = nullptr;
        timer->deleteLater();
        _loop(_generation);
    });
    timer->start(delay);
}

// Doubles the base per attempt, up to 64 times, caps it and then spreads it. With a base of 500
// ms, a cap of 30000 and n = 3, that is 4000 ms; a random value of 0.25 gives a factor of 0.85, so
// 3400 ms. The spread comes after the cap, so a result can lie above it.
std::chrono::milliseconds TavoSession::backoff(int n)
{
    const qint64 factor = n >= 6 ? 64 : (qint64(1) << std::max(n, 0));
    const double base = double(std::min<qint64>(_env.backoffBase.count() * factor, _env.backoffCap.count()));
    const double jitter = 0.7 + 0.6 * _env.random();
    return std::chrono::milliseconds(qint64(std::llround(base * jitter)));
}

void TavoSession::networkCameBack()
{
    // A backlog too large to receive is no network's fault: its retry keeps its interval.
    if (_disposed || _state != SessionState::offline || _backlogUnreadable)
        return;
    if (!_netBackTimer) {
        _netBackTimer = new QTimer(this);
        _netBackTimer->setSingleShot(true);
        connect(_netBackTimer, &QTimer::timeout, this, [this] {
            if (_state != SessionState::offline)
                return;
            _backoffAttempt = 0;
            // The pending reconnect has to go: it would start a second _loop with the same
            // generation, and neither would see itself as replaced.
            delete _reconnectTimer;
            _reconnectTimer = nullptr;
            _loop(_generation);
        });
    }
    // Starting a running timer restarts it, so several network changes in quick succession lead to
    // one attempt.
    _netBackTimer->start(_env.networkBackDelay);
}

void TavoSession::_adoptServerEndpoints(const std::optional<tavo::v1::HelloAck> &ack)
{
    if (!ack)
        return;
    // Only addresses the client may use are taken: wss://, or ws:// to this computer.
    std::optional<QStringList> next = mergeEndpoints(_urls, *ack);
    if (!next)
        return;
    _urls = std::move(*next);
    _persistAuthUrls();
}

// Moves the address that worked to the front, so [a, b, c] with b becomes [b, a, c]; _loop sets
// its index to zero once online and so begins there next time. The argument must not refer to an
// element of _urls, which is changed here.
void TavoSession::_promoteEndpoint(const QString &url)
{
    if (_urls.isEmpty() || _urls.first() == url || !_urls.contains(url))
        return;
    _urls.removeAll(url);
    _urls.prepend(url);
    _persistAuthUrls();
}

void TavoSession::_persistAuthUrls()
{
    if (!_auth || !_me)
        return;
    SavedAuth record = *_auth;
    record.urls = _urls;
    _saveAuthDetached(record);
}

void TavoSession::_resetLifecycle()
{
    // Running attempts see the new number and stop. The _loop waiting on the connection closed
    // below wakes up, stops its heartbeat and schedules no reconnect.
    ++_generation;
    _unreadableCursor = -1;
    _unreadableFailures = 0;
    _backlogUnreadable = false;
    _pushesHeld = false;
    _heldPushes.clear();
    _heldPushBytes = 0;
    _heldPushesDropped = false;
    delete _reconnectTimer;
    _reconnectTimer = nullptr;
    _handedOver.reset();
    _reconnectNow = false;
    _stopAllLivePilots();
    const ConnectionPtr taken = std::exchange(_conn, nullptr);
    QObject::disconnect(_pushSub);
    QObject::disconnect(_passedOverSub);
    if (taken)
        _closeQuietly(taken);
    _contacts.reset();
    _callHistory.reset();
    _favoritesChatId.reset();
}

void TavoSession::_requireConn() const
{
    // Both tests are needed: the closed handler resets _conn while the state still reads online,
    // until _loop gets to _scheduleReconnect.
    if (!_conn || _state != SessionState::online)
        throw TavoStateError(stateText::noConnection());
}

void TavoSession::_startOnlineSideTasks(const ConnectionPtr &connection)
{
    _sendMarks();
    _refreshBlocks(connection);
    _refreshNotifyPrefs(connection);

    // Stored crash reports first, then diagnostic events; each stops at its first failure.
    std::weak_ptr<TavoConnection> weak = connection;
    // The weak pointer keeps a waiting flush from holding the connection; once locked, c keeps it
    // alive for the request. The capture is read before the first co_await, so the coroutine does
    // not need the lambda object afterwards.
    CrashReporter::flush([weak](tavo::v1::CrashReportRequest request) -> QCoro::Task<void> {
        const ConnectionPtr c = weak.lock();
        if (!c)
            throw TavoStateError(stateText::noConnection());
        tavo::v1::Envelope envelope;
        *envelope.mutable_crash_report() = std::move(request);
        co_await c->ask(std::move(envelope), tavo::v1::Envelope::BODY_NOT_SET);
    });
    DiagEvents::flush([weak](tavo::v1::DiagEventRequest request) -> QCoro::Task<void> {
        const ConnectionPtr c = weak.lock();
        if (!c)
            throw TavoStateError(stateText::noConnection());
        tavo::v1::Envelope envelope;
        *envelope.mutable_diag_event() = std::move(request);
        co_await c->ask(std::move(envelope), tavo::v1::Envelope::BODY_NOT_SET);
    });
}

} // namespace tavo
