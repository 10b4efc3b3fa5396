/*
 * Checks the local SQLite database of chats, messages, read states, reactions, peers and settings:
 * what LocalDb writes, what it reads back, and how it copes with older or damaged content. Most
 * tests build a Db, a new temporary database with an open connection, write objects made by chat()
 * and message(), and compare what load() returns. Where LocalDb's own calls can't produce or show
 * a case, a raw connection from openPlatformDatabase() plants or reads rows in the same file.
 * Others cover the reading connection, counts made ahead, the database key, finding the SQLite
 * library, and the place and mode of the files.
 */
#include "store/local_db.h"
#include "store/local_db_counts.h"
#include "support/test_main.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavo;

namespace {

// A well-formed key; several of the bad keys in keyPragmas() differ from it in just one place.
const char kKey[] = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Generated protobuf types have no operator==. Comparing serialized bytes covers all the set
// fields at once, so a field that is lost or altered on the way through the database shows up
// without a check of its own.
QByteArray protoBytes(const google::protobuf::MessageLite &m) { return QByteArray::fromStdString(m.SerializeAsString()); }

// Empty and zero fields are set explicitly, so a byte comparison with a loaded chat does not
// depend on whether such a field counts as present.
v1::Chat chat(qint64 id, const char *title, qint64 lastSeq, v1::ChatType type = v1::CHAT_TYPE_GROUP)
{
    v1::Chat c;
    c.set_id(id);
    c.set_type(type);
    c.set_title(title);
    c.set_last_seq(lastSeq);
    c.set_username("");
    c.set_description("");
    c.set_discussion_chat_id(0);
    c.set_member_count(0);
    return c;
}

// The sender is fixed at 100, which the unread tests use as the reader's own id; a message from
// someone else has to override it. The client id follows the seq alone, so it repeats from chat to
// chat.
v1::Message message(qint64 chatId, qint64 seq, const std::string &text, qint64 createdMs = 1700000000000)
{
    v1::Message m;
    m.set_chat_id(chatId);
    m.set_seq(seq);
    m.set_sender_id(100);
    m.set_client_msg_id("c-" + std::to_string(seq));
    m.set_kind(v1::MESSAGE_KIND_TEXT);
    m.set_text(text);
    setTimestampFromMs(m.mutable_created_at(), createdMs);
    return m;
}

// The order of the members matters. They are initialised from top to bottom, so the folder exists
// before the path and the connection that need it, and destroyed from bottom to top, so the
// connection closes before the folder is deleted.
struct Db {
    QTemporaryDir dir;
    QString path = dir.filePath("tavo-1.db");
    std::unique_ptr<LocalDb> db = LocalDb::open(path, QString());
};

} // namespace

class TestLocalDb : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void roundTripOfEveryTable();
    void reopeningKeepsData();
    void oldSchemaGainsColumns();
    void storedForms();
    void unreadableParts();
    void unknownNumbers();
    void pinnedSurvivesRewrite();
    void reactions();
    void deleteChat();
    void newestPagesThenOlder_data();
    void newestPagesThenOlder();
    void unreadAndTextsBelow();
    void readerBesideWriter();
    void countsReadAhead();
    void cursorAndMeta();
    void searchEscapes_data();
    void searchEscapes();
    void searchLimitsAndOrder();
    void afterDispose();
    void keyPragmas();
    void libraryFallback();
    void batchesAreOneTransaction();
    void fileLocation();
    void filesArePrivate();
};

// Raw string literals confuse moc; it needs only the class above.
#ifndef Q_MOC_RUN

void TestLocalDb::roundTripOfEveryTable()
{
    Db d;
    v1::Chat c = chat(10, "Группа", 5);
    c.set_username("grp");
    c.set_description("описание");
    c.set_discussion_chat_id(-20);
    c.set_member_count(3);
    d.db->upsertChat(c);
    d.db->upsertChat(chat(11, "Личный", 1, v1::CHAT_TYPE_PRIVATE));
    // Not pinned, so the pinned map must have no entry for it, not even one of 0.
    d.db->setPinned(10, 4);

    // The length is passed because a string built from a bare pointer would stop at the inner NUL,
    // and sizeof counts the closing NUL, hence the - 1. In UTF-8 that makes 3 letters of 2 bytes,
    // the NUL, and 4 letters of 2 bytes: 6 + 1 + 8 = 15, the size checked after loading.
    v1::Message full = message(10, 5, std::string("всё\0поля", sizeof("всё\0поля") - 1), -1500); // NUL kept, before the epoch
    full.set_kind(v1::MESSAGE_KIND_AUDIO);
    full.set_reply_to_seq(0);
    *full.mutable_edited_at() = full.created_at();
    full.set_deleted(true);
    auto *a = full.mutable_attachment();
    // The bar in the id would split the bar-separated attachment form that oldSchemaGainsColumns()
    // reads, so an id that comes back whole shows that new rows do not use that form.
    a->set_file_id("f|1");
    a->set_name("голос.m4a");
    a->set_mime("audio/mp4");
    a->set_size(1234);
    a->set_width(0);
    a->set_height(0);
    a->set_duration_ms(2500);
    a->set_key("KEY=");
    a->add_waveform(1);
    a->add_waveform(30);
    auto *pm = full.mutable_post_meta();
    pm->set_chat_id(10);
    pm->set_seq(5);
    pm->set_thread_chat_id(20);
    pm->set_thread_seq(7);
    pm->set_comments_count(3);
    for (int i = 0; i < 2; ++i) {
        auto *e = full.add_entities();
        e->set_type(i ? "mention" : "bold");
        e->set_offset(i);
        // The largest unsigned 32-bit value, which would turn negative if it passed through a
        // signed 32-bit number.
        e->set_length(4294967295u);
        e->set_value(i ? "@bob" : "");
    }
    d.db->upsertMessage(full);
    // Written after seq 5 although its seq is lower. The loaded map is ordered by seq, so its
    // first key is 4.
    const v1::Message plain = message(10, 4, "plain");
    d.db->upsertMessage(plain);

    v1::ReadState rs;
    rs.set_chat_id(10);
    rs.set_account_id(200);
    rs.set_delivered_seq(5);
    rs.set_read_seq(4);
    d.db->upsertReadState(rs);

    v1::MessageReactions r;
    r.set_chat_id(10);
    r.set_seq(5);
    auto *g1 = r.add_groups();
    g1->set_emoji("👍");
    g1->add_account_ids(1);
    g1->add_account_ids(2);
    // Added second but expected first after loading, as U+2764 sorts before U+1F44D.
    auto *g2 = r.add_groups();
    g2->set_emoji("❤");
    g2->add_account_ids(3);
    d.db->replaceReactions(r);

    v1::Account peer;
    peer.set_id(300);
    peer.set_username("ann");
    peer.set_display_name("Анна");
    peer.set_bio("not stored");
    d.db->upsertPeer(11, peer);
    // Two chats are hidden and one is shown again, so only 11 may remain.
    d.db->hideChat(11);
    d.db->hideChat(12);
    d.db->unhideChat(12);

    const LoadedModel m = d.db->load();
    QCOMPARE(m.chats.size(), 2);
    QCOMPARE(protoBytes(m.chats[10]), protoBytes(c));
    QCOMPARE(m.chats[11].type(), v1::CHAT_TYPE_PRIVATE);
    QCOMPARE(m.pinned, (QHash<qint64, qint64>{{10, 4}}));

    QCOMPARE(m.messages[10].size(), 2);
    QCOMPARE(m.messages[10].firstKey(), 4);
    QCOMPARE(protoBytes(m.messages[10][4]), protoBytes(plain));
    QCOMPARE(protoBytes(m.messages[10][5]), protoBytes(full));
    QCOMPARE(m.messages[10][5].text().size(), size_t(15));

    QCOMPARE(protoBytes(m.readStates[10][200]), protoBytes(rs));

    const v1::MessageReactions lr = m.reactions.value(10).value(5);
    QCOMPARE(lr.groups_size(), 2);
    // Groups come back in emoji order.
    QCOMPARE(lr.groups(0).emoji(), std::string("❤"));
    QCOMPARE(lr.groups(1).emoji(), std::string("👍"));
    QCOMPARE(lr.groups(1).account_ids_size(), 2);

    QCOMPARE(m.peers[11].id(), 300);
    QCOMPARE(m.peers[11].display_name(), std::string("Анна"));
    QVERIFY(!m.peers[11].has_bio());
    QCOMPARE(m.hiddenChats, (QSet<qint64>{11}));
    QCOMPARE(d.db->loadHiddenChats(), (QSet<qint64>{11}));
}

void TestLocalDb::reopeningKeepsData()
{
    Db d;
    d.db->upsertChat(chat(1, "a", 1));
    d.db->upsertMessage(message(1, 1, "x"));
    // Closes the first connection, so that the second can only find what reached the file.
    d.db->dispose();
    auto again = LocalDb::open(d.path, QString());
    const LoadedModel m = again->load();
    QCOMPARE(m.chats.size(), 1);
    QCOMPARE(m.messages[1].size(), 1);
}

void TestLocalDb::oldSchemaGainsColumns()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("old.db");
    {
        // Builds the old tables through a raw connection, which the inner block closes before
        // LocalDb opens the file and adds the columns it lacks.
        auto h = openPlatformDatabase(path, QString());
        // The chats table has no columns for username, description, discussion chat, member count
        // or pin, and messages has none for post_meta and entities. The attachments are
        // bar-separated: file id, name, mime type, size, three more numbers, key. Seq 9 has all
        // the parts, seq 8 only the id, and seq 7 stops after five parts with a size that is not a
        // number.
        h->exec("CREATE TABLE chats (id INTEGER PRIMARY KEY, type INTEGER NOT NULL, title TEXT NOT NULL DEFAULT '',"
                " last_seq INTEGER NOT NULL DEFAULT 0);"
                "CREATE TABLE messages (chat_id INTEGER NOT NULL, seq INTEGER NOT NULL, sender_id INTEGER NOT NULL,"
                " client_msg_id TEXT NOT NULL DEFAULT '', kind INTEGER NOT NULL DEFAULT 1, text TEXT NOT NULL DEFAULT '',"
                " reply_to_seq INTEGER, created_ms INTEGER NOT NULL, edited INTEGER NOT NULL DEFAULT 0,"
                " deleted INTEGER NOT NULL DEFAULT 0, attachment TEXT, PRIMARY KEY (chat_id, seq));"
                "INSERT INTO chats (id, type, title, last_seq) VALUES (7, 2, 'old', 9);"
                "INSERT INTO messages (chat_id, seq, sender_id, kind, text, created_ms, attachment)"
                " VALUES (7, 9, 1, 5, 'doc', 1000, 'fid|report.pdf|application/pdf|2048|0|0|0|S2V5');"
                "INSERT INTO messages (chat_id, seq, sender_id, kind, text, created_ms, attachment)"
                " VALUES (7, 8, 1, 5, 'doc', 1000, 'only-id');"
                "INSERT INTO messages (chat_id, seq, sender_id, kind, text, created_ms, attachment)"
                " VALUES (7, 7, 1, 5, 'doc', 1000, 'id|n|m|big|x');");
    }
    auto db = LocalDb::open(path, QString());
    const LoadedModel m = db->load();
    const v1::Chat c = m.chats.value(7);
    QCOMPARE(c.title(), std::string("old"));
    QCOMPARE(c.username(), std::string());
    QCOMPARE(c.description(), std::string());
    QCOMPARE(c.discussion_chat_id(), 0);
    QCOMPARE(c.member_count(), 0);
    QVERIFY(!m.pinned.contains(7));

    const v1::Attachment a = m.messages.value(7).value(9).attachment();
    QCOMPARE(a.file_id(), std::string("fid"));
    QCOMPARE(a.name(), std::string("report.pdf"));
    QCOMPARE(a.mime(), std::string("application/pdf"));
    QCOMPARE(a.size(), 2048);
    QCOMPARE(a.key(), std::string("S2V5"));
    QVERIFY(!m.messages[7][9].has_post_meta());
    QCOMPARE(m.messages[7][9].entities_size(), 0);

    // Parts missing at the end read as empty or 0; they do not make the attachment unreadable.
    const v1::Attachment only = m.messages.value(7).value(8).attachment();
    QCOMPARE(only.file_id(), std::string("only-id"));
    QCOMPARE(only.name(), std::string());
    QCOMPARE(only.size(), 0);
    QCOMPARE(only.key(), std::string());
    QCOMPARE(m.messages[7][7].attachment().size(), 0); // not a number: 0

    // The new columns work.
    db->setPinned(7, 9);
    db->upsertMessage(message(7, 10, "new"));
    QCOMPARE(db->load().pinned.value(7), 9);
}

void TestLocalDb::storedForms()
{
    v1::Attachment a;
    a.set_file_id("f");
    a.set_name("n\"");
    a.set_mime("m");
    a.set_size(1);
    a.set_width(2);
    a.set_height(3);
    a.set_duration_ms(4);
    a.set_key("k");
    // These tests compare exact bytes because this text is what lies in the database. The leading
    // "j" marks the JSON form and tells it from the bar-separated one; without it entities are
    // ignored, as unreadableParts() shows.
    QCOMPARE(LocalDb::attachmentColumn(a),
             QByteArray(R"(j{"fileId":"f","name":"n\"","mime":"m","size":1,"width":2,"height":3,"durationMs":4,"key":"k"})"));
    a.add_waveform(5);
    // An empty waveform is left out altogether, as the comparison above shows; one with values
    // follows the key.
    QVERIFY(LocalDb::attachmentColumn(a).endsWith(R"("key":"k","waveform":[5]})"));
    v1::Entity e;
    e.set_type("code");
    e.set_offset(1);
    e.set_length(2);
    QCOMPARE(LocalDb::entitiesColumn({e}), QByteArray(R"(j[{"type":"code","offset":1,"length":2,"value":""}])"));
    v1::ChannelPostMeta pm;
    pm.set_thread_chat_id(-1);
    pm.set_thread_seq(2);
    pm.set_comments_count(3);
    // This column has no leading "j". The post's own chat id and seq are not in it either, since
    // they can be taken from the message's row on loading.
    QCOMPARE(LocalDb::postMetaColumn(pm), QByteArray(R"({"threadChatId":-1,"threadSeq":2,"comments":3})"));
}

void TestLocalDb::unreadableParts()
{
    Db d;
    // A second connection to the open database, to plant column texts that LocalDb does not write
    // itself.
    auto h = openPlatformDatabase(d.path, QString());
    // Seq 1 has cut-off JSON, an array where an object belongs, and a list that goes bad at its
    // third element. Seq 2 has entities without their mark. Seq 3 has a size of the wrong type,
    // post data with one field only, and entities that are not JSON at all.
    h->exec("INSERT INTO messages (chat_id, seq, sender_id, text, created_ms, attachment, post_meta, entities) VALUES"
            " (1, 1, 1, 'a', 0, 'j{broken', '[1]', 'j[{\"type\":\"bold\"},{\"type\":\"code\",\"offset\":2.9},7,{}]'),"
            " (1, 2, 1, 'b', 0, NULL, NULL, '[{\"type\":\"bold\"}]'),"
            " (1, 3, 1, 'c', 0, 'j{\"size\":\"big\"}', '{\"threadSeq\":4}', 'jnot json');");
    // Qt Test fails a test whose expected message never arrives, so these lines also prove that
    // each unreadable part is logged: three for seq 1, then two for seq 3.
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^tavo.LocalDb: post_meta не читается: "));
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^tavo.LocalDb: аттачмент не читается: "));
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^tavo.LocalDb: entities не читаются: "));
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^tavo.LocalDb: аттачмент не читается: "));
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^tavo.LocalDb: entities не читаются: "));
    const LoadedModel m = d.db->load();
    const v1::Message m1 = m.messages.value(1).value(1);
    QVERIFY(!m1.has_attachment());
    QVERIFY(!m1.has_post_meta());
    QCOMPARE(m1.entities_size(), 2); // the third element is not an object: the first two stay
    // 2.9 is cut to 2, not rounded to 3.
    QCOMPARE(m1.entities(1).offset(), 2u);
    QCOMPARE(m.messages[1][2].entities_size(), 0); // without the leading "j": ignored
    const v1::Message m3 = m.messages.value(1).value(3);
    // In the JSON form a size that is not a number costs the whole attachment, whereas the
    // bar-separated form reads such a size as 0 and keeps the rest.
    QVERIFY(!m3.has_attachment());
    QCOMPARE(m3.post_meta().thread_seq(), 4);
    // The stored text names neither chat nor seq, so both come from the row of the message.
    QCOMPARE(m3.post_meta().chat_id(), 1);
    QCOMPARE(m3.post_meta().seq(), 3);
}

void TestLocalDb::unknownNumbers()
{
    Db d;
    auto h = openPlatformDatabase(d.path, QString());
    // SQLite keeps text that it cannot convert even in an INTEGER column, which is how chat 4 can
    // hold a word as its type.
    h->exec("INSERT INTO chats (id, type, title) VALUES (1, 99, 'x'), (2, -1, 'y'), (3, 0, 'z');"
            "INSERT INTO messages (chat_id, seq, sender_id, kind, created_ms) VALUES (1, 1, 1, 99, 0), (1, 2, 1, 0, 0);"
            "INSERT INTO chats (id, type, title) VALUES (4, 'text', 'bad');");
    const LoadedModel m = d.db->load();
    // 99 and -1 name no known type and load as private, but 0 is a known value and stays
    // unspecified. Message kinds behave alike below: 99 becomes text and 0 stays.
    QCOMPARE(m.chats[1].type(), v1::CHAT_TYPE_PRIVATE);
    QCOMPARE(m.chats[2].type(), v1::CHAT_TYPE_PRIVATE);
    QCOMPARE(m.chats[3].type(), v1::CHAT_TYPE_UNSPECIFIED);
    // A value of the wrong type ends the load silently: nothing after the chats is read.
    QVERIFY(!m.chats.contains(4));
    QVERIFY(m.messages.isEmpty());
    // With the bad row gone the same connection loads everything, so the load that ended early
    // left nothing behind that would hinder the next.
    h->exec("DELETE FROM chats WHERE id = 4");
    const LoadedModel m2 = d.db->load();
    QCOMPARE(m2.messages[1][1].kind(), v1::MESSAGE_KIND_TEXT);
    QCOMPARE(m2.messages[1][2].kind(), v1::MESSAGE_KIND_UNSPECIFIED);
}

void TestLocalDb::pinnedSurvivesRewrite()
{
    Db d;
    d.db->upsertChat(chat(5, "a", 1));
    d.db->setPinned(5, 42);
    // A chat object carries no pin, so this write has to leave the stored one as it is. Replacing
    // the whole row would lose the 42.
    d.db->upsertChat(chat(5, "renamed", 50));
    LoadedModel m = d.db->load();
    QCOMPARE(m.pinned.value(5), 42);
    QCOMPARE(m.chats[5].title(), std::string("renamed"));
    QCOMPARE(m.chats[5].last_seq(), 50);
    d.db->setPinned(5, std::nullopt);
    QVERIFY(!d.db->load().pinned.contains(5));
    d.db->setPinned(6, 1); // no row: left alone
    QVERIFY(!d.db->load().chats.contains(6));
}

void TestLocalDb::reactions()
{
    Db d;
    v1::MessageReactions r;
    r.set_chat_id(1);
    r.set_seq(2);
    auto *g = r.add_groups();
    g->set_emoji("🔥");
    g->add_account_ids(9);
    d.db->replaceReactions(r);
    QCOMPARE(d.db->load().reactions[1][2].groups_size(), 1);
    // Replacing with no groups removes what was stored, and load() must then have no entry for the
    // chat at all, rather than an empty one.
    r.clear_groups();
    d.db->replaceReactions(r);
    QVERIFY(d.db->load().reactions.isEmpty());
}

void TestLocalDb::deleteChat()
{
    Db d;
    d.db->upsertChat(chat(1, "a", 1));
    // Chat 2 is there for comparison: deleting chat 1 must leave its row and its message alone.
    d.db->upsertChat(chat(2, "b", 1));
    d.db->upsertMessage(message(1, 1, "x"));
    d.db->upsertMessage(message(2, 1, "y"));
    v1::ReadState rs;
    rs.set_chat_id(1);
    rs.set_account_id(5);
    d.db->upsertReadState(rs);
    d.db->hideChat(1);
    v1::Account peer;
    peer.set_id(3);
    d.db->upsertPeer(1, peer);
    d.db->deleteChat(1);
    const LoadedModel m = d.db->load();
    QVERIFY(!m.chats.contains(1));
    QVERIFY(!m.messages.contains(1));
    QVERIFY(!m.readStates.contains(1));
    QVERIFY(m.hiddenChats.isEmpty());
    QVERIFY(m.peers.contains(1)); // peers are not touched
    QVERIFY(m.chats.contains(2));
    QCOMPARE(m.messages[2].size(), 1);
}

void TestLocalDb::newestPagesThenOlder_data()
{
    // Messages stored per chat (seqs 1..n), and the lowest seq the newest page of 50 holds when
    // older ones are left behind (0: the chat is whole).
    QTest::addColumn<QList<int>>("stored");
    QTest::addColumn<QList<qint64>>("lowestLoaded");
    // Of 120 messages the newest 50 are 71 to 120, so 71 is the lowest one loaded. The same sum
    // gives 2 for 51 messages, 11 for 60 and 151 for 200.
    QTest::newRow("one long chat") << QList<int>{120} << QList<qint64>{71};
    QTest::newRow("exactly a page") << QList<int>{50} << QList<qint64>{0};
    QTest::newRow("one more than a page") << QList<int>{51} << QList<qint64>{2};
    QTest::newRow("mixed, and a chat without a row") << QList<int>{3, 60, 200, 1} << QList<qint64>{0, 11, 151, 0};
    // Many chats of every size, some without messages, read in one statement.
    QList<int> many;
    QList<qint64> manyLowest;
    for (int c = 0; c < 450; ++c) {
        // Every seventh chat gets 53 messages, of which 4 to 53 are loaded, so 4 is its lowest.
        // The others get 0 to 4 messages and are loaded whole.
        many.append(c % 7 == 0 ? 53 : c % 5);
        manyLowest.append(c % 7 == 0 ? 4 : 0);
    }
    QTest::newRow("many chats") << many << manyLowest;
}

void TestLocalDb::newestPagesThenOlder()
{
    QFETCH(QList<int>, stored);
    QFETCH(QList<qint64>, lowestLoaded);
    Db d;
    // One transaction for all the rows; a commit for each of the few thousand messages in the
    // largest data row would be slow.
    d.db->batch([&] {
        for (int c = 0; c < stored.size(); ++c) {
            if (c != 1) // the second chat's messages have no chat row: they load all the same
                d.db->upsertChat(chat(c + 1, "чат", stored[c]));
            for (int seq = 1; seq <= stored[c]; ++seq)
                d.db->upsertMessage(message(c + 1, seq, "m" + std::to_string(seq)));
            v1::ReadState rs;
            rs.set_chat_id(c + 1);
            rs.set_account_id(7);
            rs.set_read_seq(1);
            d.db->upsertReadState(rs);
        }
    });
    d.db->setPinned(1, 1);
    d.db->hideChat(1);
    // The whole load is the yardstick: the newest pages, and the older messages fetched after
    // them, are compared with it piece by piece.
    const LoadedModel whole = d.db->load();
    const LoadedModel first = d.db->loadNewest(50);
    QVERIFY(whole.olderBelow.isEmpty());

    // Everything but the messages as the whole load has it.
    const auto sorted = [](QList<qint64> keys) {
        // The keys of a hash come in no fixed order, so both sides are sorted before they are
        // compared.
        std::sort(keys.begin(), keys.end());
        return keys;
    };
    QCOMPARE(sorted(first.chats.keys()), sorted(whole.chats.keys()));
    QCOMPARE(first.pinned, whole.pinned);
    QCOMPARE(first.hiddenChats, whole.hiddenChats);
    QCOMPARE(sorted(first.readStates.keys()), sorted(whole.readStates.keys()));
    QHash<qint64, qint64> expectedBelow;
    for (int c = 0; c < stored.size(); ++c) {
        const qint64 chatId = c + 1;
        // Only a chat that left messages behind gets an entry, so one that fits in its page must
        // be absent from olderBelow and not be there with 0.
        if (lowestLoaded[c] > 0)
            expectedBelow.insert(chatId, lowestLoaded[c]);
        const QMap<qint64, v1::Message> &all = whole.messages.value(chatId);
        const QMap<qint64, v1::Message> &page = first.messages.value(chatId);
        QCOMPARE(page.size(), std::min(stored[c], 50));
        if (stored[c] > 0)
            QCOMPARE(page.lastKey(), qint64(stored[c]));
        for (auto it = page.cbegin(); it != page.cend(); ++it)
            QCOMPARE(protoBytes(*it), protoBytes(all.value(it.key())));
        // The rest, whole or a page at a time, gives back exactly what the page left out.
        const qint64 below = page.isEmpty() ? 1 : page.firstKey();
        // An empty chat uses the bound 1. As the seqs start at 1, nothing lies below it and the
        // result is empty too.
        const QMap<qint64, v1::Message> older = d.db->loadOlder(chatId, below);
        QCOMPARE(older.size() + page.size(), all.size());
        for (auto it = older.cbegin(); it != older.cend(); ++it)
            QCOMPARE(protoBytes(*it), protoBytes(all.value(it.key())));
        const QMap<qint64, v1::Message> newestOlder = d.db->loadOlder(chatId, below, 50);
        // With a limit, loadOlder() has to return the messages next to the page, not the oldest
        // ones in the chat.
        QCOMPARE(newestOlder.size(), std::min<qsizetype>(older.size(), 50));
        if (!newestOlder.isEmpty()) {
            // With 200 messages the page begins at 151, so the next 50 are 101 to 150: the last is
            // 151 - 1 and the first 151 - 50. With 60 the page begins at 11 and only 1 to 10 are
            // left, where max() gives 1 instead of -39.
            QCOMPARE(newestOlder.lastKey(), below - 1);
            QCOMPARE(newestOlder.firstKey(), std::max<qint64>(1, below - 50));
        }
    }
    QCOMPARE(first.olderBelow, expectedBelow);

    d.db->dispose();
    // After dispose() both calls return nothing instead of throwing.
    QVERIFY(d.db->loadNewest(50).chats.isEmpty());
    QVERIFY(d.db->loadOlder(1, 100).isEmpty());
}

void TestLocalDb::unreadAndTextsBelow()
{
    Db d;
    const qint64 me = 100; // message() sends as 100
    for (int seq = 1; seq <= 10; ++seq) {
        // Seq 6 gets an empty text, which forEachText() must pass over though the message still
        // counts as unread. The creation time ends in the seq, so a text handed over with the time
        // of another message would be noticed.
        v1::Message m = message(4, seq, seq == 6 ? "" : "Слово " + std::to_string(seq), 1700000000000 + seq);
        if (seq % 3 == 0)
            m.set_sender_id(200); // others' messages: 3, 6, 9
        if (seq == 9)
            m.set_deleted(true);
        d.db->upsertMessage(m);
    }
    d.db->upsertMessage(message(5, 1, "другой чат"));
    // Others' and not deleted, strictly between the two seqs.
    QCOMPARE(d.db->countUnread(4, 0, 11, me), 2);
    // Messages 3, 6 and 9 are from others, and 9 is deleted. Between 0 and 11 that leaves 3 and 6,
    // above 3 only 6, and below 6 only 3, since neither bound is counted itself. Seen by 200, the
    // messages of 100 are 1, 2, 4, 5, 7, 8 and 10, which makes seven.
    QCOMPARE(d.db->countUnread(4, 3, 11, me), 1);
    QCOMPARE(d.db->countUnread(4, 0, 6, me), 1);
    QCOMPARE(d.db->countUnread(4, 0, 11, 200), 7); // from 200's side: every message of 100
    QCOMPARE(d.db->countUnread(5, 0, 2, me), 0);
    QCOMPARE(d.db->tryCountUnread(4, 0, 11, me), std::optional<int>(2));

    // Texts below a seq: not deleted, not empty, any order.
    QMap<qint64, QPair<qint64, QString>> seen;
    d.db->forEachText(4, 10, [&](qint64 seq, qint64 createdMs, QString text) { seen.insert(seq, {createdMs, text}); });
    // Left out are 6, which is empty, 9, which is deleted, and 10, because the bound is not
    // included.
    QCOMPARE(seen.keys(), (QList<qint64>{1, 2, 3, 4, 5, 7, 8}));
    QCOMPARE(seen.value(7), (QPair<qint64, QString>{1700000000007, QStringLiteral("Слово 7")}));
    d.db->dispose();
    QCOMPARE(d.db->countUnread(4, 0, 11, me), 0);
    QCOMPARE(d.db->tryCountUnread(4, 0, 11, me), std::nullopt); // an error is not a count of 0
    int visits = 0;
    d.db->forEachText(4, 10, [&](qint64, qint64, QString) { ++visits; });
    QCOMPARE(visits, 0);
}

void TestLocalDb::readerBesideWriter()
{
    Db d;
    for (int seq = 1; seq <= 20; ++seq)
        d.db->upsertMessage(message(1, seq, "m"));
    std::unique_ptr<LocalDb> reader = LocalDb::openReader(d.db->readerSource());

    // A write of the UI thread's connection commits while the reader is in the middle of its
    // statement, and the reader's statement goes on over what it began with.
    int visited = 0;
    // The bound of 100 lies above the two messages written during the first visit, so they would
    // be visited if the running statement could see them. A count of 20 shows that it cannot.
    reader->forEachText(1, 100, [&](qint64, qint64, QString) {
        if (++visited == 1) {
            d.db->upsertMessage(message(1, 21, "во время чтения"));
            d.db->batch([&] { d.db->upsertMessage(message(1, 22, "и пачкой")); });
        }
    });
    QCOMPARE(visited, 20);
    QCOMPARE(d.db->load().messages.value(1).size(), 22);
    // A new statement on the same reader begins after those commits, so it finds 21 and 22 as
    // well.
    QCOMPARE(reader->loadOlder(1, 100).size(), 22);

    // It only reads: its writes go nowhere.
    reader->upsertMessage(message(1, 23, "x"));
    QVERIFY(!d.db->load().messages.value(1).contains(23));
    // upsertMessage() on a reader fails without a word, but executeMeta() reports the failure.
    QVERIFY_THROWS_EXCEPTION(LocalDbError, reader->executeMeta("k", "v"));

    // A file that is not there is not made by a reader.
    QVERIFY_THROWS_EXCEPTION(LocalDbError, LocalDb::openReader({d.dir.filePath("none.db"), QString()}));
    QVERIFY(!QFile::exists(d.dir.filePath("none.db")));
}

void TestLocalDb::countsReadAhead()
{
    Db d;
    const qint64 me = 100; // message() sends as 100
    for (qint64 chat : {4, 5, 6}) {
        for (int seq = 1; seq <= 10; ++seq) {
            v1::Message m = message(chat, seq, "m");
            if (seq % 2 == 0)
                m.set_sender_id(200); // others' messages: the even seqs
            m.set_deleted(seq == 8);
            d.db->upsertMessage(m);
        }
    }
    using Range = LocalDbCounts::Range;
    // Each range is a chat and the two seqs that countUnread() takes. Chats 5 and 6 are there to
    // be forgotten, and chat 7 to be counted with no messages stored.
    const QList<Range> ranges{{4, 0, 11}, {5, 3, 9}, {6, 0, 11}, {7, 0, 5}};
    // Constructing the object is enough to start the counting; the test then only polls done().
    LocalDbCounts counts(d.db->readerSource(), ranges, me);
    // Forgotten before it is counted, or after: never handed out.
    counts.forget(6);
    QTRY_VERIFY(counts.done());
    counts.forget(5);

    // Each count as the UI thread's own query answers it, once, for exactly its range and reader.
    QCOMPARE(counts.take(4, 0, 11, 200), std::nullopt); // another reader's count
    QCOMPARE(counts.take(4, 0, 11, me), std::optional<int>(d.db->countUnread(4, 0, 11, me)));
    QCOMPARE(d.db->countUnread(4, 0, 11, me), 4); // 2, 4, 6, 10
    QCOMPARE(counts.take(4, 0, 11, me), std::nullopt);
    QCOMPARE(counts.take(5, 3, 9, me), std::nullopt);
    QCOMPARE(counts.take(6, 0, 11, me), std::nullopt);
    QCOMPARE(counts.take(7, 0, 5, me), std::optional<int>(0)); // a chat with nothing stored
    QCOMPARE(counts.take(9, 0, 5, me), std::nullopt);           // never asked for

    LocalDbCounts again(d.db->readerSource(), ranges, me);
    QTRY_VERIFY(again.done());
    QCOMPARE(again.take(5, 3, 10, me), std::nullopt); // another range
    QCOMPARE(again.take(5, 3, 9, me), std::nullopt);  // and that count is gone with the miss

    // A file the reader cannot open: the worker ends with nothing, and the queries answer.
    LocalDbCounts none({d.dir.filePath("none.db"), QString()}, ranges, me);
    // done() has to turn true even when the file cannot be opened, or whoever polls it would wait
    // without end.
    QTRY_VERIFY(none.done());
    QCOMPARE(none.take(4, 0, 11, me), std::nullopt);
}

void TestLocalDb::cursorAndMeta()
{
    Db d;
    QCOMPARE(d.db->loadCursor(), std::nullopt);
    d.db->saveCursor(-12);
    QCOMPARE(d.db->loadCursor(), std::optional<qint64>(-12));
    // The cursor is an ordinary meta entry, so a damaged one can be planted here. Text that is not
    // wholly a number counts as no cursor; taking the leading 12 would give a false position.
    d.db->executeMeta("cursor", "12abc");
    QCOMPARE(d.db->loadCursor(), std::nullopt);
    d.db->executeMeta("muted_chats", "1,2,3");
    QCOMPARE(d.db->queryMeta("muted_chats"), std::optional(QStringLiteral("1,2,3")));
    QCOMPARE(d.db->queryMeta("hidden_calls"), std::nullopt);
    // The key is bound: text that looks like SQL is only a key.
    QCOMPARE(d.db->queryMeta("x' OR '1'='1"), std::nullopt);
    d.db->executeMeta("x'); DROP TABLE meta; --", "v");
    QCOMPARE(d.db->queryMeta("x'); DROP TABLE meta; --"), std::optional(QStringLiteral("v")));
    // The earlier entry is still there, so the DROP TABLE inside the key was never run as SQL.
    QCOMPARE(d.db->queryMeta("muted_chats"), std::optional(QStringLiteral("1,2,3")));
}

void TestLocalDb::searchEscapes_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QList<qint64>>("seqs");
    // Left unescaped, the percent sign would match any text, and seq 2, "1000 units", would be
    // found as well.
    QTest::newRow("percent is literal") << "0%" << QList<qint64>{1};
    // An unescaped underscore matches any single character, so "axb ab", seq 4, would be found
    // too.
    QTest::newRow("underscore is literal") << "a_b" << QList<qint64>{3};
    QTest::newRow("backslash is literal") << "c\\d" << QList<qint64>{5};
    QTest::newRow("lone backslash") << "\\" << QList<qint64>{5};
    QTest::newRow("plain") << "ab" << QList<qint64>{4};
    QTest::newRow("ascii ignores case") << "HELLO" << QList<qint64>{7};
    // SQLite's built-in LIKE ignores case for ASCII letters only, so capitals do not find the
    // lower-case word of seq 8.
    QTest::newRow("cyrillic keeps case") << "ПРИВЕТ" << QList<qint64>{};
    QTest::newRow("cyrillic") << "привет" << QList<qint64>{8};
    QTest::newRow("deleted never found") << "gone" << QList<qint64>{};
    QTest::newRow("quote") << "it's" << QList<qint64>{10};
}

void TestLocalDb::searchEscapes()
{
    QFETCH(QString, query);
    QFETCH(QList<qint64>, seqs);
    Db d;
    const char *texts[] = {"100% sure", "1000 units", "a_b", "axb ab", "c\\d", "cxd", "hello", "привет", "gone", "it's"};
    // Text i is stored under seq i + 1, the number the data rows use. The deleted one, i == 8, is
    // "gone" with seq 9.
    for (int i = 0; i < 10; ++i) {
        v1::Message m = message(1, i + 1, texts[i], 1000 + i);
        if (i == 8)
            m.set_deleted(true);
        d.db->upsertMessage(m);
    }
    QList<qint64> found;
    for (const SearchHit &h : d.db->searchMessages(query))
        found.append(h.seq);
    // The hits come newest first. Only which ones were found matters here, so they are put in the
    // ascending order of the data rows.
    std::sort(found.begin(), found.end());
    QCOMPARE(found, seqs);
    // Each percent sign, underscore and backslash gets a backslash before it; then a bare percent
    // sign at either end lets the text stand anywhere in the message.
    QCOMPARE(LocalDb::likePattern("a%b_c\\"), QStringLiteral("%a\\%b\\_c\\\\%"));
}

void TestLocalDb::searchLimitsAndOrder()
{
    Db d;
    d.db->batch([&] {
        // Message i is created i seconds after the epoch, so the order by time is the order of the
        // seqs.
        for (int i = 0; i < 60; ++i)
            d.db->upsertMessage(message(1, i, "needle " + std::to_string(i), 1000 * i));
        for (int i = 0; i < 25; ++i)
            d.db->upsertChat(chat(i, "Chat needle", i * 10));
    });
    const QList<SearchHit> hits = d.db->searchMessages("needle");
    QCOMPARE(hits.size(), 50);
    QCOMPARE(hits.first().seq, 59);
    QCOMPARE(hits.first().createdAt, QDateTime::fromMSecsSinceEpoch(59000));
    // Comparing two QDateTime values compares the moment they stand for, so the use of local time
    // needs a check of its own.
    QCOMPARE(hits.first().createdAt.timeSpec(), Qt::LocalTime);
    // 60 messages match and 50 are returned, newest first: 59 down to 10.
    QCOMPARE(hits.last().seq, 10);
    const QList<ChatHit> chats = d.db->searchChats("NEEDLE");
    QCOMPARE(chats.size(), 20);
    QCOMPARE(chats.first().chatId, 24);
    QCOMPARE(chats.first().title, QStringLiteral("Chat needle"));
    // 25 chats match and 20 are returned. Ids and last seqs rise together, so these are the
    // highest of both: 24 down to 5.
    QCOMPARE(chats.last().chatId, 5);
}

void TestLocalDb::afterDispose()
{
    Db d;
    d.db->upsertChat(chat(1, "a", 1));
    d.db->saveCursor(3);
    d.db->dispose();
    QVERIFY(!d.db->isOpen());
    // From here on the writes do nothing and the reads come back empty, without an exception; only
    // the two meta calls below throw. The reopened database then shows that the old rows are all
    // it has, so deleteChat() had no effect either.
    d.db->upsertMessage(message(1, 1, "x"));
    d.db->upsertChat(chat(2, "b", 1));
    d.db->deleteChat(1);
    d.db->batch([&] { d.db->hideChat(1); });
    QVERIFY(d.db->load().chats.isEmpty());
    QCOMPARE(d.db->loadCursor(), std::nullopt);
    QVERIFY(d.db->searchMessages("x").isEmpty());
    QVERIFY(d.db->searchChats("a").isEmpty());
    QVERIFY(d.db->loadHiddenChats().isEmpty());
    QVERIFY_THROWS_EXCEPTION(LocalDbError, d.db->executeMeta("k", "v"));
    QVERIFY_THROWS_EXCEPTION(LocalDbError, d.db->queryMeta("k"));
    d.db->dispose(); // twice is fine
    // Nothing was written after dispose.
    auto again = LocalDb::open(d.path, QString());
    const LoadedModel m = again->load();
    QCOMPARE(m.chats.size(), 1);
    QVERIFY(m.messages.isEmpty());
    QCOMPARE(again->loadCursor(), std::optional<qint64>(3));
}

void TestLocalDb::keyPragmas()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("k.db");
    QVERIFY(isValidDbKey(kKey));
    QVERIFY(isValidDbKey(QString(kKey).toUpper()));
    // The near misses differ from kKey in one place: the version digit at the start of the third
    // group, the variant digit at the start of the fourth, a dash, or one more character at the
    // end. The added newline matters because a pattern that ends in $ would let it through.
    for (const char *bad : {"", "key", "0f8fad5b-d9cb-169f-a165-70867728950e", "0f8fad5b-d9cb-469f-a165-70867728950e'",
                            "x'; ATTACH DATABASE '/tmp/x' AS y; --", "0f8fad5b-d9cb-469f-a165-70867728950e\n",
                            "0f8fad5b-d9cb-469f-c165-70867728950e", "0f8fad5b+d9cb-469f-a165-70867728950e"})
        QVERIFY2(!isValidDbKey(bad), bad);
    QVERIFY_THROWS_EXCEPTION(LocalDbError, LocalDb::open(path, "x'; PRAGMA writable_schema = 1; --"));

    // This SQLite has no SQLCipher: the key is accepted, the warning printed, the file plain.
    QTest::ignoreMessage(QtInfoMsg, qPrintable(cipherInactiveLine()));
    auto db = LocalDb::open(path, kKey);
    db->upsertChat(chat(1, "a", 1));
    db->dispose();
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // A plain SQLite file begins with these 16 bytes. The last is a NUL, so the length is given
    // explicitly.
    QCOMPARE(f.read(16), QByteArray("SQLite format 3\0", 16));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 0777), 0600);
}

void TestLocalDb::libraryFallback()
{
    QStringList tried;
    // Plays a system where the unversioned library name is missing: that name fails with the
    // loader's usual wording, and other names go to the real dlopen(). The list of tried names
    // shows the order of the attempts.
    const auto missingDev = [&](const char *name, QString *error) -> void * {
        tried << name;
        if (qstrcmp(name, "libsqlite3.so") == 0) {
            *error = QStringLiteral("libsqlite3.so: cannot open shared object file: No such file or directory");
            return nullptr;
        }
        return ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    };
    const SqliteApi api = loadSqliteApi(missingDev);
    QCOMPARE(api.libraryName, QStringLiteral("libsqlite3.so.0"));
    QCOMPARE(tried, (QStringList{"libsqlite3.so", "libsqlite3.so.0"}));
    // A function pointer that is set shows that the symbols were looked up in the library that did
    // open.
    QVERIFY(api.open_v2);

    tried.clear();
    // Here the file exists but cannot be loaded. The result is null as for a missing one, so only
    // the error text tells loadSqliteApi() the two apart.
    const auto broken = [&](const char *name, QString *error) -> void * {
        tried << name;
        *error = QStringLiteral("libsqlite3.so: wrong ELF class: ELFCLASS32");
        return nullptr;
    };
    QVERIFY_THROWS_EXCEPTION(LocalDbError, loadSqliteApi(broken));
    QCOMPARE(tried, QStringList{"libsqlite3.so"}); // another failure is not retried

    tried.clear();
    const auto none = [&](const char *name, QString *error) -> void * {
        tried << name;
        *error = QStringLiteral("cannot open shared object file: No such file or directory");
        return nullptr;
    };
    QVERIFY_THROWS_EXCEPTION(LocalDbError, loadSqliteApi(none));
    // A missing file moves on to the second name, and when that is missing too the search ends
    // with an exception.
    QCOMPARE(tried.size(), 2);
}

void TestLocalDb::batchesAreOneTransaction()
{
    Db d;
    QList<v1::Message> page;
    for (int i = 0; i < 500; ++i)
        page.append(message(3, i, "m"));
    d.db->upsertMessages(page);
    QCOMPARE(d.db->load().messages[3].size(), 500);

    // Inside a batch the writes are not yet visible to another connection; after it they are.
    auto other = openPlatformDatabase(d.path, QString());
    // COUNT gives one row, which step() moves to. The reset matters: a statement left on its row
    // would hold the connection to the state it began with, and the next count would miss later
    // commits.
    const auto count = [&] {
        sqlite3_stmt *s = other->prepare("SELECT COUNT(*) FROM chats");
        other->api().step(s);
        const qint64 n = other->api().column_int64(s, 0);
        other->api().reset(s);
        return n;
    };
    d.db->batch([&] {
        d.db->upsertChat(chat(1, "a", 1));
        d.db->batch([&] { d.db->upsertChat(chat(2, "b", 1)); }); // nested: joins
        // Still 0 although the inner batch has returned: only the outermost one commits, and then
        // both chats appear together.
        QCOMPARE(count(), 0);
    });
    QCOMPARE(count(), 2);

    // A throwing body still commits what it wrote, and the exception comes through.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, d.db->batch([&] {
        d.db->upsertChat(chat(3, "c", 1));
        throw std::runtime_error("x");
    }));
    QCOMPARE(count(), 3);
}

void TestLocalDb::fileLocation()
{
    QTemporaryDir dir;
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath("data")));
    const QString name = localDbFileName(42);
    QVERIFY2(name.startsWith(dir.filePath("data") + "/"), qPrintable(name));
    QVERIFY(name.endsWith("/tavo-42.db"));
    // The dash of the name and the minus sign of the id both stay, which gives two in a row.
    QVERIFY(localDbFileName(-7).endsWith("/tavo--7.db"));

    // The private temporary folder: mode 0700, and never a name someone else prepared.
    qputenv("TMPDIR", QFile::encodeName(dir.filePath("tmp")));
    QVERIFY(QDir().mkpath(dir.filePath("tmp")));
    const QString fixed = dir.filePath("tmp") + "/tavo-" + QString::number(::getuid());
    QCOMPARE(privateTempDir(), fixed);
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(fixed).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 0777), 0700);
    // Removes the real folder, so that its name is free for the link.
    QVERIFY(QDir(fixed).removeRecursively());
    QVERIFY(QFile::link(dir.filePath("data"), fixed)); // a planted symbolic link
    // With the fixed name taken by a link, a new folder has to be made whose name adds a suffix to
    // the fixed one.
    const QString other = privateTempDir();
    QVERIFY(other != fixed);
    QVERIFY(other.startsWith(fixed + "-"));
    // lstat() does not follow links. stat() would report a folder even if the returned path were
    // itself a link to one.
    QCOMPARE(::lstat(QFile::encodeName(other).constData(), &st), 0);
    QVERIFY(S_ISDIR(st.st_mode));
    QCOMPARE(int(st.st_mode & 0777), 0700);
    qputenv("XDG_DATA_HOME", oldData);
    qputenv("TMPDIR", oldTmp);
}

void TestLocalDb::filesArePrivate()
{
    // Under this mask a file made with the usual mode 0666 ends up as 0644. A result of 0600 must
    // therefore come from LocalDb and not from a strict mask on the machine that runs the test.
    const mode_t old = ::umask(022);
    const auto modeOf = [](const QString &path) {
        struct stat st {};
        // The mask 07777 also lets the setuid, setgid and sticky bits show. A missing file gives
        // -1, which no expected mode equals.
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    QTemporaryDir dir;
    // A new database: 0600 from the start, and SQLite's write-ahead log and its index take its
    // mode.
    const QString path = dir.filePath("tavo-1.db");
    auto db = LocalDb::open(path, QString());
    QCOMPARE(modeOf(path), 0600);
    db->upsertChat(chat(1, "a", 1));
    // Checked while the database is open, because SQLite removes the log and its index when the
    // last connection closes.
    QCOMPARE(modeOf(path + "-wal"), 0600);
    QCOMPARE(modeOf(path + "-shm"), 0600);
    db->dispose();

    // Files an earlier version left open to others are tightened when the database opens.
    const QString older = dir.filePath("tavo-2.db");
    // Copied after dispose(): closing the last connection moves the log into the main file, so
    // this one file holds the chat.
    QFile::copy(path, older);
    QStringList files{older};
    // The companions are made empty, so they hold nothing for SQLite to replay and serve only to
    // have their modes checked.
    for (const char *suffix : {"-journal", "-wal", "-shm"}) {
        QFile companion(older + suffix);
        QVERIFY(companion.open(QIODevice::WriteOnly));
        files << companion.fileName();
    }
    for (const QString &file : std::as_const(files))
        QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0644), 0);
    auto reopened = LocalDb::open(older, QString());
    for (const QString &file : std::as_const(files))
        QCOMPARE(modeOf(file), 0600);
    // Tightening the modes must not harm the content: the copied chat still loads.
    QCOMPARE(reopened->load().chats.size(), 1);
    reopened->dispose();
    ::umask(old);
}

#endif // Q_MOC_RUN

TAVO_TEST_GUILESS_MAIN(TestLocalDb)
#include "tst_local_db.moc"
