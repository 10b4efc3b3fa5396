// The local database on the two paths where its speed shows: writing one sync page of 10,000
// messages (one transaction), and the restore path, opening and loading a database of 1,000 chats
// and 100,000 messages into memory, with the resident memory the loaded model adds; then the two
// steps restore takes instead: every chat's newest message (OpenAndLoadNewest), and the older
// messages below it through a read-only connection as the worker thread reads them
// (ReadOlderHistory).
//
// Goals: a page in at most 0.5 s; open + load in at most 0.5 s.

#include "store/local_db.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <fstream>
#include <string>

namespace {

using namespace tavo;

constexpr int kChats = 1000;
constexpr int kMessagesPerChat = 100;

const std::string kText =
    "Привет! Встречаемся завтра в 10:00 у входа, не забудь документы и ноутбук. До встречи!";

v1::Message makeMessage(qint64 chatId, qint64 seq, qint64 n)
{
    v1::Message m;
    m.set_chat_id(chatId);
    m.set_seq(seq);
    m.set_sender_id(1000 + n % 7);
    m.set_client_msg_id("3f2504e0-4f89-41d3-9a0c-" + std::to_string(100000000000 + n));
    m.set_kind(v1::MESSAGE_KIND_TEXT);
    m.set_text(kText);
    setTimestampFromMs(m.mutable_created_at(), 1765700000000 + n * 1000);
    if (n % 5 == 0) { // every fifth message has formatting
        auto *b = m.add_entities();
        b->set_type("bold");
        b->set_offset(0);
        b->set_length(7);
        auto *mention = m.add_entities();
        mention->set_type("mention");
        mention->set_offset(20);
        mention->set_length(6);
        mention->set_value("@alice");
    }
    if (n % 10 == 0) { // every tenth a photo
        m.set_kind(v1::MESSAGE_KIND_PHOTO);
        auto *a = m.mutable_attachment();
        a->set_file_id("file-" + std::to_string(n));
        a->set_name("IMG_" + std::to_string(n) + ".jpg");
        a->set_mime("image/jpeg");
        a->set_size(1234567);
        a->set_width(1280);
        a->set_height(960);
        a->set_duration_ms(0);
        a->set_key("q83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJq80=");
    }
    if (n % 50 == 0)
        m.set_reply_to_seq(seq - 1);
    return m;
}

qint64 residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoll(line.substr(6));
    }
    return 0;
}

// The restore fixture: made once per process.
const QString &restoreFixture()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString p = dir.filePath("tavo-1.db");
        auto db = LocalDb::open(p, QString());
        qint64 n = 0;
        db->batch([&] {
            for (int c = 1; c <= kChats; ++c) {
                v1::Chat chat;
                chat.set_id(c);
                chat.set_type(c % 3 == 0 ? v1::CHAT_TYPE_GROUP : v1::CHAT_TYPE_PRIVATE);
                chat.set_title("Чат номер " + std::to_string(c));
                chat.set_last_seq(kMessagesPerChat);
                chat.set_member_count(c % 3 == 0 ? 25 : 2);
                db->upsertChat(chat);
                for (int s = 1; s <= kMessagesPerChat; ++s)
                    db->upsertMessage(makeMessage(c, s, ++n));
                for (int a = 0; a < 2; ++a) {
                    v1::ReadState rs;
                    rs.set_chat_id(c);
                    rs.set_account_id(1000 + a);
                    rs.set_delivered_seq(kMessagesPerChat);
                    rs.set_read_seq(kMessagesPerChat - a);
                    db->upsertReadState(rs);
                }
                v1::Account peer;
                peer.set_id(5000 + c);
                peer.set_username("user" + std::to_string(c));
                peer.set_display_name("Пользователь " + std::to_string(c));
                db->upsertPeer(c, peer);
                v1::MessageReactions r;
                r.set_chat_id(c);
                r.set_seq(kMessagesPerChat);
                auto *g = r.add_groups();
                g->set_emoji("👍");
                g->add_account_ids(1000);
                g->add_account_ids(1001);
                db->replaceReactions(r);
                if (c % 10 == 0)
                    db->setPinned(c, 1);
            }
        });
        db->saveCursor(123456);
        return p;
    }();
    return path;
}

void BM_WriteSyncPage(benchmark::State &state)
{
    const int pageSize = int(state.range(0));
    QList<v1::Message> page;
    page.reserve(pageSize);
    for (int i = 0; i < pageSize; ++i)
        page.append(makeMessage(1 + i % 100, 1 + i / 100, i));
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        auto db = LocalDb::open(dir.filePath("tavo-1.db"), QString());
        state.ResumeTiming();
        db->upsertMessages(page);
        state.PauseTiming();
        db.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * pageSize);
}
BENCHMARK(BM_WriteSyncPage)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// One load in a process that has not loaded before (runs before BM_OpenAndLoad): the resident memory the model adds.
void BM_LoadResidentMemory(benchmark::State &state)
{
    const QString &path = restoreFixture();
    for (auto _ : state) {
        malloc_trim(0);
        const qint64 before = residentKiB();
        auto db = LocalDb::open(path, QString());
        LoadedModel model = db->load();
        const qint64 after = residentKiB();
        state.counters["rss_added_MiB"] = double(after - before) / 1024.0;
        state.counters["chats"] = double(model.chats.size());
        benchmark::DoNotOptimize(model);
    }
}
BENCHMARK(BM_LoadResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);


void BM_OpenAndLoad(benchmark::State &state)
{
    const QString &path = restoreFixture();
    qint64 messages = 0;
    for (auto _ : state) {
        auto db = LocalDb::open(path, QString());
        LoadedModel model = db->load();
        for (const auto &chat : std::as_const(model.messages))
            messages += chat.size();
        benchmark::DoNotOptimize(model);
    }
    state.counters["messages"] = double(messages) / double(state.iterations());
}
BENCHMARK(BM_OpenAndLoad)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Restore's first step: the same database opened, every table read but of each chat's messages
// only the newest one (what the chat list shows).
void BM_OpenAndLoadNewest(benchmark::State &state)
{
    const QString &path = restoreFixture();
    qint64 messages = 0;
    for (auto _ : state) {
        auto db = LocalDb::open(path, QString());
        LoadedModel model = db->loadNewest(1);
        for (const auto &chat : std::as_const(model.messages))
            messages += chat.size();
        benchmark::DoNotOptimize(model);
    }
    state.counters["messages"] = double(messages) / double(state.iterations());
}
BENCHMARK(BM_OpenAndLoadNewest)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Its second step as the worker thread runs it: a read-only connection reads every chat's
// messages below its newest one.
void BM_ReadOlderHistory(benchmark::State &state)
{
    const QString &path = restoreFixture();
    qint64 messages = 0;
    for (auto _ : state) {
        auto reader = LocalDb::openReader({path, QString()});
        for (int c = 1; c <= kChats; ++c) {
            const QMap<qint64, v1::Message> older = reader->loadOlder(c, kMessagesPerChat);
            messages += older.size();
            benchmark::DoNotOptimize(older);
        }
    }
    state.counters["messages"] = double(messages) / double(state.iterations());
}
BENCHMARK(BM_ReadOlderHistory)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
