// Read-side queries over a session model set up directly: statuses, row order, unread counts,
// typing names, member names, in-memory search, group candidates, posting rights, missed calls.

#include "session/session.h"

#include "store/secure_store.h"

#include "support/session_test_access.h"
#include "support/test_main.h"
#include "support/wait_task.h"

#include <QSignalSpy>
#include <QTest>

using namespace tavo;
using namespace std::chrono_literals;
namespace v1 = tavo::v1;

// The tests fill the session's model through SessionTestAccess instead of a server, then ask the
// session's queries about it. Qt Test runs all tests on one object, so prefs, secure and clock are
// shared between them, while each test gets its own session from make().
class TestQueries : public QObject {
    Q_OBJECT

    MemoryPrefsStore prefs;
    MemorySecureStore secure;
    // A fixed instant that the session reads as the current time through env.now. Ages are set
    // relative to it, such as clock minus 5000 ms in typing(), so the limits can be checked to the
    // millisecond without real waiting.
    QDateTime clock = QDateTime::fromMSecsSinceEpoch(1700000000000);

    // The store gets plain pointers to prefs and secure, and env.now captures this, so the session
    // must not outlive the test object. Each test holds it in a local variable, which ensures
    // that.
    std::unique_ptr<TavoSession> make()
    {
        SessionEnvironment env = SessionEnvironment::standard();
        env.now = [this] { return clock; };
        // Short enough for typing() to see the refresh signal well within its 1000 ms wait.
        env.typingRefresh = 50ms;
        return std::make_unique<TavoSession>(std::make_unique<PrefsTavoStore>(&prefs, &secure), env);
    }

private Q_SLOTS:
    // The message under test has seq 10. A state counts once it reaches that seq: delivered 12
    // with read 9 gives delivered, while 9 and 9 give sent.
    void status_data()
    {
        QTest::addColumn<int>("delivered");
        QTest::addColumn<int>("read");
        QTest::addColumn<int>("ownRead");
        QTest::addColumn<int>("status");
        QTest::newRow("read at seq") << 10 << 10 << 0 << int(SendStatus::read);
        QTest::newRow("delivered above") << 12 << 9 << 0 << int(SendStatus::delivered);
        QTest::newRow("both below") << 9 << 9 << 0 << int(SendStatus::sent);
        QTest::newRow("own state ignored") << 0 << 0 << 50 << int(SendStatus::sent);
    }
    void status()
    {
        QFETCH(int, delivered);
        QFETCH(int, read);
        QFETCH(int, ownRead);
        QFETCH(int, status);
        auto s = make();
        SessionTestAccess a{*s};
        a.signIn(1);
        a.addMessage(5, 10, 1, 100);
        a.readState(5, 2, delivered, read);
        // Account 1 is the signed-in sender. Its own state at 50 is beyond seq 10 and still must
        // not mark the message as read.
        a.readState(5, 1, ownRead, ownRead);
        const QList<ChatEntry> rows = s->messagesOf(5);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(int(*rows[0].status), status);
        QCOMPARE(rows[0].status, s->messagesOf(5)[0].status);
    }

    // Sent messages come first by seq, although seq 2 is added before seq 1. Unsent ones follow by
    // creation time whichever list holds them: the failed item at 2000 stands before the queued
    // one at 3000.
    void messagesOfOrder()
    {
        auto s = make();
        SessionTestAccess a{*s};
        a.signIn(1);
        a.addMessage(5, 2, 2, 200);
        a.addMessage(5, 1, 1, 100);
        // The item of chat 6 has the earliest time, so it would show up ahead of the other unsent
        // rows if the chat filter failed.
        a.outbox() = {a.item(5, QStringLiteral("late"), 3000), a.item(6, QStringLiteral("other"), 1)};
        a.failed() = {a.item(5, QStringLiteral("early"), 2000)};
        const QList<ChatEntry> rows = s->messagesOf(5);
        QCOMPARE(rows.size(), 4);
        QCOMPARE(*rows[0].seq, 1);
        QCOMPARE(*rows[1].seq, 2);
        QCOMPARE(rows[2].clientMsgId, QStringLiteral("early"));
        QCOMPARE(rows[2].status, SendStatus::failed);
        QCOMPARE(rows[3].clientMsgId, QStringLiteral("late"));
        QCOMPARE(rows[3].status, SendStatus::sending);
    }

    // Newest message first: chat 3 at 900, then chats 2 and 1, which tie at 500 and go by higher
    // id, then chat 9 without messages. Chat 4 has the newest message, 999, but is hidden until it
    // is unhidden.
    void chatsListOrder()
    {
        auto s = make();
        SessionTestAccess a{*s};
        a.addChat(1, v1::CHAT_TYPE_GROUP);
        a.addChat(2, v1::CHAT_TYPE_GROUP);
        a.addChat(3, v1::CHAT_TYPE_GROUP);
        a.addChat(4, v1::CHAT_TYPE_GROUP);
        a.addChat(9, v1::CHAT_TYPE_GROUP); // no messages
        a.addMessage(1, 1, 2, 500);
        a.addMessage(2, 1, 2, 500);
        a.addMessage(3, 1, 2, 900);
        a.addMessage(4, 1, 2, 999);
        s->hideChatLocally(4);
        QList<qint64> order;
        for (const ChatListRow &row : s->chatsList())
            order.append(row.chatId);
        QCOMPARE(order, QList<qint64>({3, 2, 1, 9}));
        s->unhideChatLocally(4);
        QCOMPARE(s->chatsList().first().chatId, 4);
        // Made after the first unhide, so it counts only the repeated call, which changes nothing
        // and must not announce a change.
        QSignalSpy spy(s.get(), &TavoSession::changed);
        s->unhideChatLocally(4);
        QCOMPARE(spy.count(), 0);
    }

    void unread()
    {
        auto s = make();
        SessionTestAccess a{*s};
        a.addMessage(5, 1, 2, 1);
        a.addMessage(5, 2, 2, 2);
        a.addMessage(5, 3, 1, 3);
        a.addMessage(5, 4, 2, 4, QString(), true);
        a.addMessage(5, 5, 2, 5);
        QCOMPARE(s->unreadCount(5), 0); // signed out
        a.signIn(1);
        // The user's own read position is 1, which takes seq 1 out of the count.
        a.readState(5, 1, 1, 1);
        // seq 2 and 5 from others; 3 is mine and 4 is deleted.
        QCOMPARE(s->unreadCount(5), 2);
    }

    void typing()
    {
        auto s = make();
        SessionTestAccess a{*s};
        a.signIn(1);
        a.member(5, 2, QStringLiteral("Ann"));
        a.member(5, 4, QString());
        // Account 1 is the user and is left out. An age of exactly 5000 ms still counts, 5001 does
        // not. Account 3 has no member record and shows as an ellipsis, while account 4 has one
        // with an empty name and shows as an empty string.
        a.typing()[5] = {{1, clock}, {2, clock.addMSecs(-5000)}, {3, clock}, {4, clock}, {6, clock.addMSecs(-5001)}};
        QStringList names = s->typingNames(5);
        names.sort();
        QCOMPARE(names, QStringList({QString(), QStringLiteral("Ann"), QStringLiteral("…")}));
        // The query itself drops the expired entry from the map.
        QVERIFY(!a.typing()[5].contains(6));
        // The test changes nothing after this point, so the signal has to come from the session's
        // own typing refresh.
        QSignalSpy spy(s.get(), &TavoSession::changed);
        QVERIFY(spy.wait(1000));
    }

    // Member 2 has an empty name but is also the chat's peer, so the peer's username stands in.
    // Member 3 has no such fallback and stays empty. The chat title falls back to the peer's
    // username in the same way.
    void names()
    {
        auto s = make();
        SessionTestAccess a{*s};
        a.peer(5, 2, QString(), QStringLiteral("bob"));
        a.member(5, 2, QString());
        a.member(5, 3, QString());
        a.member(5, 4, QStringLiteral("Dan"));
        QCOMPARE(s->memberName(5, 2), QStringLiteral("bob"));
        QCOMPARE(s->memberName(5, 3), QString());
        QCOMPARE(s->memberName(5, 4), QStringLiteral("Dan"));
        QVERIFY(!s->chatTitle(7));
        QCOMPARE(*s->chatTitle(5), QStringLiteral("bob"));
    }

    // Chats 5 and 6 share peer 2, who must be listed once. Chat 7's peer is the user, and chat 8
    // has no peer record, so neither adds a candidate.
    void candidates()
    {
        auto s = make();
        SessionTestAccess a{*s};
        a.signIn(1);
        for (qint64 id : {5, 6, 7, 8})
            a.addChat(id, v1::CHAT_TYPE_PRIVATE);
        a.peer(5, 2, QStringLiteral("Bob"), QStringLiteral("bob"));
        a.peer(6, 2, QStringLiteral("Bob"), QStringLiteral("bob"));
        a.peer(7, 1, QStringLiteral("Me"), QStringLiteral("me"));
        const QList<GroupCandidate> list = s->groupCandidates();
        QCOMPARE(list.size(), 1);
        QCOMPARE(list[0].username, QStringLiteral("bob"));
    }

    void publish_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("rights"); // -1: no member record
        QTest::addColumn<bool>("may");
        // The rights are a bit mask: 128 is bit 7 and 2 is bit 1, and either allows posting in a
        // channel. 64 is bit 6 and does not.
        QTest::newRow("channel bit 7") << int(v1::CHAT_TYPE_CHANNEL) << 128 << true;
        QTest::newRow("channel admin") << int(v1::CHAT_TYPE_CHANNEL) << 2 << true;
        QTest::newRow("channel plain") << int(v1::CHAT_TYPE_CHANNEL) << 64 << false;
        QTest::newRow("channel not cached") << int(v1::CHAT_TYPE_CHANNEL) << -1 << false;
        QTest::newRow("group") << int(v1::CHAT_TYPE_GROUP) << -1 << true;
        QTest::newRow("unknown") << -1 << -1 << true;
    }
    void publish()
    {
        QFETCH(int, type);
        QFETCH(int, rights);
        QFETCH(bool, may);
        auto s = make();
        SessionTestAccess a{*s};
        a.signIn(1);
        // A type of -1 leaves the chat out of the model altogether, and posting in such an unknown
        // chat is allowed.
        if (type >= 0)
            a.addChat(5, v1::ChatType(type));
        if (rights >= 0)
            a.member(5, 1, QStringLiteral("Me"), quint64(rights));
        QCOMPARE(s->canPublishIn(5), may);
    }

    void missedCalls()
    {
        auto s = make();
        SessionTestAccess a{*s};
        a.signIn(1);
        auto call = [](bool outgoing, v1::CallEndReason reason, qint64 peer, qint64 ms) {
            v1::CallHistoryEntry e;
            e.set_outgoing(outgoing);
            e.set_reason(reason);
            e.set_peer_id(peer);
            e.set_created_at_ms(ms);
            return e;
        };
        const qint64 now = clock.toMSecsSinceEpoch();
        // Only the first entry counts: the second is outgoing, the third was declined, and the
        // fourth has the user's own account as its peer.
        a.calls() = QList<v1::CallHistoryEntry>{call(false, v1::CALL_END_REASON_MISSED, 2, now - 10),
                                               call(true, v1::CALL_END_REASON_MISSED, 2, now - 10),
                                               call(false, v1::CALL_END_REASON_DECLINED, 2, now - 10),
                                               call(false, v1::CALL_END_REASON_MISSED, 1, now - 10)};
        QCOMPARE(s->missedCallsCount(), 1);
        s->markMissedCallsSeen();
        QCOMPARE(s->missedCallsCount(), 0);
        // One millisecond after the moment the calls were marked as seen, so it counts as new.
        a.calls()->append(call(false, v1::CALL_END_REASON_MISSED, 2, now + 1));
        QCOMPARE(s->missedCallsCount(), 1);
    }

    void searchWithoutDatabase()
    {
        auto s = make();
        SessionTestAccess a{*s};
        a.addChat(5, v1::CHAT_TYPE_GROUP, QStringLiteral("Привет"));
        const LocalSearchResult r = s->searchLocal(QStringLiteral("   "));
        QVERIFY(r.chats.isEmpty() && r.messages.isEmpty());
        // The title of chat 5 matches but for its case, so an empty result comes from the absent
        // database and not from a failed match.
        QVERIFY(s->searchLocal(QStringLiteral("привет")).chats.isEmpty()); // no database open
    }

    // The session has never connected. The request must end in an error, and the chat must not be
    // left muted locally.
    void muteOffline()
    {
        auto s = make();
        try {
            waitTask(s->setChatMute(5, true));
            QFAIL("no error");
        } catch (const TavoStateError &e) {
            QCOMPARE(e.text(), QStringLiteral("нет соединения"));
        }
        QVERIFY(!s->isChatMuted(5));
    }
};

TAVO_TEST_GUILESS_MAIN(TestQueries)
#include "tst_queries.moc"
