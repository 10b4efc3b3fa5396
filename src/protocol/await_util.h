#pragma once

// Small awaitables the connection is built from. Everything runs on the one event loop; a wait
// is always resumed from a queued call, never inside the code that ended it, so a resumed
// coroutine may freely close sockets or delete the objects whose signal woke it.

#include <QCoreApplication>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <memory>

namespace tavo::detail {

// Resumes `handle` from the event loop, after the current event has been handled.
inline void resumeLater(std::coroutine_handle<> handle)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
}

// Waits for the first of several signals or for a time-out (all copies share one wait). `co_await race` gives the index of
// the signal that came first (in the order of the `on` calls), or -1 when the time ran out.
class SignalRace {
public:
    // A negative `limit` waits without a time-out.
    explicit SignalRace(std::chrono::milliseconds limit) : _state(std::make_shared<State>())
    {
        if (limit.count() >= 0) {
            _state->timer = std::make_unique<QTimer>();
            _state->timer->setSingleShot(true);
            _state->timer->setTimerType(Qt::PreciseTimer);
            State *raw = _state.get();
            QObject::connect(_state->timer.get(), &QTimer::timeout, [raw] { raw->fire(-1); });
            _state->timer->start(limit);
        }
    }
    // Copies share one wait (QCoro takes awaitables by value).

    template <typename Sender, typename Signal>
    SignalRace &on(const Sender *sender, Signal signal)
    {
        const int index = _state->next++;
        if (sender && _state->result == notYet) {
            std::weak_ptr<State> weak = _state;
            _state->connections.append(QObject::connect(sender, signal, [weak, index](auto &&...) {
                if (auto state = weak.lock())
                    state->fire(index);
            }));
        }
        return *this;
    }

    // The index that came first so far; -2 while none did.
    int result() const { return _state->result; }

    bool await_ready() const noexcept { return _state->result != notYet; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { _state->handle = handle; }
    int await_resume() const noexcept { return _state->result; }

private:
    static constexpr int notYet = -2;

    struct State {
        int result = notYet;
        int next = 0;
        std::coroutine_handle<> handle;
        std::unique_ptr<QTimer> timer;
        QList<QMetaObject::Connection> connections;

        ~State() { disconnectAll(); }

        void disconnectAll()
        {
            for (const auto &connection : std::as_const(connections))
                QObject::disconnect(connection);
            connections.clear();
            if (timer)
                timer->stop();
        }
        void fire(int index)
        {
            if (result != notYet)
                return;
            result = index;
            disconnectAll();
            if (handle)
                resumeLater(std::exchange(handle, {}));
        }
    };
    std::shared_ptr<State> _state;
};

// Waits `limit` without blocking the event loop.
class Sleep {
public:
    explicit Sleep(std::chrono::milliseconds limit) : _race(limit) {}
    bool await_ready() const noexcept { return _race.await_ready(); }
    void await_suspend(std::coroutine_handle<> handle) noexcept { _race.await_suspend(handle); }
    void await_resume() const noexcept {}

private:
    SignalRace _race;
};

} // namespace tavo::detail
