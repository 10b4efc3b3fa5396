#pragma once

// An offline session for the conversation frame's tests, its model set up directly through
// SessionTestAccess (support/session_test_access.h), without a server.

#include "session/session.h"
#include "store/prefs_store.h"
#include "store/secure_store.h"
#include "support/session_test_access.h"

#include <QDateTime>

#include <memory>

namespace tavo {

// An offline session over memory stores, signed in as `me`, its clock at `now`.
struct FrameSession {
    MemoryPrefsStore prefs;
    MemorySecureStore secure;
    QDateTime now = QDateTime::fromMSecsSinceEpoch(1700000000000);
    std::unique_ptr<TavoSession> session;

    explicit FrameSession(qint64 me = 1)
    {
        SessionEnvironment env = SessionEnvironment::standard();
        env.now = [this] { return now; };
        session = std::make_unique<TavoSession>(std::make_unique<PrefsTavoStore>(&prefs, &secure), env);
        access().signIn(me);
    }
    ~FrameSession() { session->dispose(); }
    SessionTestAccess access() { return SessionTestAccess{*session}; }
};

} // namespace tavo
