// The session's read-side queries over a restored, offline session whose model came from a real
// local database (SQLite in a temporary folder):
//   10,000 chats; chat 1 holds 10,000 messages, the other chats 90,000 between them (100,000 in
//   all). Once restore's second step (the older history) is done, the in-memory model holds the
//   same 100,000 messages as the database; the queries are timed after that.
//   A quarter of the messages are the user's own; the user's read position leaves a mix of read
//   and unread chats (chat 1: half read); another member's read state gives own messages their
//   status; every 500th message is deleted; one message in a hundred holds the word "кенгуру".
//
//   Queries/ChatsList           chatsList()
//   Queries/MessagesOfBigChat   messagesOf(1)
//   Queries/UnreadAllChats      unreadCount(chatId) summed over every chat
//   Queries/SearchHit           searchLocal("кенгуру") (1,000 stored messages match)
//   Queries/SearchMiss          searchLocal("жираф") (nothing matches)
//   Queries/ChatsListAfterChange, Queries/MessagesOfBigChatAfterChange
//                               the same right after an unrelated change of the model, when the
//                               session builds its answer anew (between changes it keeps it)
//   Queries/SearchDatabaseOnly  the database's chat and message queries alone (for comparison)
//
// Goals: each of the first three at most 2 ms, a search at most 50 ms. The medians are printed
// after the runs.

#include "bench_stats.h"
#include "store/local_db.h"
#include "store/local_db_path_io.h"
#include "store/prefs_store.h"
#include "store/secure_store.h"
#include "session/session.h"
#include "store/store.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace tavo;

using bench::median;

namespace {

constexpr qint64 kMe = 1000;
constexpr qint64 kPeer = 2000;
constexpr int kChats = 10000;
constexpr qint64 kBigChat = 1;
constexpr int kBigChatMessages = 10000;
constexpr int kOtherMessages = 90000;

const QString kHitQuery = QStringLiteral("кенгуру");
const QString kMissQuery = QStringLiteral("жираф");

std::map<std::string, std::vector<double>> g_samples; // seconds per run, by benchmark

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

void spinFor(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
}

v1::Message makeMessage(qint64 chatId, qint64 seq, qint64 n)
{
    v1::Message m;
    m.set_chat_id(chatId);
    m.set_seq(seq);
    m.set_sender_id(n % 4 == 0 ? kMe : kPeer + chatId);
    m.set_client_msg_id("3f2504e0-4f89-41d3-9a0c-" + std::to_string(100000000000 + n));
    m.set_kind(v1::MESSAGE_KIND_TEXT);
    std::string text = "Сообщение " + std::to_string(n) + ": встречаемся завтра в " + std::to_string(n % 24) +
                       ":00 у входа, не забудь документы и ноутбук.";
    if (n % 100 == 37)
        text += " Видел кенгуру в парке!";
    m.set_text(text);
    setTimestampFromMs(m.mutable_created_at(), 1765700000000 + n * 1000);
    if (n % 5 == 0) {
        auto *bold = m.add_entities();
        bold->set_type("bold");
        bold->set_offset(0);
        bold->set_length(9);
    }
    if (n % 10 == 0) {
        m.set_kind(v1::MESSAGE_KIND_PHOTO);
        auto *a = m.mutable_attachment();
        a->set_file_id("file-" + std::to_string(n));
        a->set_name("IMG_" + std::to_string(n) + ".jpg");
        a->set_mime("image/jpeg");
        a->set_size(1234567);
        a->set_width(1280);
        a->set_height(960);
        a->set_key("q83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJq80=");
    }
    if (n % 50 == 0 && seq > 1)
        m.set_reply_to_seq(seq - 1);
    if (n % 500 == 0)
        m.set_deleted(true);
    return m;
}

// The user's own read position in chat `c` of `lastSeq` messages: all read, none, or half.
qint64 ownReadSeq(qint64 c, qint64 lastSeq)
{
    if (c == kBigChat)
        return lastSeq / 2;
    switch (c % 3) {
    case 0:
        return lastSeq;
    case 1:
        return 0;
    default:
        return lastSeq / 2;
    }
}

void fillDatabase(LocalDb &db)
{
    // Chat 1 takes seq 1..10,000; message i of the rest goes to chat 2 + i % 9,999.
    QList<qint64> lastSeq(kChats + 1, 0);
    lastSeq[kBigChat] = kBigChatMessages;
    for (int i = 0; i < kOtherMessages; ++i)
        ++lastSeq[2 + i % (kChats - 1)];

    db.batch([&] {
        for (int c = 1; c <= kChats; ++c) {
            v1::Chat chat;
            chat.set_id(c);
            chat.set_type(c % 5 == 0 ? v1::CHAT_TYPE_GROUP : v1::CHAT_TYPE_PRIVATE);
            chat.set_title("Чат номер " + std::to_string(c));
            chat.set_last_seq(lastSeq[c]);
            chat.set_member_count(c % 5 == 0 ? 25 : 2);
            db.upsertChat(chat);
            if (chat.type() == v1::CHAT_TYPE_PRIVATE) {
                v1::Account peer;
                peer.set_id(kPeer + c);
                peer.set_username("user" + std::to_string(c));
                peer.set_display_name("Пользователь " + std::to_string(c));
                db.upsertPeer(c, peer);
            }
            v1::ReadState own;
            own.set_chat_id(c);
            own.set_account_id(kMe);
            own.set_delivered_seq(lastSeq[c]);
            own.set_read_seq(ownReadSeq(c, lastSeq[c]));
            db.upsertReadState(own);
            v1::ReadState other;
            other.set_chat_id(c);
            other.set_account_id(kPeer + c);
            other.set_delivered_seq(lastSeq[c]);
            other.set_read_seq(std::max<qint64>(0, lastSeq[c] - 2));
            db.upsertReadState(other);
        }
        qint64 n = 0;
        for (int s = 1; s <= kBigChatMessages; ++s) {
            db.upsertMessage(makeMessage(kBigChat, s, ++n));
            if (s % 100 == 0) {
                v1::MessageReactions r;
                r.set_chat_id(kBigChat);
                r.set_seq(s);
                auto *g = r.add_groups();
                g->set_emoji("👍");
                g->add_account_ids(kMe);
                g->add_account_ids(kPeer + kBigChat);
                db.replaceReactions(r);
            }
        }
        QList<qint64> seq(kChats + 1, 0);
        for (int i = 0; i < kOtherMessages; ++i) {
            const qint64 c = 2 + i % (kChats - 1);
            db.upsertMessage(makeMessage(c, ++seq[c], ++n));
        }
    });
    db.saveCursor(500000);
}

// A closed port on the loopback: the session's connection attempts fail at once.
int closedLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const int port = probe.serverPort();
    probe.close();
    return port;
}

QCoro::Task<void> saveSignIn(PrefsTavoStore *store, SavedAuth record, QString key, bool *done)
{
    try {
        co_await store->saveAuth(record);
        co_await store->saveDbKey(record.accountId, key);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench: %s\n", e.what());
    }
    *done = true;
}

QCoro::Task<void> restoreSession(TavoSession *session, bool *done)
{
    try {
        co_await session->restore();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench: %s\n", e.what());
    }
    *done = true;
}

// The restored session, made once per process.
struct Fixture {
    QTemporaryDir home;
    MemoryPrefsStore prefs;
    MemorySecureStore secure;
    std::unique_ptr<TavoSession> session;
    QList<qint64> chatIds;
    QString error;

    Fixture()
    {
        QElapsedTimer setup;
        setup.start();
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());

        SavedAuth record;
        record.urls = {QStringLiteral("ws://127.0.0.1:%1/ws").arg(closedLoopbackPort())};
        record.access = QStringLiteral("access-token");
        record.refresh = QStringLiteral("refresh-token");
        record.sessionId = QStringLiteral("session-1");
        record.accountId = kMe;
        record.username = QStringLiteral("me");
        record.displayName = QStringLiteral("Я");
        const QString key = QUuid::createUuid().toString(QUuid::WithoutBraces);
        PrefsTavoStore store(&prefs, &secure);
        bool saved = false;
        saveSignIn(&store, record, key, &saved);
        spinUntil([&] { return saved; });

        // The same file and key the session's restore opens.
        {
            auto db = LocalDb::open(localDbFileName(kMe), key);
            fillDatabase(*db);
            db->dispose();
        }

        SessionEnvironment env = SessionEnvironment::standard();
        env.backoffBase = std::chrono::hours(1);
        env.backoffCap = std::chrono::hours(1);
        session = std::make_unique<TavoSession>(std::make_unique<PrefsTavoStore>(&prefs, &secure), env);
        bool restored = false;
        restoreSession(session.get(), &restored);
        spinUntil([&] { return restored; });
        // Restore reads each chat's newest message; the older history follows on a worker thread.
        spinUntil([&] { return !session->historyLoading(); });
        spinFor(300); // the first connection attempt fails; the session is then offline

        if (session->state() == SessionState::online || session->state() == SessionState::authRequired)
            error = QStringLiteral("the session did not stay offline");
        else if (session->chats().size() != kChats)
            error = QStringLiteral("chats in the model: %1").arg(session->chats().size());
        else if (session->messages().value(kBigChat).size() != kBigChatMessages)
            error = QStringLiteral("messages of the big chat: %1").arg(session->messages().value(kBigChat).size());
        chatIds = session->chats().keys();
        std::fprintf(stderr, "bench: database filled and session restored in %lld ms\n", setup.elapsed());
    }
};

Fixture *g_fixture = nullptr;

Fixture &fixture()
{
    if (!g_fixture)
        g_fixture = new Fixture;
    return *g_fixture;
}

// Some other chat is hidden and shown again: a change of the model (as any update is) that
// leaves the answers the same but makes the chat list and the conversations be built anew.
void changeSomethingElse(TavoSession &s)
{
    const qint64 other = fixture().chatIds.last() == kBigChat ? fixture().chatIds.first() : fixture().chatIds.last();
    s.hideChatLocally(other);
    s.unhideChatLocally(other);
}

template <typename Query>
void timeQuery(benchmark::State &state, const std::string &name, Query query, bool afterChange = false)
{
    Fixture &f = fixture();
    if (!f.error.isEmpty()) {
        state.SkipWithError(qPrintable(f.error));
        return;
    }
    for (auto _ : state) {
        if (afterChange) {
            state.PauseTiming();
            changeSomethingElse(*f.session);
            state.ResumeTiming();
        }
        const auto start = std::chrono::steady_clock::now();
        auto result = query(*f.session);
        const auto stop = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(result);
        // The caller's copy of the result is freed outside the measured time.
        state.PauseTiming();
        result = {};
        state.ResumeTiming();
        const double seconds = std::chrono::duration<double>(stop - start).count();
        state.SetIterationTime(seconds);
        g_samples[name].push_back(seconds);
    }
}

void ChatsList(benchmark::State &state)
{
    timeQuery(state, "Queries/ChatsList", [](const TavoSession &s) { return s.chatsList(); });
    state.counters["rows"] = double(fixture().session->chatsList().size());
}

void MessagesOfBigChat(benchmark::State &state)
{
    timeQuery(state, "Queries/MessagesOfBigChat", [](const TavoSession &s) { return s.messagesOf(kBigChat); });
    state.counters["entries"] = double(fixture().session->messagesOf(kBigChat).size());
}

void ChatsListAfterChange(benchmark::State &state)
{
    timeQuery(state, "Queries/ChatsListAfterChange", [](const TavoSession &s) { return s.chatsList(); }, true);
}

void MessagesOfBigChatAfterChange(benchmark::State &state)
{
    timeQuery(state, "Queries/MessagesOfBigChatAfterChange",
              [](const TavoSession &s) { return s.messagesOf(kBigChat); }, true);
}

void UnreadAllChats(benchmark::State &state)
{
    const QList<qint64> &ids = fixture().chatIds;
    timeQuery(state, "Queries/UnreadAllChats", [&ids](const TavoSession &s) {
        qint64 total = 0;
        for (const qint64 id : ids)
            total += s.unreadCount(id);
        return total;
    });
    qint64 total = 0;
    for (const qint64 id : ids)
        total += fixture().session->unreadCount(id);
    state.counters["unread"] = double(total);
}

void SearchWithHits(benchmark::State &state)
{
    timeQuery(state, "Queries/SearchHit", [](const TavoSession &s) { return s.searchLocal(kHitQuery); });
    state.counters["hits"] = double(fixture().session->searchLocal(kHitQuery).messages.size());
}

void SearchWithoutHits(benchmark::State &state)
{
    timeQuery(state, "Queries/SearchMiss", [](const TavoSession &s) { return s.searchLocal(kMissQuery); });
    state.counters["hits"] = double(fixture().session->searchLocal(kMissQuery).messages.size());
}

// The database's message and chat queries alone, for comparison: the search asks the database
// for chats only, since the model holds every stored message and one pass over it finds them.
void SearchDatabaseOnly(benchmark::State &state)
{
    timeQuery(state, "Queries/SearchDatabaseOnly", [](const TavoSession &s) {
        LocalSearchResult found;
        found.chats = s.db()->searchChats(kHitQuery);
        found.messages = s.db()->searchMessages(kHitQuery);
        return found;
    });
}

} // namespace

BENCHMARK(ChatsList)->Name("Queries/ChatsList")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(MessagesOfBigChat)->Name("Queries/MessagesOfBigChat")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(ChatsListAfterChange)->Name("Queries/ChatsListAfterChange")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(MessagesOfBigChatAfterChange)->Name("Queries/MessagesOfBigChatAfterChange")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(UnreadAllChats)->Name("Queries/UnreadAllChats")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(SearchWithHits)->Name("Queries/SearchHit")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(SearchDatabaseOnly)->Name("Queries/SearchDatabaseOnly")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(SearchWithoutHits)->Name("Queries/SearchMiss")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    struct Goal {
        const char *name;
        double limitMs;
    };
    std::printf("\n10,000 chats, a chat of 10,000 messages, 100,000 messages stored; medians:\n");
    for (const Goal &goal : {Goal{"Queries/ChatsList", 2}, Goal{"Queries/MessagesOfBigChat", 2},
                             Goal{"Queries/UnreadAllChats", 2}, Goal{"Queries/SearchHit", 50},
                             Goal{"Queries/SearchMiss", 50}, Goal{"Queries/ChatsListAfterChange", 0},
                             Goal{"Queries/MessagesOfBigChatAfterChange", 0},
                             Goal{"Queries/SearchDatabaseOnly", 0}}) {
        const auto it = g_samples.find(goal.name);
        if (it == g_samples.end() || it->second.empty())
            continue;
        const double ms = median(it->second) * 1000;
        if (goal.limitMs <= 0)
            std::printf("  %-36s %8.2f ms  (for comparison)\n", goal.name, ms);
        else
            std::printf("  %-36s %8.2f ms  goal <= %.0f ms: %s\n", goal.name, ms, goal.limitMs,
                        ms <= goal.limitMs ? "met" : "NOT met");
    }
    if (g_fixture) {
        g_fixture->session->dispose();
        g_fixture->session.reset();
        QCoreApplication::processEvents();
        delete g_fixture;
    }
    return 0;
}
