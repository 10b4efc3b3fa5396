// A backlog that peers made larger than a push may be: the catch-up's reply is read as it
// arrives, the model holds what the views show of each huge text while the database keeps the
// whole, and a page that cannot be read stops the loop's short retries, says so and is asked
// again only after the long interval.

#include "session/session.h"

#include "support/test_main.h"
#include "world_test_harness.h"

using namespace world_test;

class TestSessionBacklog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aBacklogOverThePushCapArrives();
    void anUnreadableBacklogBacksOff();
};

// Ten texts of 7 MiB from a peer, behind the user's cursor: 70 MiB in one catch-up page, over the
// 64 MiB a push may be.
void TestSessionBacklog::aBacklogOverThePushCapArrives()
{
    World w;
    // The protocol's own limit: the in-process server encodes the 70 MiB page on this thread.
    w.env.makeConnection = [](const QString &url, bool longPoll) {
        ConnectionTimings timings = shortTimings();
        timings.request = ConnectionTimings().request;
        return ConnectionPtr(new TavoConnection(url, longPoll, timings), [](TavoConnection *c) { c->deleteLater(); });
    };
    Client &anna = w.signIn(QStringLiteral("anna"));
    Client &boris = w.signIn(QStringLiteral("boris"));
    const qint64 chat = w.chatBetween(anna, boris);
    QVERIFY(chat != 0);
    anna.session->dispose();

    constexpr int kHuge = 10;
    constexpr qsizetype kHugeBytes = 7 << 20;
    QList<qint64> seqs;
    for (int i = 0; i < kHuge; ++i) {
        // Each its own: a letter that tells them apart at both ends.
        QString text(kHugeBytes, QChar(u'a' + i));
        text[0] = QChar(u'0' + i);
        seqs.append(ts::postMessage(w.server, chat, boris.id, text, {}, false).seq());
    }
    QVERIFY(ts::syncPage(w.server, anna.id, anna.session->cursor()).ByteSizeLong() > size_t(64) << 20);

    Client &again = w.restart(anna);
    TavoSession &s = *again.session;
    QVERIFY(tavo::test::waitUntil([&] { return s.messages().value(chat).size() >= kHuge; }, 30000));
    QVERIFY(!s.backlogUnreadable());
    QVERIFY(s.db());
    for (int i = 0; i < kHuge; ++i) {
        const std::string held = s.messages().value(chat).value(seqs[i]).text();
        QVERIFY2(qsizetype(held.size()) <= kHeldTextBytes, qPrintable(QString::number(held.size())));
        const QString whole = s.wholeText(chat, seqs[i]);
        QCOMPARE(whole.size(), kHugeBytes);
        QCOMPARE(whole.front(), QChar(u'0' + i));
        QCOMPARE(whole.back(), QChar(u'a' + i));
    }
    // What copying and forwarding read: the whole text.
    const QList<ChatEntry> entries = s.messagesOf(chat);
    QCOMPARE(entries.last().text.size(), kHugeBytes);

    // The connection goes on: a message sent after the backlog arrives.
    const qint64 next = ts::postMessage(w.server, chat, boris.id, QStringLiteral("после")).seq();
    QVERIFY(tavo::test::waitUntil([&] { return s.messages().value(chat).contains(next); }, 10000));
    QCOMPARE(s.wholeText(chat, next), QStringLiteral("после"));
}

// A page that does not decode, twice at the same cursor: the notice and the long interval; the
// short backoff and a network that comes back do not ask again before it; once the server
// answers readably the page comes in and the notice goes.
void TestSessionBacklog::anUnreadableBacklogBacksOff()
{
    World w;
    w.env.backlogRetry = 2500ms;
    Client &anna = w.signIn(QStringLiteral("anna"));
    Client &boris = w.signIn(QStringLiteral("boris"));
    const qint64 chat = w.chatBetween(anna, boris);
    QVERIFY(chat != 0);
    anna.session->dispose();
    const qint64 seq = ts::postMessage(w.server, chat, boris.id, QStringLiteral("после сбоя"), {}, false).seq();

    // The reply names its request, then a field cut short: the request fails at once.
    auto garbled = [&](ts::Exchange &exchange) {
        QByteArray bytes("\x08");
        for (quint64 id = exchange.requestId(); ; id >>= 7) {
            bytes.append(char((id & 0x7F) | (id > 0x7F ? 0x80 : 0)));
            if (id <= 0x7F)
                break;
        }
        exchange.replyRaw(bytes + QByteArray("\xfa\x01\x10\x0a", 4));
    };
    w.server.clearReceived();
    for (int i = 0; i < 2; ++i)
        w.server.handleOnce(E::kSync, garbled);
    anna.session = std::make_unique<TavoSession>(std::make_unique<PrefsTavoStore>(&anna.prefs, &anna.secure), w.env);
    TavoSession &s = *anna.session;
    waitTask(s.restore());
    QVERIFY(tavo::test::waitUntil(
        [&] { return s.backlogUnreadable() && s.state() == SessionState::offline; }, 5000));
    QCOMPARE(w.requestsOf(E::kSync), 2);
    QVERIFY(!s.messages().value(chat).contains(seq));

    // Neither the short backoff nor a network that comes back asks again before the interval.
    s.networkCameBack();
    QTest::qWait(1500);
    QCOMPARE(w.requestsOf(E::kSync), 2);
    QVERIFY(s.backlogUnreadable());

    // The next try, after the interval, reads the page.
    QVERIFY(tavo::test::waitUntil([&] { return s.messages().value(chat).contains(seq); }, 5000));
    QCOMPARE(w.requestsOf(E::kSync), 3);
    QVERIFY(!s.backlogUnreadable());
    QCOMPARE(s.state(), SessionState::online);
}

TAVO_TEST_GUILESS_MAIN(TestSessionBacklog)
#include "tst_session_backlog.moc"
