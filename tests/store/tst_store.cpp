/*
 * Checks how PrefsTavoStore divides a signed-in account between two stores: addresses, names and
 * ids go to the preferences as JSON, tokens and database keys to the secure store. Tests save
 * through it and inspect the raw strings, or plant raw strings and load them. Secrets that an
 * older layout left in the preferences are moved on loading, and a secure store switched to
 * unavailable shows which calls fail and which still answer. The outbox, the failed list and the
 * cursor need the preferences alone, so their tests mostly pass a null secure store.
 */
#include "store/file_prefs_store.h"
#include "store/store.h"

#include "support/test_main.h"
#include "support/wait_task.h"
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace tavo;

namespace {

// The three tokens are distinct strings that appear in no other field, so
// nothingSecretInPreferencesFile can search the file's bytes for each of them.
SavedAuth sampleAuth()
{
    SavedAuth a;
    a.urls = {"wss://a.example/ws", "wss://b.example/ws"};
    a.access = "acc-secret-1";
    a.refresh = "ref-secret-2";
    a.accountId = 77;
    a.username = "neo";
    a.displayName = "Нео";
    a.resumeToken = "resume-secret-3";
    a.sessionId = "s-9";
    return a;
}

OutboxItem item(const QString &id, qint64 chat)
{
    OutboxItem i;
    i.clientMsgId = id;
    i.chatId = chat;
    i.text = "t " + id;
    // A fixed instant with milliseconds, so an item encodes the same way each time. It is in local
    // time so that change 6 of outboxSavedAfterEachChange can restate it in UTC.
    i.createdAt = QDateTime(QDate(2024, 2, 3), QTime(4, 5, 6, 7), Qt::LocalTime);
    return i;
}

} // namespace

// Lets addColumn and QFETCH carry a whole SavedAuth in a test row.
Q_DECLARE_METATYPE(SavedAuth)

class TestStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void authParts_data();
    void authParts();
    void authUrls_data();
    void authUrls();
    void legacyTokensMoveToSecureStore();
    void legacyTokensStayWhenSecureStoreIsDown();
    void loadFailsClearlyWithoutSecureStore();
    void saveAuthNeverFallsBackToPreferences();
    void undecodableRecordFails();
    void clearAuth();
    void nothingSecretInPreferencesFile();
    void outboxAndFailedLists();
    void damagedOutboxElementIsSkipped();
    void outboxSavedAfterEachChange_data();
    void outboxSavedAfterEachChange();
    void cursor();
    void dbKey();
    void dbKeyWithoutSecureStore();
};

// Raw string literals confuse moc; it needs only the class above.
#ifndef Q_MOC_RUN

void TestStore::authParts_data()
{
    QTest::addColumn<SavedAuth>("auth");
    QTest::addColumn<QString>("prefsJson");
    QTest::addColumn<QString>("secureJson");

    // The strings are compared whole, so key order and the lack of spaces count. url repeats the
    // first entry of urls.
    QTest::newRow("full") << sampleAuth()
                          << R"({"url":"wss://a.example/ws","urls":["wss://a.example/ws","wss://b.example/ws"],)"
                             R"("accountId":77,"username":"neo","displayName":"Нео","sessionId":"s-9"})"
                          << R"({"access":"acc-secret-1","refresh":"ref-secret-2","resumeToken":"resume-secret-3"})";
    // An empty resume token or session id is left out of the JSON altogether, while an empty
    // address list is still written as "url":"" and "urls":[]. The negative account id must pass
    // through unchanged.
    SavedAuth bare = sampleAuth();
    bare.resumeToken.clear();
    bare.sessionId.clear();
    bare.urls.clear();
    bare.accountId = -5;
    QTest::newRow("no resume token, session id or urls")
        << bare << R"({"url":"","urls":[],"accountId":-5,"username":"neo","displayName":"Нео"})"
        << R"({"access":"acc-secret-1","refresh":"ref-secret-2"})";
}

void TestStore::authParts()
{
    QFETCH(SavedAuth, auth);
    QFETCH(QString, prefsJson);
    QFETCH(QString, secureJson);
    MemoryPrefsStore prefs;
    MemorySecureStore secure;
    PrefsTavoStore store(&prefs, &secure);
    waitTask(store.saveAuth(auth));
    QCOMPARE(prefs.getString("tavo.auth"), std::optional(prefsJson));
    QCOMPARE(secure.values().value("tavo.auth"), secureJson);
    const std::optional<SavedAuth> back = waitTask(store.loadAuth());
    QVERIFY(back);
    QCOMPARE(*back, auth);
    // value(0) gives an empty string for an empty list, so this also covers the row without urls.
    QCOMPARE(back->url(), auth.urls.value(0));
}

// The entries of urls come first, without repeats, then url if it is not among them: A, B, A with
// url C gives A, B, C. An empty url adds nothing, and a null list counts as an empty one.
void TestStore::authUrls_data()
{
    QTest::addColumn<QString>("prefsJson");
    QTest::addColumn<QStringList>("urls");
    // Closes the object that each row opens and supplies the remaining fields of the record.
    const QString tail = R"("accountId":1,"username":"u","displayName":"d"})";
    QTest::newRow("dedup keeps first position") << R"({"urls":["A","B","A"],"url":"C",)" + tail << QStringList{"A", "B", "C"};
    QTest::newRow("only url") << R"({"url":"A",)" + tail << QStringList{"A"};
    QTest::newRow("all empty") << R"({"urls":[],"url":"",)" + tail << QStringList{};
    QTest::newRow("null urls") << R"({"urls":null,"url":"A",)" + tail << QStringList{"A"};
}

void TestStore::authUrls()
{
    QFETCH(QString, prefsJson);
    QFETCH(QStringList, urls);
    MemoryPrefsStore prefs;
    MemorySecureStore secure;
    prefs.setString("tavo.auth", prefsJson);
    secure.put("tavo.auth", R"({"access":"a","refresh":"r"})");
    // The temporary store lives to the end of the full expression, so it is still there while
    // waitTask runs the load.
    const auto a = waitTask(PrefsTavoStore(&prefs, &secure).loadAuth());
    QVERIFY(a);
    QCOMPARE(a->urls, urls);
    QCOMPARE(a->url(), urls.value(0));
    QCOMPARE(a->resumeToken, QString());
    QCOMPARE(a->sessionId, QString());
}

void TestStore::legacyTokensMoveToSecureStore()
{
    MemoryPrefsStore prefs;
    MemorySecureStore secure;
    // This record has url but no urls, and all three tokens sit beside the plain fields.
    prefs.setString("tavo.auth", R"({"url":"wss://x/ws","accountId":3,"username":"u","displayName":"d",)"
                                 R"("access":"A1","refresh":"R1","resumeToken":"T1"})");
    PrefsTavoStore store(&prefs, &secure);
    const auto a = waitTask(store.loadAuth());
    QVERIFY(a);
    QCOMPARE(a->access, QStringLiteral("A1"));
    QCOMPARE(a->refresh, QStringLiteral("R1"));
    QCOMPARE(a->resumeToken, QStringLiteral("T1"));
    // Moved: the secure store holds the tokens, the preferences no longer do.
    QCOMPARE(secure.values().value("tavo.auth"), QStringLiteral(R"({"access":"A1","refresh":"R1","resumeToken":"T1"})"));
    // Moving the tokens rewrites the record in the current layout, so urls now appears, built from
    // the single url.
    QCOMPARE(prefs.getString("tavo.auth"),
             std::optional(QStringLiteral(R"({"url":"wss://x/ws","urls":["wss://x/ws"],"accountId":3,"username":"u","displayName":"d"})")));
    // And it still loads the same afterwards.
    QCOMPARE(waitTask(store.loadAuth()), a);

    // The secure store's token wins over a stale one left in the preferences.
    prefs.setString("tavo.auth", R"({"url":"wss://x/ws","accountId":3,"username":"u","displayName":"d","access":"OLD"})");
    // Nothing is left to move this time, yet the load must still strip OLD from the preferences
    // and must not copy it over A1.
    const auto b = waitTask(store.loadAuth());
    QCOMPARE(b->access, QStringLiteral("A1"));
    QVERIFY(!prefs.getString("tavo.auth")->contains("OLD"));
}

void TestStore::legacyTokensStayWhenSecureStoreIsDown()
{
    MemoryPrefsStore prefs;
    MemorySecureStore secure;
    const QString legacy = R"({"url":"u","accountId":3,"username":"u","displayName":"d","access":"A1","refresh":"R1"})";
    prefs.setString("tavo.auth", legacy);
    // With the secure store down, the preferences hold the only copy of the tokens. The load may
    // use them but must not remove them, or they would be lost.
    secure.setUnavailable(true);
    const auto a = waitTask(PrefsTavoStore(&prefs, &secure).loadAuth());
    QVERIFY(a);
    QCOMPARE(a->access, QStringLiteral("A1"));
    // Readable, and left untouched until the secure store is back.
    QCOMPARE(prefs.getString("tavo.auth"), std::optional(legacy));
}

void TestStore::loadFailsClearlyWithoutSecureStore()
{
    MemoryPrefsStore prefs;
    MemorySecureStore secure;
    PrefsTavoStore store(&prefs, &secure);
    waitTask(store.saveAuth(sampleAuth()));
    secure.setUnavailable(true);
    // Here the preferences hold no tokens to fall back on. The load has to raise, since nullopt is
    // the answer for no saved account and would look like a sign-out.
    QVERIFY_THROWS_EXCEPTION(SecureStoreError, waitTask(store.loadAuth()));
}

void TestStore::saveAuthNeverFallsBackToPreferences()
{
    MemoryPrefsStore prefs;
    MemorySecureStore secure;
    PrefsTavoStore store(&prefs, &secure);
    secure.setUnavailable(true);
    try {
        waitTask(store.saveAuth(sampleAuth()));
        QFAIL("saveAuth succeeded without a secure store");
    } catch (const SecureStoreError &e) {
        QVERIFY(e.text().startsWith(QStringLiteral("защищённое хранилище недоступно")));
    }
    // Even the part without secrets must be absent, so a failed save leaves no half-written
    // account behind.
    QVERIFY(!prefs.contains("tavo.auth"));
    QVERIFY_THROWS_EXCEPTION(SecureStoreError, waitTask(store.saveDbKey(77, "k")));
    QVERIFY(!prefs.contains("tavo.dbkey.77"));
}

void TestStore::undecodableRecordFails()
{
    MemoryPrefsStore prefs;
    MemorySecureStore secure;
    PrefsTavoStore store(&prefs, &secure);
    prefs.setString("tavo.auth", "{oops");
    QVERIFY_THROWS_EXCEPTION(JsonDecodeError, waitTask(store.loadAuth()));
    // accountId is a string here; "3" is not accepted in place of the number 3.
    prefs.setString("tavo.auth", R"({"url":"u","accountId":"3","username":"u","displayName":"d"})");
    secure.put("tavo.auth", R"({"access":"a","refresh":"r"})");
    QVERIFY_THROWS_EXCEPTION(JsonDecodeError, waitTask(store.loadAuth()));
    prefs.setString("tavo.auth", R"({"url":"u","accountId":3,"username":"u","displayName":"d"})");
    // refresh is required: a secure record holding only access fails the load just as broken JSON
    // does.
    secure.put("tavo.auth", R"({"access":"a"})");
    QVERIFY_THROWS_EXCEPTION(JsonDecodeError, waitTask(store.loadAuth()));
    // Nothing was repaired or deleted.
    QVERIFY(prefs.contains("tavo.auth"));
    prefs.remove("tavo.auth");
    // The secure store still holds its record here. The preferences part decides whether there is
    // an account, so without it the answer is none.
    QCOMPARE(waitTask(store.loadAuth()), std::nullopt);
}

void TestStore::clearAuth()
{
    MemoryPrefsStore prefs;
    MemorySecureStore secure;
    PrefsTavoStore store(&prefs, &secure);
    waitTask(store.saveAuth(sampleAuth()));
    // Saved under account 77, the same account that sampleAuth describes, so the check below shows
    // that clearing its sign-in leaves its outbox alone.
    store.saveOutbox(77, {item("a", 1)});
    waitTask(store.clearAuth());
    QVERIFY(!prefs.contains("tavo.auth"));
    QVERIFY(!secure.values().contains("tavo.auth"));
    // Per-account state survives a sign-out.
    QCOMPARE(store.loadOutbox(77).size(), 1);

    // An unreachable secure store fails the call; the preferences part is gone all the same.
    waitTask(store.saveAuth(sampleAuth()));
    secure.setUnavailable(true);
    QVERIFY_THROWS_EXCEPTION(SecureStoreError, waitTask(store.clearAuth()));
    // The failure must not stop the preferences part from being removed, and the caller still
    // learns that the tokens may remain.
    QVERIFY(!prefs.contains("tavo.auth"));
}

void TestStore::nothingSecretInPreferencesFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("tavo/prefs.json");
    FilePrefsStore prefs(path);
    MemorySecureStore secure;
    // An older version kept the tokens and the database key in the preferences.
    prefs.setString("tavo.auth", R"({"url":"wss://x/ws","accountId":3,"username":"u","displayName":"d",)"
                                 R"("access":"ACCESS-SECRET","refresh":"REFRESH-SECRET","resumeToken":"RESUME-SECRET"})");
    prefs.setString("tavo.dbkey.3", "DBKEY-SECRET");
    PrefsTavoStore store(&prefs, &secure);
    // The order matters: this load moves the old tokens, the next one moves the key of account 3,
    // and the save then replaces the record with that of account 77. All seven secrets have passed
    // through by the time the file is read.
    QVERIFY(waitTask(store.loadAuth()));
    QCOMPARE(waitTask(store.loadDbKey(3)), QStringLiteral("DBKEY-SECRET"));
    waitTask(store.saveAuth(sampleAuth()));

    // prefs is still alive at this point, so its changes must already be on disk and cannot wait
    // for its destructor.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    for (const char *secret : {"ACCESS-SECRET", "REFRESH-SECRET", "RESUME-SECRET", "DBKEY-SECRET", "acc-secret-1",
                               "ref-secret-2", "resume-secret-3"})
        QVERIFY2(!bytes.contains(secret), secret);
    // Keeps the search above from passing on an empty or outdated file: the user name of the last
    // save has to be there.
    QVERIFY(bytes.contains("neo"));
    QCOMPARE(secure.values().value("tavo.dbkey.3"), QStringLiteral("DBKEY-SECRET"));
    // A fresh store over the same file sees the same.
    FilePrefsStore again(path);
    QVERIFY(!again.contains("tavo.dbkey.3"));
}

void TestStore::outboxAndFailedLists()
{
    MemoryPrefsStore prefs;
    PrefsTavoStore store(&prefs, nullptr);
    QVERIFY(store.loadOutbox(1).isEmpty());
    store.saveOutbox(1, {item("a", 10), item("b", 11)});
    store.saveFailed(1, {item("c", 12)});
    // The account id goes into the key with its sign, giving tavo.outbox.-2.
    store.saveOutbox(-2, {item("z", 1)});
    QCOMPARE(prefs.getStringList("tavo.outbox.1")->size(), 2);
    QVERIFY(prefs.contains("tavo.outbox.-2"));
    const auto outbox = store.loadOutbox(1);
    QCOMPARE(outbox.size(), 2);
    QCOMPARE(outbox[0].clientMsgId, QStringLiteral("a"));
    QCOMPARE(outbox[1].chatId, 11);
    // The failed list of the same account has a key of its own, so neither save overwrites the
    // other.
    QCOMPARE(store.loadFailed(1).size(), 1);
    QCOMPARE(store.loadFailed(1)[0].clientMsgId, QStringLiteral("c"));
    QVERIFY(store.loadFailed(2).isEmpty());
}

// Each number picks a case of the switch in outboxSavedAfterEachChange. A new row needs a case
// there too, or the list is saved unchanged and the row proves nothing.
void TestStore::outboxSavedAfterEachChange_data()
{
    QTest::addColumn<int>("change");
    QTest::newRow("item appended") << 0;
    QTest::newRow("head removed") << 1;
    QTest::newRow("text changed") << 2;
    QTest::newRow("pending media uploaded") << 3;
    QTest::newRow("attachment changed") << 4;
    QTest::newRow("entity added") << 5;
    QTest::newRow("same instant in UTC") << 6;
    QTest::newRow("pending file moved") << 7;
    QTest::newRow("order reversed") << 8;
    QTest::newRow("middle removed, new at the end") << 9;
}

// Every save writes exactly the current items, also when only part of the list changed since
// the save before.
void TestStore::outboxSavedAfterEachChange()
{
    QFETCH(int, change);
    MemoryPrefsStore prefs;
    PrefsTavoStore store(&prefs, nullptr);
    QList<OutboxItem> items = {item("a", 10), item("b", 11), item("c", 12)};
    // b gets a pending file and c an attachment, so that changes 3, 4 and 7 have something to act
    // on.
    PendingMedia pending;
    pending.localPath = "/spool/b.bin";
    pending.name = "b.bin";
    pending.mime = "application/octet-stream";
    items[1].pendingMedia = pending;
    items[2].attachment = v1::Attachment();
    items[2].attachment->set_file_id("f-1");
    store.saveOutbox(1, items);
    store.saveOutbox(1, items); // a save of the unchanged list changes nothing

    switch (change) {
    case 0: items.append(item("d", 13)); break;
    case 1: items.removeFirst(); break;
    case 2: items[0].text = "edited"; break;
    case 3: {
        v1::Attachment a;
        a.set_file_id("f-2");
        items[1] = items[1].withAttachment(a);
        break;
    }
    case 4: items[2].attachment->set_file_id("f-3"); break;
    case 5: {
        v1::Entity e;
        e.set_type("mention");
        e.set_length(2);
        items[0].entities.append(e);
        break;
    }
    // QDateTime compares by instant, so == on this field sees no difference. The save must write
    // the encoding of the current item all the same.
    case 6: items[0].createdAt = items[0].createdAt.toUTC(); break;
    case 7: items[1].pendingMedia->localPath = "/spool/other.bin"; break;
    // Length and items stay the same and only the positions change: a, b, c becomes c, b, a.
    case 8: std::reverse(items.begin(), items.end()); break;
    // a, b, c becomes a, c, e. The length is still 3, so comparing sizes would not reveal the
    // change.
    case 9: items.removeAt(1); items.append(item("e", 14)); break;
    }
    store.saveOutbox(1, items);

    // The expectation is built from the items as they are now, so text kept from an earlier save
    // shows up as a mismatch.
    QStringList expected;
    for (const OutboxItem &i : items)
        expected.append(QString::fromUtf8(i.toJson()));
    QCOMPARE(*prefs.getStringList("tavo.outbox.1"), expected);
    // A store that never saved reads the same list back.
    PrefsTavoStore fresh(&prefs, nullptr);
    const QList<OutboxItem> loaded = fresh.loadOutbox(1);
    QCOMPARE(loaded.size(), items.size());
    for (qsizetype i = 0; i < items.size(); ++i)
        QCOMPARE(QString::fromUtf8(loaded[i].toJson()), expected[i]);
}

void TestStore::damagedOutboxElementIsSkipped()
{
    MemoryPrefsStore prefs;
    PrefsTavoStore store(&prefs, nullptr);
    store.saveOutbox(1, {item("a", 10), item("b", 11)});
    QStringList stored = *prefs.getStringList("tavo.outbox.1");
    // Valid JSON that lacks the other fields of an item, placed between two good ones. The log
    // message must name its index 1, and b, now stored at index 2, must load as the second item.
    stored.insert(1, R"({"clientMsgId":"bad"})");
    prefs.setStringList("tavo.outbox.1", stored);
    // Has to be registered before the load that logs. QTest fails the test if the message never
    // comes, so this also proves that the skip is reported.
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(R"(^tavo\.store: tavo\.outbox\.1\[1\] .*пропущен)"));
    const auto loaded = store.loadOutbox(1);
    QCOMPARE(loaded.size(), 2);
    QCOMPARE(loaded[1].clientMsgId, QStringLiteral("b"));

    // A string under the list's key cannot be read as a list. The whole value is reported, without
    // an index, and the load gives an empty list instead of failing.
    prefs.setString("tavo.failed.1", "not a list");
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(R"(^tavo\.store: tavo\.failed\.1: )"));
    QVERIFY(store.loadFailed(1).isEmpty());
}

void TestStore::cursor()
{
    MemoryPrefsStore prefs;
    PrefsTavoStore store(&prefs, nullptr);
    QCOMPARE(store.loadCursor(5), std::nullopt);
    // 0 is a real cursor and must not be taken for the nullopt of an account that has none.
    store.saveCursor(5, 0);
    QCOMPARE(store.loadCursor(5), std::optional<qint64>(0));
    // 2^53 + 1 is 9007199254740993, the first positive integer a double cannot hold. Passing
    // through a double would turn it into 9007199254740992.
    store.saveCursor(5, (qint64(1) << 53) + 1);
    QCOMPARE(store.loadCursor(5), std::optional<qint64>((qint64(1) << 53) + 1));
    QCOMPARE(prefs.getInt("tavo.cursor.5"), std::optional<qint64>((qint64(1) << 53) + 1));
}

void TestStore::dbKey()
{
    MemoryPrefsStore prefs;
    MemorySecureStore secure;
    PrefsTavoStore store(&prefs, &secure);
    // With the secure store reachable, a key that was never saved reads as an empty string, not as
    // an error.
    QCOMPARE(waitTask(store.loadDbKey(8)), QString());
    prefs.setString("tavo.dbkey.8", "legacy");
    // The first load hands out the old key and also moves it, so afterwards it is in the secure
    // store and gone from the preferences.
    QCOMPARE(waitTask(store.loadDbKey(8)), QStringLiteral("legacy"));
    QCOMPARE(secure.values().value("tavo.dbkey.8"), QStringLiteral("legacy"));
    QVERIFY(!prefs.contains("tavo.dbkey.8"));
    waitTask(store.saveDbKey(8, "new"));
    QCOMPARE(waitTask(store.loadDbKey(8)), QStringLiteral("new"));
    QVERIFY(!prefs.contains("tavo.dbkey.8"));
}

void TestStore::dbKeyWithoutSecureStore()
{
    MemoryPrefsStore prefs;
    MemorySecureStore secure;
    PrefsTavoStore store(&prefs, &secure);
    secure.setUnavailable(true);
    // Nowhere to read it from: a clear error, not an empty key that would make a new database.
    QVERIFY_THROWS_EXCEPTION(SecureStoreError, waitTask(store.loadDbKey(8)));
    prefs.setString("tavo.dbkey.8", "legacy");
    QCOMPARE(waitTask(store.loadDbKey(8)), QStringLiteral("legacy"));
    // The key could not be moved, so this copy has to stay until a later load reaches the secure
    // store.
    QVERIFY(prefs.contains("tavo.dbkey.8"));
}

#endif // Q_MOC_RUN

TAVO_TEST_GUILESS_MAIN(TestStore)
#include "tst_store.moc"
