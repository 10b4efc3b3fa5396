// The chats tab's list model over a session of 10,000 chats, beside the session's own chat-list
// query in the same run. The session's model is filled directly (no server, no database): 5,999
// private chats with their peers, 3,000 groups, 1,000 channels and the favourites chat, each with
// three messages (a quarter of them the user's own); the user's read position is one below the
// newest message of every chat.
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

#include "screens/home/chat_list_model.h"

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

namespace tavo {
// Fills the session's model and delivers pushes the way the connection does.
struct SessionTestAccess {
    TavoSession &s;
    void signIn(qint64 id)
    {
        v1::Account me;
        me.set_id(id);
        s._me = me;
    }
    void addChat(const v1::Chat &chat) { s._chats.insert(chat.id(), chat); }
    void addPeer(qint64 chatId, const v1::Account &peer) { s._peers.insert(chatId, peer); }
    void addMessage(const v1::Message &message) { s._messages[message.chat_id()].insert(message.seq(), message); }
    void addReadState(const v1::ReadState &state) { s._readStates[state.chat_id()].insert(state.account_id(), state); }
    void filled()
    {
        s._allMessagesChanged();
        s.notify();
    }
    void push(const v1::Envelope &envelope) { s._onPush(envelope); }
    void notify() { s.notify(); }
};
} // namespace tavo

namespace {

constexpr qint64 kMe = 1000;
constexpr qint64 kPeer = 100000;
constexpr int kChats = 10000;
constexpr int kMessagesPerChat = 3;
constexpr qint64 kStartMs = 1765700000000;

std::map<std::string, std::vector<double>> g_samples; // seconds per run, by benchmark

v1::Message makeMessage(qint64 chatId, qint64 seq, qint64 sender, qint64 createdMs, const std::string &text)
{
    v1::Message m;
    m.set_chat_id(chatId);
    m.set_seq(seq);
    m.set_sender_id(sender);
    m.set_client_msg_id("3f2504e0-4f89-41d3-9a0c-" + std::to_string(100000000000 + chatId * 100 + seq));
    m.set_kind(v1::MESSAGE_KIND_TEXT);
    m.set_text(text);
    setTimestampFromMs(m.mutable_created_at(), createdMs);
    return m;
}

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
        SessionTestAccess a{*session};
        a.signIn(kMe);
        for (qint64 c = 1; c <= kChats; ++c) {
            v1::Chat chat;
            chat.set_id(c);
            const v1::ChatType type = c == 1         ? v1::CHAT_TYPE_FAVORITES
                                      : c % 10 < 6   ? v1::CHAT_TYPE_PRIVATE
                                      : c % 10 < 9 ? v1::CHAT_TYPE_GROUP
                                                     : v1::CHAT_TYPE_CHANNEL;
            chat.set_type(type);
            chat.set_title(type == v1::CHAT_TYPE_PRIVATE ? std::string() : "Чат номер " + std::to_string(c));
            if (type == v1::CHAT_TYPE_CHANNEL)
                chat.set_username("channel" + std::to_string(c));
            if (type == v1::CHAT_TYPE_GROUP || type == v1::CHAT_TYPE_CHANNEL)
                chat.set_avatar_file_id("avatar-" + std::to_string(c));
            a.addChat(chat);
            if (type == v1::CHAT_TYPE_PRIVATE) {
                v1::Account peer;
                peer.set_id(kPeer + c);
                peer.set_username("user" + std::to_string(c));
                peer.set_display_name("Пользователь " + std::to_string(c));
                a.addPeer(c, peer);
            }
            for (qint64 seq = 1; seq <= kMessagesPerChat; ++seq) {
                const qint64 sender = (c + seq) % 4 == 0 ? kMe : kPeer + c;
                a.addMessage(makeMessage(c, seq, sender, kStartMs + ((c * 7919) % kChats) * 60000 + seq * 1000,
                                         "Сообщение " + std::to_string(seq) + ": встречаемся завтра у входа"));
            }
            v1::ReadState own;
            own.set_chat_id(c);
            own.set_account_id(kMe);
            own.set_delivered_seq(kMessagesPerChat);
            own.set_read_seq(kMessagesPerChat - 1);
            a.addReadState(own);
        }
        a.filled();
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

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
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
