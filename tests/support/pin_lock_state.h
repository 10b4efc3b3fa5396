#pragma once

// A PIN lock over in-memory stores, put in the state a test names, for the parts that behave
// differently while it is closed:
//   "none"   read, no PIN: open;
//   "open"   a PIN set, open;
//   "closed" a PIN set, closed;
//   "unread" its state not read yet: closed.
// Few key-derivation rounds, so that setting the PIN takes no time.

#include "session/pin_lock.h"
#include "store/prefs_store.h"
#include "store/secure_store.h"
#include "support/wait_task.h"

#include <QString>

struct PinLockState {
    tavo::MemorySecureStore secure;
    tavo::MemoryPrefsStore prefs;
    tavo::PinLock lock{secure, prefs, environment()};

    explicit PinLockState(const QString &state)
    {
        if (state == QLatin1String("unread"))
            return;
        waitTask(lock.init());
        if (state == QLatin1String("none"))
            return;
        waitTask(lock.setPin(QStringLiteral("2580")));
        if (state == QLatin1String("closed"))
            lock.lockNow();
    }

    // Opens it, reading its state first when that was not done.
    void open()
    {
        if (!lock.ready())
            waitTask(lock.init());
        lock.unlock();
    }

    static tavo::PinLockEnvironment environment()
    {
        tavo::PinLockEnvironment env = tavo::PinLockEnvironment::standard();
        env.iterations = 1000;
        return env;
    }
};
