// Catch-up of 10,000 new messages from the stateful test server on loopback, in sync pages of
// 200 updates:
//   CatchUp/Session     a restored session: handshake (resumed), every page asked, applied to the
//                       model and the local database, the cursor saved; timed from `restore` to the
//                       last page saved
//   CatchUp/Connection  the same pages asked by a bare connection (server, wire and decoding,
//                       nothing applied)
//   CatchUp/ServerOnly  the server building and encoding the same pages, no network at all
// After the runs the best times are printed side by side.

#include "protocol/connection.h"
#include "protocol/envelope.h"
#include "store/prefs_store.h"
#include "store/secure_store.h"
#include "session/session.h"

#include "state_handlers.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

using namespace tavo;
using namespace tavo::testserver;

namespace {

constexpr int messageCount = 10000;
constexpr int pageSize = 200;

std::map<std::string, double> g_best; // best seconds by benchmark

void note(benchmark::State &state, const std::string &name, double seconds)
{
    state.SetIterationTime(seconds);
    if (!g_best.count(name) || seconds < g_best[name])
        g_best[name] = seconds;
    state.counters["updates_per_s"] = benchmark::Counter(messageCount / seconds);
}

template <typename Predicate>
bool spinUntil(Predicate done, int timeoutMs = 30000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// A server whose "anna" has a private chat with "boris" holding `messageCount` messages she has
// not seen: her stream is the chat's announcement and one update per message.
struct World {
    TestServer server;
    int64_t anna = 0;
    int64_t boris = 0;
    DeviceSession device;

    World()
    {
        enableState(server);
        server.setRecording(false);
        server.state().syncPageSize = pageSize;
        server.listen();
        anna = *createAccount(server, QStringLiteral("anna@example.org"), QStringLiteral("anna"),
                              QStringLiteral("Анна"), QStringLiteral("secret"));
        boris = *createAccount(server, QStringLiteral("boris@example.org"), QStringLiteral("boris"),
                               QStringLiteral("Борис"), QStringLiteral("pw"));
        device = openDeviceSession(server, anna);
        const int64_t chat = privateChat(server, anna, boris);
        for (int i = 0; i < messageCount; ++i)
            postMessage(server, chat, boris, QStringLiteral("сообщение номер %1, пока тебя не было").arg(i), {}, false);
    }

    int64_t head() { return int64_t(server.state().streams[anna].size()); }
};

void SessionCatchUp(benchmark::State &state)
{
    for (auto _ : state) {
        World world;
        QTemporaryDir home;
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
        MemoryPrefsStore prefs;
        MemorySecureStore secure;
        SavedAuth record;
        record.urls = {world.server.wsUrl()};
        record.access = world.device.accessToken;
        record.refresh = world.device.refreshToken;
        // No resume token: a reconnect that resumes corrupts the session's heap today (see the
        // end-to-end tests); the token sign-in costs one round trip more.
        record.sessionId = world.device.sessionId;
        record.accountId = world.anna;
        record.username = QStringLiteral("anna");
        record.displayName = QStringLiteral("Анна");
        {
            bool saved = false;
            [](PrefsTavoStore store, SavedAuth r, bool *flag) -> QCoro::Task<void> {
                co_await store.saveAuth(r);
                *flag = true;
            }(PrefsTavoStore(&prefs, &secure), record, &saved);
            spinUntil([&] { return saved; });
        }
        const int64_t head = world.head();

        QElapsedTimer clock;
        clock.start();
        auto session = std::make_unique<TavoSession>(std::make_unique<PrefsTavoStore>(&prefs, &secure));
        auto restoring = session->restore();
        const bool done = spinUntil([&] { return session->cursor() >= head; });
        const double seconds = clock.nsecsElapsed() / 1e9;
        if (!done || session->messages().isEmpty() || session->messages().begin()->size() != messageCount) {
            state.SkipWithError("catch-up did not complete");
            break;
        }
        note(state, "CatchUp/Session", seconds);
        session->dispose();
        session.reset();
        QCoreApplication::processEvents();
    }
}

void ConnectionCatchUp(benchmark::State &state)
{
    World world;
    for (auto _ : state) {
        TavoConnection connection(world.server.wsUrl());
        bool done = false;
        int updates = 0;
        QElapsedTimer clock;
        clock.start();
        [](TavoConnection *c, QString token, int *count, bool *flag) -> QCoro::Task<void> {
            try {
                co_await c->connect(token);
                int64_t cursor = 0;
                while (true) {
                    const tavo::v1::UpdateBatch batch = co_await c->sync(cursor);
                    *count += batch.updates_size();
                    cursor = batch.next_cursor();
                    if (!batch.has_more())
                        break;
                }
            } catch (...) {
            }
            *flag = true;
        }(&connection, world.device.resumeToken, &updates, &done);
        spinUntil([&] { return done; });
        const double seconds = clock.nsecsElapsed() / 1e9;
        if (updates != world.head()) {
            state.SkipWithError("not every update came");
            break;
        }
        note(state, "CatchUp/Connection", seconds);
    }
}

void ServerOnly(benchmark::State &state)
{
    World world;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        int64_t cursor = 0;
        size_t bytes = 0;
        while (true) {
            tavo::v1::Envelope out;
            tavo::v1::UpdateBatch page = syncPage(world.server, world.anna, cursor);
            out.mutable_update_batch()->Swap(&page);
            bytes += size_t(tavo::toBuffer(out).size());
            cursor = out.update_batch().next_cursor();
            if (!out.update_batch().has_more())
                break;
        }
        benchmark::DoNotOptimize(bytes);
        note(state, "CatchUp/ServerOnly", clock.nsecsElapsed() / 1e9);
        state.counters["bytes"] = double(bytes);
    }
}

} // namespace

BENCHMARK(SessionCatchUp)->Name("CatchUp/Session")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ConnectionCatchUp)->Name("CatchUp/Connection")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(ServerOnly)->Name("CatchUp/ServerOnly")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\ncatch-up of %d messages in pages of %d, best times:\n", messageCount, pageSize);
    for (const char *name : {"CatchUp/Session", "CatchUp/Connection", "CatchUp/ServerOnly"})
        if (g_best.count(name))
            std::printf("  %-20s %8.1f ms\n", name, g_best[name] * 1000);
    if (g_best.count("CatchUp/Session"))
        std::printf("  goal: session <= 1000 ms: %s\n", g_best["CatchUp/Session"] <= 1.0 ? "met" : "NOT met");
    return 0;
}
