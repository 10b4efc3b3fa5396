#pragma once

// How long the UI thread was unable to take an event. A thread of its own posts a ping to the UI
// thread's event loop, waits for it to be taken, notes how long that took, pauses a millisecond
// and posts the next: the longest wait is the longest stall (whatever held the thread: work of
// its own, a blocking call, a frame). Resolution about a millisecond; a ping in flight when the
// watch stops is not counted.
//
//   StallWatch watch;          // the thread of the object given (the application's by default)
//   watch.start();
//   ... the work ...
//   watch.stop();
//   watch.longestMs();
//
// Tests use it as a sanity check with a generous bound only (no timed tests); the benchmarks
// report its figures.

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class StallWatch {
public:
    // `onThread`: an object of the thread to watch, which outlives the watch.
    explicit StallWatch(QObject *onThread = QCoreApplication::instance()) : _target(onThread) {}
    ~StallWatch() { stop(); }
    StallWatch(const StallWatch &) = delete;
    StallWatch &operator=(const StallWatch &) = delete;

    // Starts watching afresh (the longest stall back to 0).
    void start()
    {
        stop();
        _state = std::make_shared<State>();
        _thread = std::thread([state = _state, target = _target] { run(state, target); });
    }
    // Stops watching; the figures stay.
    void stop()
    {
        if (!_thread.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(_state->mutex);
            _state->stopping = true;
        }
        _state->wake.notify_all();
        _thread.join();
    }
    // The longest wait of a ping so far, in milliseconds.
    double longestMs() const { return _state ? double(_state->longestUs.load()) / 1000.0 : 0.0; }
    // How long the ping in flight has waited so far (0 when none waits): a thread that never
    // comes back shows here while longestMs cannot tell yet.
    double waitingMs() const
    {
        if (!_state)
            return 0.0;
        const long long since = _state->postedUs.load();
        return since < 0 ? 0.0 : double(nowUs() - since) / 1000.0;
    }
    // How many pings were taken.
    long pings() const { return _state ? _state->pings.load() : 0; }
    // The longest stall counts again from 0 (the watch goes on).
    void resetLongest()
    {
        if (_state)
            _state->longestUs = 0;
    }

private:
    using Clock = std::chrono::steady_clock;

    static long long nowUs()
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
    }

    struct State {
        std::mutex mutex;
        std::atomic<long long> postedUs{-1}; // when the ping in flight was posted, -1 for none
        std::condition_variable wake;
        bool stopping = false;
        bool answered = false;
        std::atomic<long long> longestUs{0};
        std::atomic<long> pings{0};
    };

    static void run(const std::shared_ptr<State> &state, QObject *receiver)
    {
        while (true) {
            const Clock::time_point posted = Clock::now();
            state->postedUs = nowUs();
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                if (state->stopping)
                    return;
                state->answered = false;
            }
            // The ping holds the state, so that one still queued when the watch is gone is
            // harmless.
            QMetaObject::invokeMethod(
                receiver,
                [state] {
                    {
                        std::lock_guard<std::mutex> lock(state->mutex);
                        state->answered = true;
                    }
                    state->wake.notify_all();
                },
                Qt::QueuedConnection);
            std::unique_lock<std::mutex> lock(state->mutex);
            state->wake.wait(lock, [&] { return state->answered || state->stopping; });
            state->postedUs = -1;
            if (!state->answered)
                return; // stopped while a ping was in flight: not counted
            const long long waited =
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - posted).count();
            lock.unlock();
            long long longest = state->longestUs.load();
            while (waited > longest && !state->longestUs.compare_exchange_weak(longest, waited)) {
            }
            ++state->pings;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    QObject *_target;
    std::shared_ptr<State> _state;
    std::thread _thread;
};
