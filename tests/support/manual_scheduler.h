#pragma once

// A scheduler whose time moves only when a test advances it: due actions run in time order, each
// at its own moment, so the clock that reads `now` sees the time of the action that runs.

#include "session/scheduler.h"

#include <map>

class ManualScheduler : public tavo::Scheduler {
public:
    qint64 now = 0; // ms
    std::map<int, std::pair<qint64, std::function<void()>>> pending;
    int next = 1;

    int schedule(std::chrono::milliseconds delay, std::function<void()> action) override
    {
        pending[next] = {now + delay.count(), std::move(action)};
        return next++;
    }
    void cancel(int id) override { pending.erase(id); }
    void advance(qint64 ms)
    {
        const qint64 until = now + ms;
        for (;;) {
            auto due = pending.end();
            for (auto it = pending.begin(); it != pending.end(); ++it) {
                if (it->second.first <= until && (due == pending.end() || it->second.first < due->second.first))
                    due = it;
            }
            if (due == pending.end())
                break;
            now = due->second.first;
            auto action = std::move(due->second.second);
            pending.erase(due);
            action();
        }
        now = until;
    }
};
