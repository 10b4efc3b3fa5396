#pragma once

// A signed-in session for a benchmark's screen side, in a child process: the harness opens a
// device session on its test server and hands its tokens over in the environment
// (TAVO_BENCH_SERVER, TAVO_BENCH_ACCOUNT, TAVO_BENCH_ACCESS, TAVO_BENCH_REFRESH,
// TAVO_BENCH_SESSION).

#include "bench_stats.h"

#include "session/session.h"
#include "state_handlers.h"
#include "store/prefs_store.h"
#include "store/secure_store.h"
#include "support/wait_task.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <cstdio>
#include <map>
#include <optional>

#include <memory>

namespace bench {

// The sign-in record the harness handed over, under `username`.
inline tavo::SavedAuth savedAuthFromEnvironment(const QString &username)
{
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    tavo::SavedAuth record;
    record.urls = {env.value(QStringLiteral("TAVO_BENCH_SERVER"))};
    record.access = env.value(QStringLiteral("TAVO_BENCH_ACCESS"));
    record.refresh = env.value(QStringLiteral("TAVO_BENCH_REFRESH"));
    record.sessionId = env.value(QStringLiteral("TAVO_BENCH_SESSION"));
    record.accountId = env.value(QStringLiteral("TAVO_BENCH_ACCOUNT")).toLongLong();
    record.username = username;
    return record;
}

inline std::unique_ptr<tavo::TavoSession> sessionFromEnvironment(tavo::MemoryPrefsStore &prefs,
                                                                 tavo::MemorySecureStore &secure,
                                                                 const QString &username)
{
    const tavo::SavedAuth record = savedAuthFromEnvironment(username);
    tavo::PrefsTavoStore store(&prefs, &secure);
    waitTask(store.saveAuth(record));
    auto session = std::make_unique<tavo::TavoSession>(std::make_unique<tavo::PrefsTavoStore>(&prefs, &secure));
    waitTask(session->restore());
    return session;
}

// The harness's half: the environment of a screen side signed in as `accountId` on `server` for
// `chatId`, as a device of its own (each start a new one).
inline QProcessEnvironment deviceEnvironment(tavo::testserver::TestServer &server, int64_t accountId, qint64 chatId)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TAVO_BENCH_SERVER"), server.wsUrl());
    env.insert(QStringLiteral("TAVO_BENCH_ACCOUNT"), QString::number(accountId));
    env.insert(QStringLiteral("TAVO_BENCH_CHAT"), QString::number(chatId));
    const tavo::testserver::DeviceSession &session = tavo::testserver::openDeviceSession(server, accountId);
    env.insert(QStringLiteral("TAVO_BENCH_ACCESS"), session.accessToken);
    env.insert(QStringLiteral("TAVO_BENCH_REFRESH"), session.refreshToken);
    env.insert(QStringLiteral("TAVO_BENCH_SESSION"), session.sessionId);
    return env;
}

// What a benchmark's child printed, one "name value" pair a line.
using Side = std::map<QString, double>;

// Runs this program again with `args` and `env` while this process's event loop serves it from
// the server; its figures, or nothing when it failed or outlived `timeoutMs`.
inline std::optional<Side> runChild(const QStringList &args, const QProcessEnvironment &env, int timeoutMs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setProcessEnvironment(env);
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    // TAVO_BENCH_WRAP runs each side under a tool (heaptrack, perf record, valgrind ...).
    QStringList wrap = qEnvironmentVariable("TAVO_BENCH_WRAP").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (wrap.isEmpty()) {
        process.start(QCoreApplication::applicationFilePath(), args);
    } else {
        const QString tool = wrap.takeFirst();
        process.start(tool, wrap + QStringList{QCoreApplication::applicationFilePath()} + args);
    }
    loop.exec();
    if (process.state() != QProcess::NotRunning || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s side failed (exit %d)\n", qPrintable(args.join(QLatin1Char(' '))), process.exitCode());
        return std::nullopt;
    }
    return figuresIn(process.readAllStandardOutput());
}

} // namespace bench
