// Own read state merging, mark batching while offline, typing throttle, the typing marks of
// others (kept for chats of the model only, dropped when they expire or their chat goes), the
// notification decision table and the ordered conditions of a background notification (fake
// native shell).

#include "session/session.h"
#include "support/test_main.h"
#include "text/shown_text.h"

#include "session/platform_hooks.h"
#include "store/secure_store.h"
#include "support/session_test_access.h"

#include <QSignalSpy>
#include <QTest>

using namespace tavo;
using namespace std::chrono_literals;
namespace v1 = tavo::v1;

namespace {
// One captured call of the notifyMessage hook. init() fills it by position, so the fields must
// stay in the order of the hook's arguments: three of them are QStrings, and a swap would still
// compile.
struct Sent {
    qint64 chatId;
    QString title, sender, body;
    bool silent;
};
} // namespace

// Qt Test runs all slots on one object, so the stores and the clock carry over from test to test,
// while each test builds a session of its own. init() resets only the captured notifications, the
// foreground flag and the hook.
class TestMarks : public QObject {
    Q_OBJECT

    MemoryPrefsStore store;
    // Sessions hold pointers to this and to the prefs store through PrefsTavoStore. Both are
    // members and the sessions are locals of the tests, so the stores outlive them.
    MemorySecureStore secure;
    // Stands still until a test assigns it, and init() does not set it back. The typing tests
    // therefore take their start from its current value and count offsets from there.
    QDateTime clock = QDateTime::fromMSecsSinceEpoch(1700000000000);
    QList<Sent> sent;

    // Builds a signed-out session with an empty model. Its time comes from the clock member
    // through a lambda, so an assignment to clock takes effect at the session's next look at the
    // time.
    std::unique_ptr<TavoSession> make()
    {
        SessionEnvironment env = SessionEnvironment::standard();
        env.now = [this] { return clock; };
        // The batch delay runs in real time, not on the clock member; it is short so that the 60
        // ms wait in marksKeepHighestAndWaitOffline() covers it.
        env.markBatch = 20ms;
        return std::make_unique<TavoSession>(std::make_unique<PrefsTavoStore>(&store, &secure), env);
    }

    static v1::Envelope typingIn(qint64 chat, qint64 account)
    {
        v1::Envelope e;
        e.mutable_typing_event()->set_chat_id(chat);
        e.mutable_typing_event()->set_account_id(account);
        return e;
    }

    static v1::Message msg(qint64 chat, qint64 sender, const QString &text, v1::MessageKind kind = v1::MESSAGE_KIND_TEXT)
    {
        v1::Message m;
        m.set_chat_id(chat);
        m.set_sender_id(sender);
        m.set_text(text.toStdString());
        m.set_kind(kind);
        return m;
    }

    // Preferences with every switch on. Tests turn off single switches, so a changed outcome can
    // be put down to that one switch.
    static v1::NotificationPrefs allOn()
    {
        v1::NotificationPrefs p;
        // The trailing underscore in mutable_private_ comes from protobuf, which adds it because
        // private is a C++ keyword.
        for (auto *c : {p.mutable_private_(), p.mutable_groups(), p.mutable_channels()}) {
            c->set_enabled(true);
            c->set_sound(true);
            c->set_vibration(true);
            c->set_show_text(true);
        }
        p.set_inapp_sound(true);
        p.set_inapp_vibration(true);
        p.set_inapp_show_text(true);
        p.set_inapp_when_open(true);
        return p;
    }

private Q_SLOTS:
    // Runs before every test and every data row. The foreground flag is cleared here too, since a
    // failed check in conditions() returns before that test clears it itself.
    void init()
    {
        sent.clear();
        setAppInForeground(false);
        PlatformHooks::I().notifyMessage = [this](qint64 c, const QString &t, const QString &s, const QString &b,
                                                  bool silent) { sent.append({c, t, s, b, silent}); };
    }

    // Delivered and read positions merge separately, each keeping its highest value. From 10/8, an
    // update of 9/3 changes nothing, while 9/9 leaves delivered at 10 and raises read to 9.
    void ownReadStateNeverMovesBack()
    {
        auto s = make();
        SessionTestAccess a{*s};
        a.signIn(1);
        QSignalSpy spy(s.get(), &TavoSession::changed);
        a.apply(5, 10, 8);
        QCOMPARE(spy.count(), 1);
        a.apply(5, 9, 3);
        // Still the one signal of the first update: a merge that moves neither position must not
        // announce a change.
        QCOMPARE(spy.count(), 0 + 1);
        QCOMPARE(s->readStates()[5][1].delivered_seq(), 10);
        QCOMPARE(s->readStates()[5][1].read_seq(), 8);
        a.apply(5, 9, 9);
        QCOMPARE(s->readStates()[5][1].delivered_seq(), 10);
        QCOMPARE(s->readStates()[5][1].read_seq(), 9);
    }

    // Marks 3, 7 and 6 for one chat collapse into 7, whatever their order. The entry has to
    // survive the timer firing while offline, or the mark would be lost before a connection
    // exists.
    void marksKeepHighestAndWaitOffline()
    {
        auto s = make();
        SessionTestAccess a{*s};
        a.schedule(5, 3);
        a.schedule(5, 7);
        a.schedule(5, 6);
        QTest::qWait(60); // the batch timer fires; offline, nothing is sent
        QCOMPARE(a.pending().value(5), 7);
    }

    // The limit is inclusive: a call 2999 ms after the last signal is held back, one at 3000 ms
    // goes out. A held call leaves the stored time alone; otherwise steady typing would keep
    // pushing the next signal away.
    void typingThrottle()
    {
        auto s = make();
        SessionTestAccess a{*s};
        const QDateTime start = clock;
        s->notifyTyping(5);
        QCOMPARE(a.typingSent().value(5), start);
        clock = start.addMSecs(2999);
        s->notifyTyping(5);
        QCOMPARE(a.typingSent().value(5), start);
        clock = start.addMSecs(3000);
        s->notifyTyping(5);
        QCOMPARE(a.typingSent().value(5), clock);
    }

    // The map of sent signals is pruned by notifyTyping() itself. All fifty entries share one
    // time, so at 3000 ms a single call for another chat clears them together.
    void typingSignalsSentStayRecent()
    {
        auto s = make();
        SessionTestAccess a{*s};
        const QDateTime start = clock;
        for (qint64 chat = 1; chat <= 50; ++chat)
            s->notifyTyping(chat);
        QCOMPARE(a.typingSent().size(), 50);
        clock = start.addMSecs(3000);
        s->notifyTyping(51);
        // The signals older than the throttle hold nothing back and are gone.
        QCOMPARE(a.typingSent().keys(), QList<qint64>{51});
        // The clock has not moved, so this call is throttled; the fresh entry that holds it back
        // must stay.
        s->notifyTyping(51);
        QCOMPARE(a.typingSent().value(51), clock);
    }

    void typingMarksFollowTheModel()
    {
        const QDateTime start = clock;
        auto s = make();
        SessionTestAccess a{*s};
        a.addChat(5, v1::CHAT_TYPE_GROUP, QStringLiteral("g"));
        a.addChat(6, v1::CHAT_TYPE_PRIVATE, QStringLiteral("p"));
        // A chat outside the model keeps nothing, whatever the server sends.
        for (qint64 chat = 100; chat < 200; ++chat)
            a.push(typingIn(chat, 7));
        QVERIFY(a.typing().isEmpty());

        // Marks are kept per chat and then per account: three pushes give two chats, with two
        // accounts under chat 5.
        a.push(typingIn(5, 7));
        a.push(typingIn(5, 8));
        a.push(typingIn(6, 7));
        QCOMPARE(a.typing().size(), 2);
        QCOMPARE(a.typing().value(5).size(), 2);

        // Expired marks go with the next push, and a chat without marks leaves the map.
        clock = start.addMSecs(5001);
        // A push for chat 5 also sweeps chat 6, whose only mark has expired too. Of chat 5 only
        // the new account 9 remains.
        a.push(typingIn(5, 9));
        QCOMPARE(a.typing().keys(), QList<qint64>{5});
        QCOMPARE(a.typing().value(5).keys(), QList<qint64>{9});
        // 5001 ms after account 9's mark. Even a push for a chat outside the model sweeps the old
        // marks, though it adds none.
        clock = start.addMSecs(10002);
        a.push(typingIn(100, 7));
        QVERIFY(a.typing().isEmpty());

        // A chat that goes takes its marks along.
        a.push(typingIn(6, 7));
        a.removeChatLocally(6);
        QVERIFY(a.typing().isEmpty());
        QVERIFY(!a.typingSent().contains(6));
    }

    // Expiry has to work by timer as well, when no later push triggers the sweep. The environment
    // keeps its standard time source here, because the clock member would stand still while the
    // timer runs.
    void typingMarksEndWithoutFurtherPushes()
    {
        SessionEnvironment env = SessionEnvironment::standard();
        env.typingExpiry = 30ms;
        TavoSession session(std::make_unique<PrefsTavoStore>(&store, &secure), env);
        SessionTestAccess a{session};
        a.addChat(5, v1::CHAT_TYPE_GROUP, QStringLiteral("g"));
        a.push(typingIn(5, 7));
        QCOMPARE(a.typing().size(), 1);
        // Spins the event loop so the timer can fire, and returns as soon as the map is empty;
        // 2000 ms is only the upper bound.
        QTRY_VERIFY_WITH_TIMEOUT(a.typing().isEmpty(), 2000);
    }

    // Once a chat has a rule, it decides instead of the category: with the category off, a lapsed
    // mute and an unmuted rule both still show. A notification counts as loud only with sound and
    // vibration both on, so sound alone gives silent. The silent flag is checked even in rows
    // where nothing is shown.
    void decision_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("rule"); // 0 none, 1 muted forever, 2 muted until past, 3 muted until future, 4 not muted
        QTest::addColumn<bool>("ruleSound");
        QTest::addColumn<bool>("ruleVibration");
        QTest::addColumn<bool>("show");
        QTest::addColumn<bool>("silent");
        QTest::newRow("category on, sound") << true << 0 << false << false << true << false;
        QTest::newRow("category off") << false << 0 << false << false << false << false;
        QTest::newRow("muted forever") << true << 1 << true << false << false << true;
        QTest::newRow("muted until past beats disabled") << false << 2 << true << false << true << true;
        QTest::newRow("muted until future") << true << 3 << true << false << false << true;
        QTest::newRow("not muted beats disabled, no sound") << false << 4 << false << false << true << true;
        QTest::newRow("sound with vibration is not silent") << true << 4 << true << true << true << false;
        QTest::newRow("sound without vibration is silent") << true << 4 << true << false << true << true;
    }
    void decision()
    {
        QFETCH(bool, enabled);
        QFETCH(int, rule);
        QFETCH(bool, ruleSound);
        QFETCH(bool, ruleVibration);
        QFETCH(bool, show);
        QFETCH(bool, silent);
        auto s = make();
        SessionTestAccess a{*s};
        a.addChat(5, v1::CHAT_TYPE_GROUP, QStringLiteral("G"));
        // Without loaded preferences there is no decision at all, which differs from a decision
        // not to show.
        QVERIFY(!s->notifyDecisionFor(5));
        v1::NotificationPrefs p = allOn();
        p.mutable_groups()->set_enabled(enabled);
        a.prefs() = p;
        // Rule 0 leaves the rule map empty, so the group category alone decides.
        if (rule) {
            v1::ChatNotifyRule r;
            r.set_chat_id(5);
            r.set_muted(rule != 4);
            r.set_sound(ruleSound);
            r.set_vibration(ruleVibration);
            r.set_show_text(true);
            // Rule 1 sets no end time, which means muted for good. Rules 2 and 3 put the end one
            // second before or after the session's own clock.
            if (rule == 2)
                setTimestampFromMs(r.mutable_until(), clock.toMSecsSinceEpoch() - 1000);
            if (rule == 3)
                setTimestampFromMs(r.mutable_until(), clock.toMSecsSinceEpoch() + 1000);
            a.rules().insert(5, r);
        }
        const std::optional<NotifyDecision> d = s->notifyDecisionFor(5);
        QVERIFY(d);
        QCOMPARE(d->show, show);
        QCOMPARE(d->silent, silent);
    }

    // The setup column is a set of words that conditions() looks for by substring, so a row can
    // combine several. A new word must not contain, or be contained in, another one.
    void conditions_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("notified");
        QTest::newRow("plain") << "" << true;
        QTest::newRow("signed out") << "signedOut" << false;
        QTest::newRow("own message") << "own" << false;
        QTest::newRow("foreground without prefs") << "foreground" << false;
        QTest::newRow("foreground, when open on") << "foreground prefs" << true;
        QTest::newRow("chat on screen") << "open" << false;
        QTest::newRow("muted") << "muted" << false;
        QTest::newRow("category off") << "prefs off" << false;
    }
    void conditions()
    {
        QFETCH(QString, setup);
        QFETCH(bool, notified);
        auto s = make();
        SessionTestAccess a{*s};
        if (!setup.contains(QLatin1String("signedOut")))
            a.signIn(1);
        a.addChat(5, v1::CHAT_TYPE_GROUP, QStringLiteral("G"));
        if (setup.contains(QLatin1String("foreground")))
            setAppInForeground(true);
        if (setup.contains(QLatin1String("prefs")))
            a.prefs() = allOn();
        // Needs the word prefs in the same row, since it changes preferences that the step above
        // has just filled in.
        if (setup.contains(QLatin1String("off")))
            a.prefs()->mutable_groups()->set_enabled(false);
        // The app is still marked as in the background in this row, so the open chat is enough by
        // itself to hold the notification back.
        if (setup.contains(QLatin1String("open")))
            a.open() = 5;
        if (setup.contains(QLatin1String("muted")))
            a.muted().insert(5);
        // Account 1 is the one signed in, so sender 1 makes the message its own and sender 2 makes
        // it a peer's.
        a.notifyFor(msg(5, setup == QLatin1String("own") ? 1 : 2, QStringLiteral("hi")));
        QCOMPARE(!sent.isEmpty(), notified);
        setAppInForeground(false);
    }

    // Follows the texts through to the shell: the body is trimmed, an empty chat title falls back
    // to the app's name, and a blank text to the label of the message kind.
    void request()
    {
        auto s = make();
        SessionTestAccess a{*s};
        a.signIn(1);
        a.addChat(5, v1::CHAT_TYPE_CHANNEL, QStringLiteral("News"));
        a.addChat(6, v1::CHAT_TYPE_GROUP, QString());
        a.notifyFor(msg(5, 2, QStringLiteral("  <b>x</b> ")));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].title, QStringLiteral("News"));
        QCOMPARE(sent[0].sender, QString());
        QCOMPARE(sent[0].body, QStringLiteral("<b>x</b>")); // plain text; the shell escapes it
        QCOMPARE(sent[0].silent, false);
        a.notifyFor(msg(6, 2, QStringLiteral("  "), v1::MESSAGE_KIND_PHOTO));
        QCOMPARE(sent[1].title, QStringLiteral("Tavo"));
        QCOMPARE(sent[1].body, QStringLiteral("📷 Фото"));
        v1::NotificationPrefs p = allOn();
        // The group category still allows text and vibration, and the app is in the background,
        // yet these in-app switches hide the text and make the notification silent.
        p.set_inapp_show_text(false);
        p.set_inapp_vibration(false);
        a.prefs() = p;
        a.notifyFor(msg(6, 2, QStringLiteral("secret")));
        QCOMPARE(sent[2].body, QStringLiteral("Новое сообщение"));
        QCOMPARE(sent[2].silent, true);
    }

    // A peer's megabyte reaches the notification server as a few lines, a chat's long title as
    // one line; what fits stays whole.
    void requestCutsLongTexts_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        // Six characters repeated 200000 times, 1.2 million in all. The last one is a space, which
        // trimming removes before the cut.
        const QString megabyte = QStringLiteral("слово ").repeated(200000);
        const QString longTitle(2000, QLatin1Char('T'));
        const QString paragraph(kShownParagraphChars, QLatin1Char('p'));
        QTest::newRow("short") << "News" << "hi";
        QTest::newRow("a megabyte of text") << "News" << megabyte;
        // This row and the next pin the limit: a text of exactly kShownParagraphChars stays whole,
        // and one more character brings the cut and the ellipsis.
        QTest::newRow("a paragraph exactly") << "News" << paragraph;
        QTest::newRow("one over a paragraph") << "News" << paragraph + QLatin1Char('q');
        QTest::newRow("a long title") << longTitle << "hi";
        QTest::newRow("both long") << longTitle << megabyte;
    }
    void requestCutsLongTexts()
    {
        QFETCH(QString, title);
        QFETCH(QString, text);
        auto s = make();
        SessionTestAccess a{*s};
        a.signIn(1);
        a.addChat(5, v1::CHAT_TYPE_CHANNEL, title);
        a.notifyFor(msg(5, 2, text));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].body, shownText(text.trimmed(), kShownParagraphChars));
        // The extra one leaves room for the ellipsis, a single QChar. This check and the next do
        // not lean on shownText(), which supplies the expected body above.
        QVERIFY(sent[0].body.size() <= kShownParagraphChars + 1);
        QCOMPARE(sent[0].body.endsWith(QStringLiteral("…")), text.trimmed().size() > kShownParagraphChars);
        QCOMPARE(sent[0].title, shownText(title, kShownNameChars));
        QVERIFY(sent[0].title.size() <= kShownNameChars + 1);
    }

    // The kind travels as an int and is cast back in preview(), so the enum need not be registered
    // as a meta-type for QFETCH.
    void preview_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("video") << int(v1::MESSAGE_KIND_VIDEO) << "🎬 Видео";
        QTest::newRow("audio") << int(v1::MESSAGE_KIND_AUDIO) << "🎤 Голосовое сообщение";
        QTest::newRow("video note") << int(v1::MESSAGE_KIND_VIDEO_NOTE) << "⭕ Видеосообщение";
        QTest::newRow("document") << int(v1::MESSAGE_KIND_DOCUMENT) << "📄 Файл";
        QTest::newRow("call") << int(v1::MESSAGE_KIND_CALL) << "Звонок";
        QTest::newRow("poll") << int(v1::MESSAGE_KIND_POLL) << "📊 Опрос";
        QTest::newRow("tasks") << int(v1::MESSAGE_KIND_TASK_LIST) << "✅ Список задач";
        QTest::newRow("location") << int(v1::MESSAGE_KIND_LOCATION) << "📍 Геопозиция";
        QTest::newRow("system") << int(v1::MESSAGE_KIND_SYSTEM) << "Новое сообщение";
    }
    void preview()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        // The text is empty so that the kind alone picks the label; a system message has none of
        // its own and gets the general wording.
        QCOMPARE(TavoSession::messagePreview(msg(1, 1, QString(), v1::MessageKind(kind))), text);
    }
};

TAVO_TEST_GUILESS_MAIN(TestMarks)
#include "tst_marks.moc"
