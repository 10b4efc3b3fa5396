// 1,000 messages queued while the server is unreachable, then flushed once the protocol test
// server on 127.0.0.1 comes up. Reports the total enqueue time and the flush rate; every
// accepted item is saved as it leaves the outbox. Runs once with the in-memory preferences and
// once with the real preferences file.
//
// The wait runs the event loop the way the application does (blocking until the next event);
// QTest::qWaitFor sleeps 10 ms between its rounds and would measure that sleep instead.

#include "store/file_prefs_store.h"
#include "session/session.h"

#include "test_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <memory>

using namespace tavo;
using namespace std::chrono_literals;
namespace v1 = tavo::v1;
namespace ts = tavo::testserver;
using E = v1::Envelope;

namespace {

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

template <typename Predicate>
bool spinUntil(Predicate done, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    QTimer wake; // lets the loop see the deadline when nothing else happens
    wake.start(50);
    while (!done() && clock.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return done();
}

void BM_OutboxOfflineThenFlush(benchmark::State &state)
{
    const int count = int(state.range(0));
    const bool onFile = state.range(1) != 0;
    for (auto _ : state) {
        QTemporaryDir home;
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
        std::unique_ptr<MemoryPrefsStore> prefsHolder;
        if (onFile)
            prefsHolder = std::make_unique<FilePrefsStore>(home.filePath(QStringLiteral("config/prefs.json")));
        else
            prefsHolder = std::make_unique<MemoryPrefsStore>();
        MemoryPrefsStore &prefs = *prefsHolder;
        MemorySecureStore secure;
        ts::TestServer server;
        server.setRecording(false);
        E auth;
        auth.mutable_auth_result()->mutable_account()->set_id(1);
        server.handle(E::kTokenAuth, ts::reply::with(auth));
        E batch;
        batch.mutable_update_batch();
        server.handle(E::kSync, ts::reply::with(batch));
        E chats;
        chats.mutable_chat_list();
        server.handle(E::kListChats, ts::reply::with(chats));
        qint64 seq = 0;
        server.handle(E::kSendMessage, [&seq](ts::Exchange &e) {
            E out;
            auto *a = out.mutable_message_accepted();
            a->set_chat_id(e.request().send_message().chat_id());
            a->set_seq(++seq);
            e.reply(std::move(out));
        });

        const quint16 port = freePort();
        PrefsTavoStore store(&prefs, &secure);
        SavedAuth record;
        record.urls = {QStringLiteral("ws://127.0.0.1:%1/ws").arg(port)};
        record.access = QStringLiteral("A");
        record.refresh = QStringLiteral("R");
        record.accountId = 1;
        QCoro::waitFor(store.saveAuth(record));

        SessionEnvironment env = SessionEnvironment::standard();
        env.backoffBase = 5ms;
        env.backoffCap = 10ms;
        env.random = [] { return 0.0; };
        TavoSession session(std::make_unique<PrefsTavoStore>(&prefs, &secure), env);
        QCoro::waitFor(session.restore());

        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < count; ++i)
            session.enqueueMessage(7, QStringLiteral("message number %1 with some text").arg(i));
        const double enqueueSeconds = clock.nsecsElapsed() / 1e9;

        clock.restart();
        server.listen(port);
        // Drained once the outbox is empty in memory and its last save has been written.
        spinUntil([&] { return session.outbox().isEmpty() && store.loadOutbox(1).isEmpty(); }, 60000);
        const double flushSeconds = clock.nsecsElapsed() / 1e9;
        if (!session.outbox().isEmpty() || !store.loadOutbox(1).isEmpty())
            state.SkipWithError("the outbox did not drain");
        state.counters["enqueue_total_s"] = enqueueSeconds;
        state.counters["flush_s"] = flushSeconds;
        state.counters["flush_msgs_per_s"] = count / flushSeconds;
        session.dispose();
    }
}

} // namespace

BENCHMARK(BM_OutboxOfflineThenFlush)
    ->ArgNames({"messages", "file"})
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
