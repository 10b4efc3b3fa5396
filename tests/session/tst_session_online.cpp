// The session against the stateful test server, for what only a live exchange shows: read marks
// (batching, one chat at a time, the read position of the open chat only, retry), the local
// search over the database and the model, and muting a chat.

#include "session/session.h"

#include "support/test_main.h"
#include "world_test_harness.h"

#include <QSignalSpy>

using namespace world_test;

// Runs real sessions against a stateful test server and compares what the server received with
// what the session, its model and its database then hold. The tests build their own world, sign
// clients in, open chats, and then post messages on the server side or call the session. Answers
// arrive through the event loop, so a check on a delayed result waits with QTRY, while a plain
// compare follows once that wait has settled the state. The batch and retry times are set on the
// world before sign-in, in the tests that depend on them.
class TestSessionOnline : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void marksBatchPerChat();
    void openChatMarksRead();
    void marksGoOneChatAtATime();
    void failedMarkIsRetried();
    void searchLocal_data();
    void searchLocal();
    void muteIsKeptLocally();
    void queriesFollowTheModel();

private:
    // How the search's table names the hit of the long text: its held part, the model's copy.
    static QString longHit() { return QStringLiteral("(long text, held part)"); }

    // Every updateReadState the server received from this account, in order.
    static QList<v1::UpdateReadStateRequest> marks(World &w, const Client &client)
    {
        // A request carries a peer, not an account, so the peer is looked up in the server's map.
        // Requests from peers without an account there are skipped, and other clients' marks are
        // left out. The list is rebuilt from the whole log on each call, so it shrinks after
        // clearReceived.
        QList<v1::UpdateReadStateRequest> out;
        const auto &accounts = w.server.state().peerAccounts;
        for (const auto &r : w.server.received()) {
            const auto account = accounts.find(r.peerId);
            if (r.envelope.body_case() == E::kUpdateReadState && account != accounts.end()
                && account->second == client.id)
                out.append(r.envelope.update_read_state());
        }
        return out;
    }
};

void TestSessionOnline::marksBatchPerChat()
{
    World w;
    // Long enough for the three posts below to fall into one batch.
    w.env.markBatch = 100ms;
    Client &anna = w.signIn(QStringLiteral("anna"));
    Client &boris = w.signIn(QStringLiteral("boris"));
    const qint64 chat = w.chatBetween(anna, boris);
    QVERIFY(chat != 0);
    w.server.clearReceived();

    for (int i = 0; i < 3; ++i)
        ts::postMessage(w.server, chat, boris.id, QStringLiteral("сообщение %1").arg(i));
    QTRY_COMPARE(marks(w, anna).size(), 1);
    // Longer than the 100 ms batch, so a further mark with a different position would have been
    // sent by now and would fail the loop below.
    QTest::qWait(150);
    // The three arrivals make one mark; the session may repeat a mark, never send a lower one.
    const QList<v1::UpdateReadStateRequest> sent = marks(w, anna);
    for (const v1::UpdateReadStateRequest &mark : sent) {
        QCOMPARE(mark.chat_id(), chat);
        QCOMPARE(mark.delivered_seq(), 3);
        QCOMPARE(mark.read_seq(), 0); // the chat is not on screen
    }
    // The server logs the request before the session has handled the answer, so the session's own
    // read state needs a wait of its own.
    QTRY_COMPARE(anna.session->readStates().value(chat).value(anna.id).delivered_seq(), 3);
    QCOMPARE(anna.session->unreadCount(chat), 3);
}

void TestSessionOnline::openChatMarksRead()
{
    World w;
    w.env.markBatch = 20ms;
    Client &anna = w.signIn(QStringLiteral("anna"));
    Client &boris = w.signIn(QStringLiteral("boris"));
    const qint64 chat = ts::privateChat(w.server, anna.id, boris.id);
    ts::postMessage(w.server, chat, boris.id, QStringLiteral("раз"));
    ts::postMessage(w.server, chat, boris.id, QStringLiteral("два"));
    // Both messages must be counted as unread first; otherwise the zero awaited after opening
    // could be the zero from before they arrived.
    QTRY_COMPARE(anna.session->unreadCount(chat), 2);

    anna.session->markChatOpen(chat);
    QTRY_COMPARE(anna.session->unreadCount(chat), 0);
    // Marks sent before the chat was opened can stand earlier in the list with a read position of
    // 0, so the last one is checked.
    const v1::UpdateReadStateRequest last = marks(w, anna).last();
    QCOMPARE(last.delivered_seq(), 2);
    QCOMPARE(last.read_seq(), 2);
    QCOMPARE(anna.session->db()->load().readStates.value(chat).value(anna.id).read_seq(), 2);

    // Once it is closed, new messages are delivered but not read.
    anna.session->markChatOpen(std::nullopt);
    ts::postMessage(w.server, chat, boris.id, QStringLiteral("три"));
    QTRY_COMPARE(marks(w, anna).last().delivered_seq(), 3);
    // A read position of 0 in a mark does not take back what was read: the unread count below is
    // 1, for message 3 alone, and not 3.
    QCOMPARE(marks(w, anna).last().read_seq(), 0);
    QCOMPARE(anna.session->unreadCount(chat), 1);
}

void TestSessionOnline::marksGoOneChatAtATime()
{
    World w;
    w.env.markBatch = 20ms;
    Client &anna = w.signIn(QStringLiteral("anna"));
    Client &boris = w.signIn(QStringLiteral("boris"));
    Client &vera = w.signIn(QStringLiteral("vera"));
    const qint64 first = ts::privateChat(w.server, anna.id, boris.id);
    const qint64 second = ts::privateChat(w.server, anna.id, vera.id);
    QTRY_VERIFY(anna.session->chatOf(first) && anna.session->chatOf(second));

    // Each mark is answered late; a second one must not be sent before the first is answered.
    int outstanding = 0;
    int most = 0;
    w.server.handle(E::kUpdateReadState, [&](ts::Exchange &e) {
        E ack;
        ack.mutable_update_read_state_ack()->set_delivered_seq(e.request().update_read_state().delivered_seq());
        // The other accounts' sessions send marks on their own schedule. They are answered at once
        // and not counted, since an overlap with Anna's would say nothing about her order.
        if (ts::accountOf(w.server, e.peer()) != anna.id)
            return e.reply(ack);
        // Counts Anna's marks still waiting for an answer, and keeps the highest count. Two marks
        // sent together would raise it to 2.
        ++outstanding;
        most = std::max(most, outstanding);
        QTimer::singleShot(60, [&outstanding] { --outstanding; });
        e.replyLater(60ms, ack);
    });
    ts::postMessage(w.server, first, boris.id, QStringLiteral("от Бориса"));
    ts::postMessage(w.server, second, vera.id, QStringLiteral("от Веры"));
    QTRY_COMPARE(marks(w, anna).size(), 2);
    // The counter also touches zero between the two marks, so this wait comes after both have been
    // received. It also lets the timers fire while the local counter they refer to still exists.
    QTRY_COMPARE(outstanding, 0);
    QCOMPARE(most, 1);
}

void TestSessionOnline::failedMarkIsRetried()
{
    World w;
    w.env.markBatch = 20ms;
    w.env.markRetry = 100ms;
    Client &anna = w.signIn(QStringLiteral("anna"));
    Client &boris = w.signIn(QStringLiteral("boris"));
    const qint64 chat = w.chatBetween(anna, boris);
    QVERIFY(chat != 0);
    // Set up before the message is posted, because the message is what triggers the mark. The
    // error is given once; the repeated mark gets the server's usual answer.
    w.server.handleOnce(E::kUpdateReadState, ts::reply::error(v1::ERROR_CODE_INTERNAL, QStringLiteral("busy")));
    ts::postMessage(w.server, chat, boris.id, QStringLiteral("повтор"));
    QTRY_COMPARE(marks(w, anna).size(), 2);
    // The retry carries the same position as the refused mark, here 1 both times.
    QCOMPARE(marks(w, anna)[0].delivered_seq(), marks(w, anna)[1].delivered_seq());
    QTRY_COMPARE(anna.session->readStates().value(chat).value(anna.id).delivered_seq(), 1);
}

void TestSessionOnline::searchLocal_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("found");
    QTest::newRow("other case, Cyrillic") << QStringLiteral("ПРИВЕТ") << QStringList{QStringLiteral("Привет всем")};
    QTest::newRow("percent is literal") << QStringLiteral("%") << QStringList{QStringLiteral("скидка 100%")};
    // As a wildcard the underscore would also match "axb не то", which is posted for this case.
    QTest::newRow("underscore is literal") << QStringLiteral("a_b") << QStringList{QStringLiteral("файл a_b.txt")};
    QTest::newRow("backslash is literal") << QStringLiteral("\\d") << QStringList{QStringLiteral("путь C:\\dir")};
    // Three texts hold the Cyrillic letter; the Latin t in "a_b.txt" and in the long text must not
    // match it.
    QTest::newRow("newest first") << QStringLiteral("т")
                                  << QStringList{QStringLiteral("путь C:\\dir"), QStringLiteral("axb не то"),
                                                 QStringLiteral("Привет всем")};
    QTest::newRow("deleted left out") << QStringLiteral("удалено") << QStringList{};
    QTest::newRow("blank") << QStringLiteral("  ") << QStringList{};
    // The long text: the model holds its first 64 KiB, the database the whole.
    QTest::newRow("a word at a long text's end") << QStringLiteral("tailMarker") << QStringList{longHit()};
    // The model's copy ends after "SEA" and the "M" is in the database alone, so searching the
    // held part would miss this word.
    QTest::newRow("a word across the held part's end") << QStringLiteral("SEAM") << QStringList{longHit()};
    // The model's copy and the database both hold this word, and the message must still be listed
    // once.
    QTest::newRow("a word in the held part, once") << QStringLiteral("START") << QStringList{longHit()};
    QTest::newRow("a word a long text does not hold") << QStringLiteral("TAILMARKERS") << QStringList{};
}

void TestSessionOnline::searchLocal()
{
    QFETCH(QString, query);
    QFETCH(QStringList, found);
    World w;
    Client &anna = w.signIn(QStringLiteral("anna"));
    Client &boris = w.signIn(QStringLiteral("boris"));
    const qint64 chat = ts::privateChat(w.server, anna.id, boris.id);
    // 7 MiB of ASCII, the oldest message: "SEAM" starts three bytes before the held part ends.
    QString longText = QStringLiteral("start ");
    // With 65536 bytes held, 6 go to "start " and 65527 to the filler, so "SEAM" begins at offset
    // 65533 and its last letter falls at 65536, just outside.
    longText += QString(kHeldTextBytes - 3 - longText.size(), QLatin1Char('x')) + QStringLiteral("SEAM ");
    // The 11 subtracted is the length of " TAILMARKER", which makes the whole text exactly 7 MiB.
    longText += QString((7 << 20) - longText.size() - 11, QLatin1Char('y')) + QStringLiteral(" TAILMARKER");
    // Cutting by characters equals cutting by bytes here because the text is pure ASCII.
    const QString held = longText.left(kHeldTextBytes);
    ts::postMessage(w.server, chat, boris.id, longText);
    QTest::qWait(2);
    const QStringList texts = {QStringLiteral("Привет всем"), QStringLiteral("axb не то"), QStringLiteral("скидка 100%"),
                               QStringLiteral("файл a_b.txt"), QStringLiteral("путь C:\\dir"),
                               QStringLiteral("удалено")};
    for (const QString &text : texts) {
        ts::postMessage(w.server, chat, boris.id, text);
        QTest::qWait(2); // distinct creation times
    }
    auto &stored = w.server.state().chats[chat].messages;
    // The last stored message is "удалено". Changing the server's copy directly tells no client,
    // so the changed message is pushed by hand below, once the session holds all seven.
    stored.rbegin()->second.set_deleted(true);
    QTRY_COMPARE(anna.session->messages().value(chat).size(), texts.size() + 1);
    v1::Message gone = stored.rbegin()->second;
    E pushed;
    *pushed.mutable_new_message()->mutable_message() = gone;
    w.server.pushToAll(pushed);
    QTRY_VERIFY(anna.session->messages().value(chat).last().deleted());

    const LocalSearchResult result = anna.session->searchLocal(query);
    QStringList texts2;
    // A hit carrying the whole long text would not equal the held part; it would show as its first
    // 100 characters and fail the comparison.
    for (const SearchHit &hit : result.messages)
        texts2.append(hit.text == held ? longHit() : hit.text.left(100)); // any other long one cut for the log
    QCOMPARE(texts2, found);
}

void TestSessionOnline::muteIsKeptLocally()
{
    World w;
    Client &anna = w.signIn(QStringLiteral("anna"));
    Client &boris = w.signIn(QStringLiteral("boris"));
    const qint64 chat = w.chatBetween(anna, boris);
    QVERIFY(chat != 0);
    // Created after the chat is set up, so signals from sign-in and chat creation already handled
    // are not counted.
    QSignalSpy changed(anna.session.get(), &TavoSession::changed);

    waitTask(anna.session->setChatMute(chat, true));
    QVERIFY(anna.session->isChatMuted(chat));
    QVERIFY(changed.count() >= 1);
    // Muting without an end is sent as -1, and unmuting below as 0.
    QCOMPARE(w.lastRequest(E::kSetChatMute)->set_chat_mute().muted_until_unix(), -1);
    QCOMPARE(anna.session->db()->queryMeta(QStringLiteral("muted_chats")), std::optional<QString>(QString::number(chat)));

    waitTask(anna.session->setChatMute(chat, false));
    QVERIFY(!anna.session->isChatMuted(chat));
    QCOMPARE(w.lastRequest(E::kSetChatMute)->set_chat_mute().muted_until_unix(), 0);
}

void TestSessionOnline::queriesFollowTheModel()
{
    World w;
    Client &anna = w.signIn(QStringLiteral("anna"));
    Client &boris = w.signIn(QStringLiteral("boris"));
    Client &vera = w.signIn(QStringLiteral("vera"));
    const qint64 withBoris = ts::privateChat(w.server, anna.id, boris.id);
    const qint64 withVera = ts::privateChat(w.server, anna.id, vera.id);
    TavoSession &s = *anna.session;
    QTRY_COMPARE(s.chatsList().size(), 2);
    ts::postMessage(w.server, withBoris, boris.id, QStringLiteral("первое"));
    QTRY_COMPARE(s.messagesOf(withBoris).size(), 1);
    QCOMPARE(s.chatsList().first().chatId, withBoris);
    QCOMPARE(s.unreadCount(withBoris), 1);
    // Asked before the matching message exists, so an answer kept from here would fail the same
    // query further down.
    QCOMPARE(s.searchLocal(QStringLiteral("ВТОР")).messages.size(), 0);

    // Asked again after each change, every query answers from the new model.
    QTest::qWait(5);
    ts::postMessage(w.server, withVera, vera.id, QStringLiteral("второе"));
    QTRY_COMPARE(s.messagesOf(withVera).size(), 1);
    QCOMPARE(s.chatsList().first().chatId, withVera);
    QCOMPARE(s.chatsList().first().last->text, QStringLiteral("второе"));
    QCOMPARE(s.unreadCount(withVera), 1);
    QCOMPARE(s.searchLocal(QStringLiteral("ВТОР")).messages.size(), 1);

    const QString id = s.enqueueMessage(withBoris, QStringLiteral("ответ"));
    // The queued message is in the list under its client id at once, without waiting for the
    // server; its status turns to sent later.
    QCOMPARE(s.messagesOf(withBoris).last().clientMsgId, id);
    QTRY_COMPARE(s.statusOf(id), std::optional<SendStatus>(SendStatus::sent));
    QCOMPARE(s.messagesOf(withBoris).last().status, std::optional<SendStatus>(SendStatus::sent));
    QCOMPARE(s.chatsList().first().chatId, withBoris);

    s.markChatOpen(withBoris);
    QTRY_COMPARE(s.unreadCount(withBoris), 0);
    // Hiding takes effect in the list immediately, leaving the chat with Boris.
    s.hideChatLocally(withVera);
    QCOMPARE(s.chatsList().size(), 1);
}

TAVO_TEST_GUILESS_MAIN(TestSessionOnline)
#include "tst_session_online.moc"
