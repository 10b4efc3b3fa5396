#pragma once

// A signed-in session for a benchmark's screen side, in a child process: the harness opens a
// device session on its test server and hands its tokens over in the environment
// (TAVO_BENCH_SERVER, TAVO_BENCH_ACCOUNT, TAVO_BENCH_ACCESS, TAVO_BENCH_REFRESH,
// TAVO_BENCH_SESSION).

#include "session/session.h"
#include "store/prefs_store.h"
#include "store/secure_store.h"
#include "support/wait_task.h"

#include <QProcessEnvironment>

#include <memory>

namespace bench {

inline std::unique_ptr<tavo::TavoSession> sessionFromEnvironment(tavo::MemoryPrefsStore &prefs,
                                                                 tavo::MemorySecureStore &secure,
                                                                 const QString &username)
{
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    tavo::SavedAuth record;
    record.urls = {env.value(QStringLiteral("TAVO_BENCH_SERVER"))};
    record.access = env.value(QStringLiteral("TAVO_BENCH_ACCESS"));
    record.refresh = env.value(QStringLiteral("TAVO_BENCH_REFRESH"));
    record.sessionId = env.value(QStringLiteral("TAVO_BENCH_SESSION"));
    record.accountId = env.value(QStringLiteral("TAVO_BENCH_ACCOUNT")).toLongLong();
    record.username = username;
    tavo::PrefsTavoStore store(&prefs, &secure);
    waitTask(store.saveAuth(record));
    auto session = std::make_unique<tavo::TavoSession>(std::make_unique<tavo::PrefsTavoStore>(&prefs, &secure));
    waitTask(session->restore());
    return session;
}

} // namespace bench
