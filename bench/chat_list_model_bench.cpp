// The chats tab's list model over a session of 10,000 chats (chat_world.h), beside the session's
// own chat-list query in the same run.
//
//   ChatListModel/NewMessage       a new message pushed into the chat at the bottom of the list,
//                                  then the model's update: that chat's row read again, its new
//                                  place, one move and one dataChanged
//   ChatListModel/ChatsList        the same push, then the bare chatsList() call alone
//   ChatListModel/EveryChat        a change the session announces for every chat (as a restore
//                                  does) that leaves the rows as they were, then the model's
//                                  update: the whole list read and compared
//   ChatListModel/FirstFill        a new model filled from the session (10,000 inserted rows)
//
// The medians (and the new message's 95th percentile) are printed after the runs; then five
// bursts of 50 messages within one second, each into the chat at the bottom of the list, with
// the model's own update timer: the longest time the UI thread spent on one event (a push with
// its notification, or a model update) in each burst. Goals: an update after a new message
// within 1 ms (median) and 2 ms (95th percentile); no event of a burst over 16 ms.

#include "bench_stats.h"
#include "screens/home/chat_list_model.h"

#include "chat_world.h"
#include "contracts/envelope.pb.h"
#include "session/session.h"
#include "store/prefs_store.h"
#include "store/secure_store.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace tavo;
namespace v1 = tavo::v1;

using bench::median;
using bench::percentile;

namespace {

using namespace chat_world;

std::map<std::string, std::vector<double>> g_samples; // seconds per run, by benchmark

struct Fixture {
    MemoryPrefsStore prefs;
    MemorySecureStore secure;
    std::unique_ptr<TavoSession> session;
    std::unique_ptr<ChatListModel> model;
    qint64 clockMs = kStartMs + qint64(kChats) * 60000;
    QString error;

    Fixture()
    {
        SessionEnvironment env = SessionEnvironment::standard();
        session = std::make_unique<TavoSession>(std::make_unique<PrefsTavoStore>(&prefs, &secure), env);
        chat_world::fill(*session);
        model = std::make_unique<ChatListModel>();
        model->setSession(session.get());
        if (model->rowCount() != kChats)
            error = QStringLiteral("rows: %1").arg(model->rowCount());
    }

    // A new message from the peer into the chat at the bottom of the list.
    qint64 pushToLowest()
    {
        const qint64 chatId = model->data(model->index(model->rowCount() - 1), ChatListModel::ChatIdRole).toLongLong();
        const qint64 seq = session->messages().value(chatId).lastKey() + 1;
        v1::Envelope envelope;
        *envelope.mutable_new_message()->mutable_message() =
            makeMessage(chatId, seq, kPeer + chatId, clockMs += 1000, "Новое сообщение");
        SessionTestAccess{*session}.push(envelope);
        return chatId;
    }
};

Fixture *g_fixture = nullptr;

Fixture &fixture()
{
    if (!g_fixture)
        g_fixture = new Fixture;
    return *g_fixture;
}

void record(benchmark::State &state, const std::string &name, std::chrono::steady_clock::time_point start,
            std::chrono::steady_clock::time_point stop)
{
    const double seconds = std::chrono::duration<double>(stop - start).count();
    state.SetIterationTime(seconds);
    g_samples[name].push_back(seconds);
}

void NewMessage(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!f.error.isEmpty()) {
        state.SkipWithError(qPrintable(f.error));
        return;
    }
    int moved = 0;
    const auto connection = QObject::connect(f.model.get(), &QAbstractItemModel::rowsMoved, [&moved] { ++moved; });
    for (auto _ : state) {
        const qint64 chatId = f.pushToLowest();
        const auto start = std::chrono::steady_clock::now();
        f.model->refreshNow();
        const auto stop = std::chrono::steady_clock::now();
        record(state, "ChatListModel/NewMessage", start, stop);
        if (f.model->rowOf(chatId) != 1) {
            state.SkipWithError("the chat did not move to the top");
            break;
        }
    }
    QObject::disconnect(connection);
    state.counters["moves/update"] = double(moved) / double(state.iterations());
}

void ChatsList(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!f.error.isEmpty()) {
        state.SkipWithError(qPrintable(f.error));
        return;
    }
    for (auto _ : state) {
        f.pushToLowest();
        const auto start = std::chrono::steady_clock::now();
        QList<ChatListRow> rows = f.session->chatsList();
        const auto stop = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(rows);
        record(state, "ChatListModel/ChatsList", start, stop);
        // Outside the measured time: the copy goes, and the model keeps in step for the next run.
        rows = {};
        f.model->refreshNow();
    }
}

void EveryChat(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!f.error.isEmpty()) {
        state.SkipWithError(qPrintable(f.error));
        return;
    }
    int changed = 0;
    const auto connection = QObject::connect(f.model.get(), &QAbstractItemModel::dataChanged, [&changed] { ++changed; });
    for (auto _ : state) {
        SessionTestAccess{*f.session}.filled();
        const auto start = std::chrono::steady_clock::now();
        f.model->refreshNow();
        const auto stop = std::chrono::steady_clock::now();
        record(state, "ChatListModel/EveryChat", start, stop);
    }
    QObject::disconnect(connection);
    if (changed)
        state.SkipWithError("rows changed");
}

void FirstFill(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!f.error.isEmpty()) {
        state.SkipWithError(qPrintable(f.error));
        return;
    }
    for (auto _ : state) {
        auto model = std::make_unique<ChatListModel>();
        const auto start = std::chrono::steady_clock::now();
        model->setSession(f.session.get());
        const auto stop = std::chrono::steady_clock::now();
        record(state, "ChatListModel/FirstFill", start, stop);
        benchmark::DoNotOptimize(model->rowCount());
    }
}

} // namespace

BENCHMARK(NewMessage)->Name("ChatListModel/NewMessage")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(ChatsList)->Name("ChatListModel/ChatsList")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(EveryChat)->Name("ChatListModel/EveryChat")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(FirstFill)->Name("ChatListModel/FirstFill")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

namespace {

// Times every event the UI thread handles (the outermost delivery only) while `watching`.
class TimedApplication : public QCoreApplication {
public:
    using QCoreApplication::QCoreApplication;
    bool watching = false;
    double longestMs = 0;
    int events = 0;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!watching || _depth > 0)
            return QCoreApplication::notify(receiver, event);
        ++_depth;
        QElapsedTimer timer;
        timer.start();
        const bool result = QCoreApplication::notify(receiver, event);
        longestMs = std::max(longestMs, double(timer.nsecsElapsed()) / 1e6);
        ++events;
        --_depth;
        return result;
    }

private:
    int _depth = 0;
};

// 50 new messages within one second, each into the chat at the bottom of the list, through the
// event loop with the model's own update timer; the longest event of the burst, in ms.
double burst(TimedApplication &app, Fixture &f, int *updates)
{
    constexpr int kMessages = 50;
    int sent = 0;
    *updates = 0;
    const auto counting = QObject::connect(f.model.get(), &QAbstractItemModel::rowsMoved, [updates] { ++*updates; });
    QTimer pace;
    pace.setInterval(1000 / kMessages);
    QObject::connect(&pace, &QTimer::timeout, [&] {
        f.pushToLowest();
        if (++sent == kMessages)
            pace.stop();
    });
    app.longestMs = 0;
    app.events = 0;
    app.watching = true;
    pace.start();
    while (sent < kMessages || f.model->updatePending())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    app.watching = false;
    QObject::disconnect(counting);
    return app.longestMs;
}

} // namespace

int main(int argc, char **argv)
{
    TimedApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const auto medianMs = [](const char *name) {
        const auto it = g_samples.find(name);
        return it == g_samples.end() || it->second.empty() ? -1.0 : median(it->second) * 1000;
    };
    std::printf("\n10,000 chats; medians:\n");
    for (const char *name : {"ChatListModel/NewMessage", "ChatListModel/ChatsList", "ChatListModel/EveryChat",
                             "ChatListModel/FirstFill"}) {
        if (medianMs(name) >= 0)
            std::printf("  %-28s %8.3f ms\n", name, medianMs(name));
    }
    const double update = medianMs("ChatListModel/NewMessage");
    const double bare = medianMs("ChatListModel/ChatsList");
    if (update > 0 && bare > 0)
        std::printf("update after a new message: median %.3f ms, p95 %.3f ms (goals <= 1 ms, <= 2 ms); %.3f x the "
                    "bare chatsList()\n",
                    update, percentile(g_samples["ChatListModel/NewMessage"], 0.95) * 1000, update / bare);
    if (g_fixture && g_fixture->error.isEmpty()) {
        std::vector<double> longest;
        int updates = 0;
        for (int round = 0; round < 5; ++round)
            longest.push_back(burst(app, *g_fixture, &updates));
        std::printf("burst of 50 messages in 1 s: longest UI-thread event median %.3f ms, worst %.3f ms over 5 "
                    "bursts (goal <= 16 ms); %d rows moved in the last\n",
                    median(longest), *std::max_element(longest.begin(), longest.end()), updates);
    }
    if (g_fixture) {
        g_fixture->model.reset();
        g_fixture->session->dispose();
        g_fixture->session.reset();
        QCoreApplication::processEvents();
        delete g_fixture;
    }
    return 0;
}
