#pragma once

// Starts a task nobody awaits (a tap's path, a view's download): an exception out of it stops at
// its end, as the task reports its own failures on the way.

#include <QCoro/QCoroTask>

namespace tavo::media {

inline QCoro::Task<void> fire(QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
    }
}

} // namespace tavo::media
