#pragma once

// One-shot timers on the UI loop behind an interface, so that whatever waits (the lifecycle
// handlers, the live-location senders) runs in tests on a manual scheduler.

#include <QHash>
#include <QObject>

#include <chrono>
#include <functional>

namespace tavo {

class Scheduler {
public:
    virtual ~Scheduler() = default;
    virtual int schedule(std::chrono::milliseconds delay, std::function<void()> action) = 0;
    virtual void cancel(int id) = 0;
};

class QtScheduler : public Scheduler {
public:
    int schedule(std::chrono::milliseconds delay, std::function<void()> action) override;
    void cancel(int id) override;

private:
    QObject _owner;
    QHash<int, QObject *> _timers;
    int _next = 1;
};

} // namespace tavo
