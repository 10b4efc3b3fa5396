#pragma once

// A gate another thread waits at until the test opens it, for good: tests hold a worker (the
// session's history loader, say) at a point of their choosing with it.

#include <condition_variable>
#include <mutex>

struct ThreadGate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;

    // Waits until the gate is open.
    void pass()
    {
        std::unique_lock lock(mutex);
        opened.wait(lock, [this] { return open; });
    }
    void release()
    {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
};
