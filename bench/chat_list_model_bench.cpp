// The chats tab's list model over a session of 10,000 chats (chat_world.h), beside the session's
// own chat-list query in the same run.
//
//   ChatListModel/NewMessage       a new message pushed into the chat at the bottom of the list,
//                                  then the model's update: the session's list read afresh, every
//                                  row's title and unread count, the diff (one move, one changed
//                                  row) and its signals
//   ChatListModel/ChatsList        the same push, then the bare chatsList() call alone
//   ChatListModel/UnreadCounts     the same push, then unreadCount() of every chat alone (the
//                                  session's share of the update beside chatsList())
//   ChatListModel/Unchanged        a notification that changes nothing the list shows, then the
//                                  model's update (read and compare only)
//   ChatListModel/FirstFill        a new model filled from the session (10,000 inserted rows)
//
// The medians are printed after the runs, and the update split into the session's two reads and
// the model's own work.

#include "bench_stats.h"
#include "screens/home/chat_list_model.h"

#include "chat_world.h"
#include "contracts/envelope.pb.h"
#include "session/session.h"
#include "store/prefs_store.h"
#include "store/secure_store.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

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

void UnreadCounts(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!f.error.isEmpty()) {
        state.SkipWithError(qPrintable(f.error));
        return;
    }
    for (auto _ : state) {
        f.pushToLowest();
        const QList<ChatListRow> rows = f.session->chatsList();
        const auto start = std::chrono::steady_clock::now();
        qint64 total = 0;
        for (const ChatListRow &row : rows)
            total += f.session->unreadCount(row.chatId);
        const auto stop = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(total);
        record(state, "ChatListModel/UnreadCounts", start, stop);
        f.model->refreshNow();
    }
}

void Unchanged(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!f.error.isEmpty()) {
        state.SkipWithError(qPrintable(f.error));
        return;
    }
    for (auto _ : state) {
        SessionTestAccess{*f.session}.notify();
        const auto start = std::chrono::steady_clock::now();
        f.model->refreshNow();
        const auto stop = std::chrono::steady_clock::now();
        record(state, "ChatListModel/Unchanged", start, stop);
    }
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
BENCHMARK(UnreadCounts)->Name("ChatListModel/UnreadCounts")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(Unchanged)->Name("ChatListModel/Unchanged")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(FirstFill)->Name("ChatListModel/FirstFill")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const auto medianMs = [](const char *name) {
        const auto it = g_samples.find(name);
        return it == g_samples.end() || it->second.empty() ? -1.0 : median(it->second) * 1000;
    };
    std::printf("\n10,000 chats; medians:\n");
    for (const char *name : {"ChatListModel/NewMessage", "ChatListModel/ChatsList", "ChatListModel/UnreadCounts",
                             "ChatListModel/Unchanged", "ChatListModel/FirstFill"}) {
        if (medianMs(name) >= 0)
            std::printf("  %-28s %8.3f ms\n", name, medianMs(name));
    }
    const double update = medianMs("ChatListModel/NewMessage");
    const double bare = medianMs("ChatListModel/ChatsList");
    const double unread = medianMs("ChatListModel/UnreadCounts");
    if (update > 0 && bare > 0 && unread >= 0)
        std::printf("update after a new message: %.2f x the bare chatsList(); chatsList() %.3f ms + unread counts "
                    "%.3f ms + the model's own work %.3f ms\n",
                    update / bare, bare, unread, update - bare - unread);
    if (g_fixture) {
        g_fixture->model.reset();
        g_fixture->session->dispose();
        g_fixture->session.reset();
        QCoreApplication::processEvents();
        delete g_fixture;
    }
    return 0;
}
