// Restore in two steps, against the stateful test server and real SQLite. A signed-in run stores
// a chat of 130 messages and a small group; the program then starts again over the same stores
// and files. Restore reads every chat's newest message at once (a chat shown reads its newest page
// of 50 then), and the loader reads the older history on its worker thread, held back here by a gate so that each test looks at the session
// in the middle of the load: what it answers then, what pushes, the catch-up, the outbox and
// paging do then, and a restart in the middle of it.

#include "session/session.h"

#include "support/test_main.h"
#include "support/thread_gate.h"
#include "world_test_harness.h"

#include <QSignalSpy>
#include <QTest>


using namespace world_test;

namespace {


constexpr int kStored = 130;
constexpr qint64 kDeleted = 7;
constexpr qint64 kLong = 5; // longer than the model holds of a text

QString textOf(int seq)
{
    if (seq == 3)
        return QStringLiteral("Кенгуру прыгает далеко");
    if (seq == kDeleted)
        return QStringLiteral("жираф пьёт воду");
    if (seq == kLong)
        return QStringLiteral("Сообщение %1 ").arg(seq) + QString(kHeldTextBytes, QLatin1Char('x'))
            + QStringLiteral(" хвост");
    return QStringLiteral("Сообщение %1").arg(seq);
}

// The text as the model holds it (heldText).
QString heldOf(int seq)
{
    return QString::fromStdString(heldText(textOf(seq).toStdString()));
}

QByteArray proto(const google::protobuf::MessageLite &m) { return QByteArray::fromStdString(m.SerializeAsString()); }

QList<qint64> seqsOf(const QMap<qint64, v1::Message> &messages) { return messages.keys(); }

QList<qint64> range(qint64 from, qint64 to)
{
    QList<qint64> out;
    for (qint64 s = from; s <= to; ++s)
        out.append(s);
    return out;
}

// What a search answers, field by field.
QStringList describe(const LocalSearchResult &found)
{
    QStringList out;
    for (const ChatHit &hit : found.chats)
        out.append(QStringLiteral("chat %1 %2").arg(hit.chatId).arg(hit.title));
    for (const SearchHit &hit : found.messages)
        out.append(QStringLiteral("message %1/%2 %3 %4")
                       .arg(hit.chatId)
                       .arg(hit.seq)
                       .arg(hit.text, hit.createdAt.toString(Qt::ISODateWithMs)));
    return out;
}

// Anna signed in with a chat with Boris of 130 stored messages (the seventh deleted since) and a
// group of three; `restart` ends her program and starts it again over the same stores.
struct Restart {
    World w;
    Client *anna = nullptr;
    Client *boris = nullptr;
    qint64 chat = 0;
    qint64 group = 0;
    std::shared_ptr<ThreadGate> gate = std::make_shared<ThreadGate>();
    std::unique_ptr<TavoSession> session;

    Restart()
    {
        anna = &w.signIn(QStringLiteral("anna"));
        boris = &w.signIn(QStringLiteral("boris"));
        chat = ts::privateChat(w.server, anna->id, boris->id);
        group = ts::createGroupChat(w.server, boris->id, QStringLiteral("Группа друзей"), {anna->id});
        for (int seq = 1; seq <= kStored; ++seq)
            ts::postMessage(w.server, chat, boris->id, textOf(seq));
        for (int i = 1; i <= 3; ++i)
            ts::postMessage(w.server, group, boris->id, QStringLiteral("В группе %1").arg(i));
        if (!tavo::test::waitUntil([&] { return boris->session->messages().value(chat).size() == kStored; }, 5000))
            qFatal("the messages did not reach Boris");
        waitTask(boris->session->deleteMessage(chat, kDeleted));
        if (!tavo::test::waitUntil([&] {
                const auto messages = anna->session->messages();
                return messages.value(chat).size() == kStored && messages.value(chat).value(kDeleted).deleted()
                    && messages.value(group).size() == 3;
            }, 5000))
            qFatal("the messages did not reach Anna");
        // Pushes do not move the cursor: a reconnect's catch-up brings it to the stream's head,
        // so that the restarts below find nothing left to catch up.
        ts::peersOf(w.server, anna->id).first()->dropTcp();
        const qint64 head = qint64(w.server.state().streams[anna->id].size());
        if (!tavo::test::waitUntil([&] { return anna->session->cursor() >= head; }, 5000))
            qFatal("Anna did not catch up");
    }

    ~Restart()
    {
        if (session)
            session->dispose();
        gate->release(); // a worker still held ends now
    }

    // Anna's program ends (`meanwhile` runs while it is down) and starts again over the same
    // stores and files, with its loader held by `gate`; online unless told otherwise.
    TavoSession &restart(const std::function<void()> &meanwhile = {}, bool online = true)
    {
        anna->session->dispose();
        if (session)
            session->dispose();
        if (meanwhile)
            meanwhile();
        w.refuse = !online;
        SessionEnvironment env = w.env;
        if (!online)
            env.backoffBase = env.backoffCap = 60s;
        env.historySlicePause = [gate = gate] { gate->pass(); };
        session = std::make_unique<TavoSession>(std::make_unique<PrefsTavoStore>(&anna->prefs, &anna->secure), env);
        waitTask(session->restore());
        if (online
            && !tavo::test::waitUntil([&] { return session->state() == SessionState::online && session->notifyPrefs(); }, 5000))
            qFatal("the restarted session did not come online");
        return *session;
    }
};

} // namespace

class TestSessionRestore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void newestPagesFirstThenTheRest();
    void searchDuringAndAfterTheLoad_data();
    void searchDuringAndAfterTheLoad();
    void pushCatchUpAndOutboxDuringTheLoad();
    void restartInTheMiddleOfTheLoad();
    void unreadCountFollowsADeletionBelowTheLoaded();
    void pagingReadsTheDatabaseFirst_data();
    void pagingReadsTheDatabaseFirst();
};

void TestSessionRestore::newestPagesFirstThenTheRest()
{
    Restart r;
    TavoSession &s = r.restart();
    QSignalSpy loaded(&s, &TavoSession::historyLoaded);
    QSignalSpy changed(&s, &TavoSession::changed);

    // The first step: every chat with its newest message, what the chat list shows.
    QVERIFY(s.historyLoading());
    QVERIFY(s.chats().contains(r.chat) && s.chats().contains(r.group));
    QCOMPARE(seqsOf(s.messages().value(r.chat)), range(kStored, kStored));
    QCOMPARE(seqsOf(s.messages().value(r.group)), range(3, 3));
    const int unreadWhileLoading = s.unreadCount(r.chat);
    QList<ChatListRow> rowsWhileLoading = s.chatsList();

    // A screen about to show a chat has its newest page at once, read from the database; the
    // small chat is whole with it.
    const int changesBefore = int(changed.count());
    s.readNewestPage(r.chat);
    s.readNewestPage(r.group);
    QCOMPARE(seqsOf(s.messages().value(r.chat)), range(kStored - TavoSession::historyPageSize, kStored));
    QCOMPARE(seqsOf(s.messages().value(r.group)), range(1, 3));
    QVERIFY(changed.count() > changesBefore);
    QCOMPARE(s.messagesOf(r.chat).size(), TavoSession::historyPageSize + 1);
    // A page held already is not read again.
    s.readNewestPage(r.chat);
    QCOMPARE(s.messages().value(r.chat).size(), TavoSession::historyPageSize + 1);
    QCOMPARE(s.unreadCount(r.chat), unreadWhileLoading);
    QTest::qWait(50);
    QCOMPARE(loaded.count(), 0); // held

    r.gate->release();
    QTRY_COMPARE(loaded.count(), 1);
    QVERIFY(!s.historyLoading());
    // Everything stored is in the model now, as the database holds it.
    const LoadedModel stored = s.db()->load();
    QCOMPARE(seqsOf(s.messages().value(r.chat)), range(1, kStored));
    for (const v1::Message &m : s.messages().value(r.chat))
        QCOMPARE(proto(m), proto(stored.messages.value(r.chat).value(m.seq())));
    // The rows handed out while loading have grown, and the listeners were told.
    QVERIFY(changed.count() > 0);
    QCOMPARE(s.messagesOf(r.chat).size(), kStored);
    // Unread counts and the chat list answered then as they do now.
    QCOMPARE(s.unreadCount(r.chat), unreadWhileLoading);
    QCOMPARE(unreadWhileLoading, kStored - 1); // Boris's, less the deleted one
    const QList<ChatListRow> rows = s.chatsList();
    QCOMPARE(rows.size(), rowsWhileLoading.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        QCOMPARE(rows[i].chatId, rowsWhileLoading[i].chatId);
        QCOMPARE(rows[i].last->seq, rowsWhileLoading[i].last->seq);
    }
}

void TestSessionRestore::searchDuringAndAfterTheLoad_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QList<qint64>>("seqs"); // the long chat's messages found, newest first
    QTest::addColumn<bool>("groupTitle");
    QTest::newRow("a word only an old message holds, in other case") << QStringLiteral("кенГУРУ")
                                                                      << QList<qint64>{3} << false;
    QTest::newRow("the end of an old long text") << QStringLiteral("ХВОСТ") << QList<qint64>{kLong} << false;
    QTest::newRow("an old message deleted since") << QStringLiteral("Жираф") << QList<qint64>{} << false;
    QTest::newRow("old and newest messages") << QStringLiteral("СООБЩЕНИЕ 12")
                                             << QList<qint64>{129, 128, 127, 126, 125, 124, 123, 122, 121, 120, 12}
                                             << false;
    QTest::newRow("a chat's title") << QStringLiteral("друзей") << QList<qint64>{} << true;
    QTest::newRow("nothing") << QStringLiteral("носорог") << QList<qint64>{} << false;
}

void TestSessionRestore::searchDuringAndAfterTheLoad()
{
    QFETCH(QString, query);
    QFETCH(QList<qint64>, seqs);
    QFETCH(bool, groupTitle);
    Restart r;
    TavoSession &s = r.restart();
    QVERIFY(s.historyLoading());
    const LocalSearchResult during = s.searchLocal(query);

    r.gate->release();
    QTRY_VERIFY(!s.historyLoading());
    const LocalSearchResult after = s.searchLocal(query);
    QCOMPARE(describe(during), describe(after));

    QList<qint64> found;
    for (const SearchHit &hit : after.messages) {
        QCOMPARE(hit.chatId, r.chat);
        QCOMPARE(hit.text, heldOf(int(hit.seq)));
        found.append(hit.seq);
    }
    QCOMPARE(found, seqs);
    QCOMPARE(after.chats.size(), groupTitle ? 1 : 0);
    if (groupTitle)
        QCOMPARE(after.chats.first().chatId, r.group);
}

void TestSessionRestore::pushCatchUpAndOutboxDuringTheLoad()
{
    Restart r;
    // Two messages come while the program is down: the catch-up brings them.
    TavoSession &s = r.restart([&] {
        ts::postMessage(r.w.server, r.chat, r.boris->id, QStringLiteral("пока тебя не было"), {}, false);
        ts::postMessage(r.w.server, r.chat, r.boris->id, QStringLiteral("и ещё"), {}, false);
    });
    QVERIFY(s.historyLoading());
    QTRY_VERIFY(s.messages().value(r.chat).contains(kStored + 2));

    // A push, an old message edited (below what is loaded), and an own message sent through the
    // outbox, all while the older history is still held back.
    ts::postMessage(r.w.server, r.chat, r.boris->id, QStringLiteral("живое"));
    QTRY_VERIFY(s.messages().value(r.chat).contains(kStored + 3));
    waitTask(r.boris->session->editMessage(r.chat, 10, QStringLiteral("исправлено"), {}));
    QTRY_COMPARE(s.messages().value(r.chat).value(10).text(), std::string("исправлено"));
    // The pushed copy knows when it was edited; the database keeps only that it was.
    const v1::Message pushedEdit = s.messages().value(r.chat).value(10);
    const QString mine = s.enqueueMessage(r.chat, QStringLiteral("моё"));
    QTRY_COMPARE(s.statusOf(mine), std::optional<SendStatus>(SendStatus::sent));
    QTRY_VERIFY(s.messages().value(r.chat).contains(kStored + 4));
    QVERIFY(s.historyLoading());
    const int unreadWhileLoading = s.unreadCount(r.chat);
    const QStringList editedWhileLoading = describe(s.searchLocal(QStringLiteral("исправлено")));
    QCOMPARE(editedWhileLoading.size(), 1);

    r.gate->release();
    QTRY_VERIFY(!s.historyLoading());
    // Every message once, in order, the edited one as edited, and all as the database has them.
    const QMap<qint64, v1::Message> held = s.messages().value(r.chat);
    QCOMPARE(seqsOf(held), range(1, kStored + 4));
    QCOMPARE(proto(held.value(10)), proto(pushedEdit)); // the model's copy won
    QCOMPARE(held.value(kStored + 4).text(), std::string("моё"));
    // What was read from the database is as the database has it (the pushed ones carry more
    // than it stores, the edited one its time of edit).
    const LoadedModel stored = s.db()->load();
    for (const v1::Message &m : held) {
        if (m.seq() <= kStored && m.seq() != 10)
            QCOMPARE(proto(m), proto(stored.messages.value(r.chat).value(m.seq())));
    }
    QCOMPARE(stored.messages.value(r.chat).value(10).text(), std::string("исправлено"));
    QList<qint64> entries;
    for (const ChatEntry &entry : s.messagesOf(r.chat))
        entries.append(entry.seq.value_or(-1));
    QCOMPARE(entries, range(1, kStored + 4));
    QCOMPARE(s.unreadCount(r.chat), unreadWhileLoading);
    QCOMPARE(describe(s.searchLocal(QStringLiteral("исправлено"))), editedWhileLoading);
}

void TestSessionRestore::unreadCountFollowsADeletionBelowTheLoaded()
{
    Restart r;
    TavoSession &s = r.restart();
    QVERIFY(s.historyLoading());
    // The stored part of the count was read on a worker as the session restored. A message
    // deleted below what is loaded meanwhile counts no more, then as after the load.
    waitTask(r.boris->session->deleteMessage(r.chat, 20));
    QTRY_VERIFY(s.messages().value(r.chat).value(20).deleted());
    QVERIFY(s.historyLoading());
    QCOMPARE(s.unreadCount(r.chat), kStored - 2);
    r.gate->release();
    QTRY_VERIFY(!s.historyLoading());
    QCOMPARE(s.unreadCount(r.chat), kStored - 2);
}

void TestSessionRestore::restartInTheMiddleOfTheLoad()
{
    Restart r;
    TavoSession &first = r.restart();
    QVERIFY(first.historyLoading());
    ts::postMessage(r.w.server, r.chat, r.boris->id, QStringLiteral("во время загрузки"));
    QTRY_VERIFY(first.messages().value(r.chat).contains(kStored + 1));

    // The program ends with its loader still held in the middle of the load; the next start
    // over the same files loads it all, each message once.
    const std::shared_ptr<ThreadGate> held = r.gate;
    r.gate = std::make_shared<ThreadGate>();
    r.gate->release();
    TavoSession &again = r.restart();
    QTRY_VERIFY(!again.historyLoading());
    const QMap<qint64, v1::Message> messages = again.messages().value(r.chat);
    QCOMPARE(seqsOf(messages), range(1, kStored + 1));
    QCOMPARE(messages.value(kStored + 1).text(), std::string("во время загрузки"));
    for (int seq = 1; seq <= kStored; ++seq) {
        if (seq != kDeleted)
            QCOMPARE(QString::fromStdString(messages.value(seq).text()), heldOf(seq));
    }
    QVERIFY(messages.value(kDeleted).deleted());
    held->release();
}

void TestSessionRestore::pagingReadsTheDatabaseFirst_data()
{
    QTest::addColumn<bool>("online");
    QTest::newRow("online") << true;
    QTest::newRow("offline") << false;
}

void TestSessionRestore::pagingReadsTheDatabaseFirst()
{
    QFETCH(bool, online);
    Restart r;
    TavoSession &s = r.restart({}, online);
    QCOMPARE(s.state() == SessionState::online, online);
    QSignalSpy changed(&s, &TavoSession::changed);
    QSignalSpy loaded(&s, &TavoSession::historyLoaded);
    const int asked = r.w.requestsOf(E::kGetMessages);
    // Both chats shown once, as a conversation page does: the group is whole then, the long chat
    // holds its newest page and the newest message above it.
    s.readNewestPage(r.chat);
    s.readNewestPage(r.group);
    const qint64 lowest = kStored - TavoSession::historyPageSize;
    QCOMPARE(seqsOf(s.messages().value(r.chat)), range(lowest, kStored));

    // Each page above what the database holds comes from the database, and nothing is asked.
    QVERIFY(waitTask(s.loadHistory(r.chat, lowest)));
    QCOMPARE(seqsOf(s.messages().value(r.chat)), range(lowest - TavoSession::historyPageSize, kStored));
    QVERIFY(changed.count() > 0);
    QVERIFY(waitTask(s.loadHistory(r.chat, lowest - TavoSession::historyPageSize)));
    QCOMPARE(seqsOf(s.messages().value(r.chat)), range(1, kStored));
    QCOMPARE(r.w.requestsOf(E::kGetMessages), asked);
    QTRY_COMPARE(loaded.count(), 1); // the only chat still loading is whole now
    QVERIFY(!s.historyLoading());

    // Below the whole chat the server is asked, as always (offline: nothing is asked).
    QVERIFY(!waitTask(s.loadHistory(r.chat, 1)));
    QCOMPARE(r.w.requestsOf(E::kGetMessages), asked + (online ? 1 : 0));
}

TAVO_TEST_GUILESS_MAIN(TestSessionRestore)
#include "tst_session_restore.moc"
