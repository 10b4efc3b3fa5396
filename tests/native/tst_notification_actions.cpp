// Notification actions and quick replies: the duplicate window, the call buttons, the chat tap,
// and replies followed through the real session against the stateful test server (sent, failed,
// still waiting at the deadline), with the shell's side recorded by a fake shell; while the PIN
// lock is closed, replies and call buttons do nothing and nothing reaches the server. Also the
// default call engine's refusals, which the call buttons and the profile screens meet.

#include "native/background_bridge.h"
#include "native/notification_actions.h"
#include "native/reply_dedup.h"
#include "session/call_engine.h"
#include "session/session.h"

#include "l10n/l10n.h"
#include "session/world_test_harness.h"
#include "support/pin_lock_state.h"
#include "support/test_main.h"
#include "support/wait_task.h"

#include <QTest>

#include <memory>
#include <stdexcept>
#include <vector>

using namespace tavo;
using namespace std::chrono_literals;
using world_test::Client;
using world_test::World;
namespace ts = tavo::testserver;
namespace v1 = tavo::v1;

namespace {

// The shell's side of the channel: records every call and answers with no value.
class ActionsShell : public NativeShell {
public:
    QList<QPair<QString, QVariantMap>> calls;

    QCoro::Task<QVariant> invoke(QString method, QVariantMap arguments) override
    {
        calls.append(qMakePair(method, arguments));
        co_return QVariant();
    }

    QList<QVariantMap> callsOf(const QString &method) const
    {
        QList<QVariantMap> out;
        for (const auto &call : calls)
            if (call.first == method)
                out.append(call.second);
        return out;
    }
};

// A clock the test moves by hand.
struct ManualClock {
    ReplyDedup::TimePoint now{std::chrono::hours(1)};
    ReplyDedup::Clock clock()
    {
        return [this] { return now; };
    }
};

// One-shot timers that fire only when the test says so.
struct ManualTimers {
    struct Armed {
        std::chrono::milliseconds delay;
        std::function<void()> fire;
        bool live = true;
    };
    std::vector<std::shared_ptr<Armed>> armed;

    NotificationActions::ArmTimer arm()
    {
        return [this](std::chrono::milliseconds delay, std::function<void()> fire) -> std::function<void()> {
            auto timer = std::make_shared<Armed>(Armed{delay, std::move(fire)});
            armed.push_back(timer);
            return [timer] { timer->live = false; };
        };
    }
    int live() const
    {
        return int(std::count_if(armed.begin(), armed.end(), [](const auto &t) { return t->live; }));
    }
    void fire(size_t index)
    {
        const std::shared_ptr<Armed> timer = armed.at(index);
        if (!timer->live)
            return;
        timer->live = false;
        timer->fire();
    }
};

// A call engine whose call the test sets; it records what the actions asked of it.
class FakeCallEngine : public CallEngine {
public:
    static inline std::optional<qint64> nextCallId;
    static inline CallPhase nextPhase = CallPhase::idle;
    static inline bool failing = false;
    static inline QStringList *log = nullptr;

    void setSession(TavoSession *) override {}
    void handlePush(const v1::Envelope &) override {}
    void onSignalingRestored(TavoConnection *) override {}
    CallPhase phase() const override { return nextPhase; }
    std::optional<qint64> callId() const override { return nextCallId; }
    QCoro::Task<void> accept() override
    {
        log->append(QStringLiteral("accept"));
        if (failing)
            throw std::runtime_error("no media");
        co_return;
    }
    QCoro::Task<void> hangUp() override
    {
        log->append(QStringLiteral("hangup"));
        if (failing)
            throw std::runtime_error("no server");
        co_return;
    }
};

QVariantMap args(std::initializer_list<std::pair<const char *, QVariant>> items)
{
    QVariantMap m;
    for (const auto &[k, v] : items)
        m.insert(QString::fromLatin1(k), v);
    return m;
}

void reply(qint64 chatId, const QString &text)
{
    BackgroundBridge::handleIncoming(QStringLiteral("replyAction"), args({{"chatId", chatId}, {"text", text}}));
}

// Watches a wait without blocking on it.
struct Watched {
    std::shared_ptr<bool> done = std::make_shared<bool>(false);
    QCoro::Task<void> runner;

    explicit Watched(QCoro::Task<void> task)
        : runner([](QCoro::Task<void> t, std::shared_ptr<bool> flag) -> QCoro::Task<void> {
              co_await std::move(t);
              *flag = true;
          }(std::move(task), done))
    {
    }
    bool finished()
    {
        QCoreApplication::processEvents();
        return *done;
    }
};


// A session that nobody signed in to.
std::unique_ptr<TavoSession> signedOutSession(MemoryPrefsStore &prefs, MemorySecureStore &secure)
{
    return std::make_unique<TavoSession>(std::make_unique<PrefsTavoStore>(&prefs, &secure));
}

} // namespace

class TestNotificationActions : public QObject {
    Q_OBJECT

private:
    ActionsShell _shell;
    QStringList _engineLog;

private Q_SLOTS:
    void init()
    {
        BackgroundBridge::resetForTests();
        _shell = ActionsShell();
        BackgroundBridge::setShell(&_shell);
        _engineLog.clear();
        FakeCallEngine::log = &_engineLog;
        FakeCallEngine::nextCallId.reset();
        FakeCallEngine::nextPhase = CallPhase::idle;
        FakeCallEngine::failing = false;
    }
    void cleanup()
    {
        BackgroundBridge::resetForTests();
        CallEngine::setFactory({});
    }

    // ---- ReplyDedup ---------------------------------------------------------------------------

    // Steps "advance ms:chat:text:expected" separated by ";"; `advance` moves the clock before the
    // reply (negative: the clock goes back).
    void dedup_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::newRow("same text within 2 s refused") << "0:1:hi:1;1999:1:hi:0";
        QTest::newRow("same text at 2 s accepted") << "0:1:hi:1;2000:1:hi:1";
        QTest::newRow("window counts from the first acceptance") << "0:1:hi:1;1500:1:hi:0;499:1:hi:0;1:1:hi:1";
        QTest::newRow("different text accepted") << "0:1:hi:1;10:1:yo:1";
        QTest::newRow("different text replaces the entry") << "0:1:hi:1;10:1:yo:1;10:1:hi:1;10:1:yo:1";
        QTest::newRow("same text, two chats") << "0:1:hi:1;0:2:hi:1;10:2:hi:0;0:1:hi:0";
        QTest::newRow("text compared exactly") << "0:1:hi:1;0:1:Hi:1;0:1:hi :1";
        QTest::newRow("clock set back does not refuse") << "0:1:hi:1;-5000:1:hi:1;10:1:hi:0";
        QTest::newRow("clock set back a little does not refuse") << "0:1:hi:1;-1:1:hi:1";
    }
    void dedup()
    {
        QFETCH(QString, steps);
        ManualClock clock;
        ReplyDedup dedup(clock.clock());
        int n = 0;
        for (const QString &step : steps.split(QLatin1Char(';'))) {
            const QStringList p = step.split(QLatin1Char(':'));
            clock.now += std::chrono::milliseconds(p[0].toInt());
            const bool expected = p[3] == QLatin1String("1");
            QVERIFY2(dedup.firstSeen(p[1].toLongLong(), p[2]) == expected, qPrintable(QStringLiteral("step %1").arg(n)));
            ++n;
        }
    }

    // Over 64 chats the old entries go, the young ones stay; up to 64 nothing is pruned.
    void dedupPrunesPast64()
    {
        ManualClock clock;
        ReplyDedup dedup(clock.clock());
        for (int chat = 1; chat <= 40; ++chat)
            QVERIFY(dedup.firstSeen(chat, QStringLiteral("old")));
        clock.now += 2500ms;
        for (int chat = 41; chat <= 64; ++chat)
            QVERIFY(dedup.firstSeen(chat, QStringLiteral("young")));
        QCOMPARE(dedup.seen().size(), 64);
        QVERIFY(dedup.firstSeen(65, QStringLiteral("new")));
        QCOMPARE(dedup.seen().size(), 25);
        QVERIFY(!dedup.seen().contains(1));
        QVERIFY(dedup.seen().contains(41) && dedup.seen().contains(65));
        // The young ones still hold their repeats back.
        QVERIFY(!dedup.firstSeen(64, QStringLiteral("young")));
    }

    // Exactly 2 s old counts as old when pruning, as it does for a repeat.
    void dedupPruneEdge()
    {
        ManualClock clock;
        ReplyDedup dedup(clock.clock());
        QVERIFY(dedup.firstSeen(1, QStringLiteral("a")));
        clock.now += 1ms;
        QVERIFY(dedup.firstSeen(2, QStringLiteral("a")));
        clock.now += 1999ms;
        for (int chat = 3; chat <= 65; ++chat)
            QVERIFY(dedup.firstSeen(chat, QStringLiteral("a")));
        QVERIFY(!dedup.seen().contains(1));
        QVERIFY(dedup.seen().contains(2));
    }

    void dedupDefaultClock()
    {
        ReplyDedup dedup;
        QVERIFY(dedup.firstSeen(1, QStringLiteral("hi")));
        QVERIFY(!dedup.firstSeen(1, QStringLiteral("hi")));
    }

    // ---- Call buttons -------------------------------------------------------------------------

    void callActions_data()
    {
        QTest::addColumn<qint64>("engineCall"); // -1: no call
        QTest::addColumn<int>("phase");
        QTest::addColumn<qint64>("callId");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("done");
        const int idle = int(CallPhase::idle), outgoing = int(CallPhase::outgoing), incoming = int(CallPhase::incoming),
                  active = int(CallPhase::active), ended = int(CallPhase::ended);
        QTest::newRow("accept ringing call") << qint64(5) << incoming << qint64(5) << "accept" << "accept";
        QTest::newRow("accept active call") << qint64(5) << active << qint64(5) << "accept" << "";
        QTest::newRow("accept outgoing call") << qint64(5) << outgoing << qint64(5) << "accept" << "";
        QTest::newRow("accept ended call") << qint64(5) << ended << qint64(5) << "accept" << "";
        QTest::newRow("decline ringing call") << qint64(5) << incoming << qint64(5) << "decline" << "hangup";
        QTest::newRow("decline outgoing call") << qint64(5) << outgoing << qint64(5) << "decline" << "hangup";
        QTest::newRow("hang up active call") << qint64(5) << active << qint64(5) << "hangup" << "hangup";
        QTest::newRow("hang up in any phase") << qint64(5) << ended << qint64(5) << "hangup" << "hangup";
        QTest::newRow("accept another call") << qint64(5) << incoming << qint64(6) << "accept" << "";
        QTest::newRow("hang up another call") << qint64(5) << active << qint64(4) << "hangup" << "";
        QTest::newRow("no call, id 0") << qint64(-1) << idle << qint64(0) << "hangup" << "";
        QTest::newRow("no call, some id") << qint64(-1) << idle << qint64(5) << "decline" << "";
        QTest::newRow("call id 0 without id") << qint64(0) << incoming << qint64(0) << "accept" << "accept";
        QTest::newRow("64-bit call id") << (qint64(1) << 40) << incoming << (qint64(1) << 40) << "accept" << "accept";
        QTest::newRow("unknown action") << qint64(5) << incoming << qint64(5) << "mute" << "";
        QTest::newRow("empty action") << qint64(5) << incoming << qint64(5) << "" << "";
        QTest::newRow("action case counts") << qint64(5) << incoming << qint64(5) << "Accept" << "";
    }
    void callActions()
    {
        QFETCH(qint64, engineCall);
        QFETCH(int, phase);
        QFETCH(qint64, callId);
        QFETCH(QString, action);
        QFETCH(QString, done);
        CallEngine::setFactory([] { return std::make_unique<FakeCallEngine>(); });
        MemoryPrefsStore prefs;
        MemorySecureStore secure;
        auto session = signedOutSession(prefs, secure);
        if (engineCall >= 0)
            FakeCallEngine::nextCallId = engineCall;
        FakeCallEngine::nextPhase = CallPhase(phase);
        NotificationActions actions(*session);
        actions.attach();
        BackgroundBridge::handleIncoming(QStringLiteral("callAction"), args({{"callId", callId}, {"action", action}}));
        QCoreApplication::processEvents();
        QCOMPARE(_engineLog.join(QLatin1Char(',')), done);
        QVERIFY(_shell.calls.isEmpty());
    }

    // A call operation that fails stays inside the action; the shell's call returns normally.
    void callActionFailureStaysInside()
    {
        CallEngine::setFactory([] { return std::make_unique<FakeCallEngine>(); });
        MemoryPrefsStore prefs;
        MemorySecureStore secure;
        auto session = signedOutSession(prefs, secure);
        FakeCallEngine::nextCallId = 9;
        FakeCallEngine::nextPhase = CallPhase::incoming;
        FakeCallEngine::failing = true;
        NotificationActions actions(*session);
        actions.attach();
        BackgroundBridge::handleIncoming(QStringLiteral("callAction"), args({{"callId", 9}, {"action", "accept"}}));
        BackgroundBridge::handleIncoming(QStringLiteral("callAction"), args({{"callId", 9}, {"action", "hangup"}}));
        QTest::qWait(10);
        QCOMPARE(_engineLog, (QStringList{"accept", "hangup"}));
    }

    // ---- The default call engine --------------------------------------------------------------

    void defaultEngineOffline()
    {
        MemoryPrefsStore prefs;
        MemorySecureStore secure;
        auto session = signedOutSession(prefs, secure);
        CallEngine &engine = session->calls();
        QVERIFY(!engine.callId());
        QVERIFY(engine.phase() == CallPhase::idle);
        waitTask(engine.accept()); // nothing to answer; completes quietly
        waitTask(engine.hangUp());
        try {
            waitTask(engine.startCall(7, v1::CALL_TYPE_AUDIO));
            QFAIL("a call started offline");
        } catch (const TavoStateError &error) {
            QCOMPARE(error.text(), QStringLiteral("Сервис временно недоступен, попробуйте позже"));
            QCOMPARE(TavoSession::friendlyError(error), L::errServiceUnavailable());
        }
        QVERIFY(engine.phase() == CallPhase::idle);
    }

    void defaultEngineOnline_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("ru") << "ru";
        QTest::newRow("en") << "en";
    }
    void defaultEngineOnline()
    {
        QFETCH(QString, locale);
        localeNotifier().setValue(locale);
        World w;
        Client &anna = w.signIn(QStringLiteral("anna"));
        Client &boris = w.signIn(QStringLiteral("boris"));
        const qint64 chat = ts::privateChat(w.server, anna.id, boris.id);
        QTRY_VERIFY(anna.session->chatOf(chat));
        const int before = int(w.server.received().size());
        for (const v1::CallType type : {v1::CALL_TYPE_AUDIO, v1::CALL_TYPE_VIDEO}) {
            try {
                waitTask(anna.session->calls().startCall(chat, type));
                QFAIL("a call started without a call engine");
            } catch (const PlatformUnsupportedError &error) {
                QCOMPARE(TavoSession::friendlyError(error), L::errPlatformUnsupported());
                // The error's own text is fixed (it is raised below the text table); the screens
                // show the table's line in the current language.
                QCOMPARE(error.text(), L::fixedPair(QStringLiteral("errPlatformUnsupported")).ru);
            }
        }
        QVERIFY(anna.session->calls().phase() == CallPhase::idle);
        QCOMPARE(int(w.server.received().size()), before); // nothing was sent
        localeNotifier().setValue(QStringLiteral("ru"));
    }

    // ---- A tap on a notification --------------------------------------------------------------

    void openChat()
    {
        MemoryPrefsStore prefs;
        MemorySecureStore secure;
        auto session = signedOutSession(prefs, secure);
        QList<qint64> opened;
        NotificationActions actions(*session);
        actions.onOpenChat = [&opened](qint64 chatId) { opened.append(chatId); };
        actions.attach();
        QVERIFY(BackgroundBridge::isWired());
        BackgroundBridge::handleIncoming(QStringLiteral("openChat"), args({{"chatId", 12}}));
        BackgroundBridge::handleIncoming(QStringLiteral("openChat"), args({{"chatId", 0}}));
        QCOMPARE(opened, QList<qint64>{12});

        // A handler that throws does not take the channel down.
        actions.onOpenChat = [](qint64) { throw std::runtime_error("no navigator"); };
        BackgroundBridge::handleIncoming(QStringLiteral("openChat"), args({{"chatId", 13}}));
    }

    // The quick-reply launch sets no open-chat handler: a tap does nothing.
    void openChatWithoutHandler()
    {
        MemoryPrefsStore prefs;
        MemorySecureStore secure;
        auto session = signedOutSession(prefs, secure);
        NotificationActions actions(*session);
        actions.attach();
        BackgroundBridge::handleIncoming(QStringLiteral("openChat"), args({{"chatId", 12}}));
        QVERIFY(_shell.calls.isEmpty());
    }

    // Slots filled by an instance that is gone do nothing.
    void slotsOfAGoneInstance()
    {
        MemoryPrefsStore prefs;
        MemorySecureStore secure;
        auto session = signedOutSession(prefs, secure);
        QList<qint64> opened;
        {
            NotificationActions actions(*session);
            actions.onOpenChat = [&opened](qint64 chatId) { opened.append(chatId); };
            actions.attach();
        }
        QVERIFY(BackgroundBridge::onOpenChat);
        BackgroundBridge::handleIncoming(QStringLiteral("openChat"), args({{"chatId", 12}}));
        BackgroundBridge::handleIncoming(QStringLiteral("callAction"), args({{"callId", 1}, {"action", "hangup"}}));
        reply(3, QStringLiteral("hi"));
        QVERIFY(opened.isEmpty());
    }

    // ---- The PIN lock -------------------------------------------------------------------------

    // A closed lock holds a reply and a call button back: nothing is queued, followed or sent, and
    // the call is left alone; a tap still opens its chat (beneath the lock). Once the lock opens, a
    // reply goes out again, and the one held back never follows it.
    void heldWhileLocked_data()
    {
        QTest::addColumn<QString>("lock"); // support/pin_lock_state.h
        QTest::newRow("open") << "open";
        QTest::newRow("closed") << "closed";
        QTest::newRow("not read yet") << "unread";
    }
    void heldWhileLocked()
    {
        QFETCH(QString, lock);
        const bool locked = lock != QLatin1String("open");
        CallEngine::setFactory([] { return std::make_unique<FakeCallEngine>(); });
        World w;
        Client &anna = w.signIn(QStringLiteral("anna"));
        Client &boris = w.signIn(QStringLiteral("boris"));
        const qint64 chat = ts::privateChat(w.server, anna.id, boris.id);
        QTRY_VERIFY(anna.session->chatOf(chat));

        PinLockState state(lock);
        PinLock &pin = state.lock;
        QCOMPARE(pin.locked(), locked);

        NotificationActions actions(*anna.session);
        actions.setPinLock(&pin);
        QList<qint64> opened;
        actions.onOpenChat = [&opened](qint64 chatId) { opened.append(chatId); };
        actions.attach();
        FakeCallEngine::nextCallId = 5;
        FakeCallEngine::nextPhase = CallPhase::incoming;

        reply(chat, QStringLiteral("secret: the door code is 4711"));
        BackgroundBridge::handleIncoming(QStringLiteral("callAction"), args({{"callId", 5}, {"action", "accept"}}));
        BackgroundBridge::handleIncoming(QStringLiteral("openChat"), args({{"chatId", chat}}));
        QCoreApplication::processEvents();
        QCOMPARE(opened, QList<qint64>{chat});
        QCOMPARE(_engineLog, locked ? QStringList() : QStringList{QStringLiteral("accept")});
        QCOMPARE(actions.trackedCount(), locked ? 0 : 1);
        // Queued, or sent already; or neither.
        QCOMPARE(anna.session->outbox().isEmpty() && ts::sentTexts(w.server).isEmpty(), locked);

        if (locked) {
            state.open();
            reply(chat, QStringLiteral("после"));
            QTRY_COMPARE(ts::sentTexts(w.server), QStringList{QStringLiteral("после")});
        } else {
            QTRY_COMPARE(ts::sentTexts(w.server), QStringList{QStringLiteral("secret: the door code is 4711")});
        }
        QTRY_COMPARE(_shell.callsOf(QStringLiteral("notifyReplyDone")).size(), 1);
    }

    // ---- Quick replies ------------------------------------------------------------------------

    // Nobody signed in: queueing fails, the reply is dropped without a word and nothing is followed.
    void replySignedOutDropped()
    {
        MemoryPrefsStore prefs;
        MemorySecureStore secure;
        auto session = signedOutSession(prefs, secure);
        NotificationActions actions(*session);
        actions.attach();
        reply(3, QStringLiteral("hi"));
        QCOMPARE(actions.trackedCount(), 0);
        QVERIFY(session->outbox().isEmpty());
        Watched settle(actions.settleAll());
        QVERIFY(settle.finished());
        QVERIFY(_shell.calls.isEmpty());
    }

    // A reply goes to the other side through the server; the shell hears "notifyReplyDone" once,
    // and nothing more when the message is later delivered and read.
    void replyReachesTheOtherClient()
    {
        World w;
        w.env.markBatch = 20ms;
        Client &anna = w.signIn(QStringLiteral("anna"));
        Client &boris = w.signIn(QStringLiteral("boris"));
        const qint64 chat = ts::privateChat(w.server, anna.id, boris.id);
        QTRY_VERIFY(anna.session->chatOf(chat));
        QTRY_VERIFY(boris.session->chatOf(chat));

        NotificationActions actions(*anna.session);
        actions.attach();
        reply(chat, QStringLiteral("  до встречи \n"));
        QCOMPARE(actions.trackedCount(), 1);

        auto received = [&] {
            for (const ChatEntry &entry : boris.session->messagesOf(chat))
                if (entry.text == QStringLiteral("до встречи") && entry.senderId == anna.id && !entry.mine)
                    return true;
            return false;
        };
        QTRY_VERIFY(received());
        QTRY_COMPARE(_shell.callsOf(QStringLiteral("notifyReplyDone")).size(), 1);
        QCOMPARE(_shell.callsOf(QStringLiteral("notifyReplyDone")).first(), args({{"chatId", chat}}));
        QCOMPARE(actions.followingCount(), 0);
        Watched settle(actions.settleAll());
        QTRY_VERIFY(settle.finished());

        // Boris reads it: anna's model changes, the shell hears nothing more.
        boris.session->markChatOpen(chat);
        QTRY_VERIFY(anna.session->readStates().value(chat).value(boris.id).read_seq() >= 1);
        QTest::qWait(50);
        QCOMPARE(_shell.callsOf(QStringLiteral("notifyReplyDone")).size(), 1);
        QVERIFY(_shell.callsOf(QStringLiteral("notifyMessage")).isEmpty());
    }

    // A reply the server refuses is reported in its chat under the chat's title, or "Tavo" when
    // the chat has none.
    void replyFailureReported_data()
    {
        QTest::addColumn<bool>("knownGroup");
        QTest::addColumn<QString>("title");
        QTest::newRow("chat without a title") << false << "Tavo";
        QTest::newRow("group with a title") << true << "Друзья";
    }
    void replyFailureReported()
    {
        QFETCH(bool, knownGroup);
        QFETCH(QString, title);
        World w;
        Client &anna = w.signIn(QStringLiteral("anna"));
        qint64 chat = 424242; // no such chat: the server answers NOT_FOUND
        if (knownGroup) {
            Client &boris = w.signIn(QStringLiteral("boris"));
            chat = ts::createGroupChat(w.server, anna.id, QStringLiteral("Друзья"), {boris.id});
            QTRY_VERIFY(anna.session->chatTitle(chat) == QStringLiteral("Друзья"));
            w.server.handleOnce(v1::Envelope::kSendMessage, ts::reply::error(v1::ERROR_CODE_FORBIDDEN, "read only"));
        }
        QCOMPARE(anna.session->chatTitle(chat).has_value(), knownGroup);

        NotificationActions actions(*anna.session);
        actions.attach();
        reply(chat, QStringLiteral("ответ"));
        QTRY_COMPARE(_shell.callsOf(QStringLiteral("notifyMessage")).size(), 1);
        const QVariantMap sent = _shell.callsOf(QStringLiteral("notifyMessage")).first();
        QCOMPARE(sent, args({{"chatId", chat},
                             {"title", title},
                             {"sender", QString()},
                             {"body", QStringLiteral("Ответ не отправлен: нет связи с сервером")},
                             {"silent", false}}));
        QVERIFY(_shell.callsOf(QStringLiteral("notifyReplyDone")).isEmpty());
        QCOMPARE(actions.followingCount(), 0);
        QCOMPARE(anna.session->failed().size(), 1);
        Watched settle(actions.settleAll());
        QTRY_VERIFY(settle.finished());
    }

    // Offline: the same text twice within 2 s queues one message; the reply is followed until its
    // deadline, which tells the shell nothing and leaves the message in the outbox.
    void replyWaitsUntilTheDeadline()
    {
        World w;
        Client &anna = w.signIn(QStringLiteral("anna"), false);
        ManualTimers timers;
        ManualClock clock;
        NotificationActions actions(*anna.session, {timers.arm(), clock.clock(), 90s});
        actions.attach();

        reply(7, QStringLiteral("скоро буду"));
        clock.now += 1500ms;
        reply(7, QStringLiteral("скоро буду"));
        QCOMPARE(anna.session->outbox().size(), 1);
        QCOMPARE(actions.trackedCount(), 1);
        QCOMPARE(int(timers.armed.size()), 1);
        QVERIFY(timers.armed.front()->delay == 90000ms);

        Watched settle(actions.settleAll());
        QTest::qWait(20);
        QVERIFY(!settle.finished());

        timers.fire(0);
        QVERIFY(settle.finished() || tavo::test::waitUntil([&] { return settle.finished(); }, 1000));
        QCOMPARE(actions.followingCount(), 0);
        QVERIFY(_shell.calls.isEmpty());
        QCOMPARE(anna.session->outbox().size(), 1);
        QVERIFY(anna.session->statusOf(anna.session->outbox().first().clientMsgId) == SendStatus::sending);

        // 2 s after the first acceptance the same text is queued again.
        clock.now += 500ms;
        reply(7, QStringLiteral("скоро буду"));
        QCOMPARE(anna.session->outbox().size(), 2);
        QCOMPARE(actions.trackedCount(), 2);
    }

    // settleAll covers the replies tracked when it was asked for, not later ones; several replies
    // are followed side by side, each with its own deadline.
    void settleAllCoversTrackedSoFar()
    {
        World w;
        Client &anna = w.signIn(QStringLiteral("anna"), false);
        ManualTimers timers;
        NotificationActions actions(*anna.session, {timers.arm(), {}, 90s});
        actions.attach();

        Watched none(actions.settleAll());
        QVERIFY(none.finished());

        reply(7, QStringLiteral("раз"));
        Watched first(actions.settleAll());
        reply(8, QStringLiteral("два"));
        Watched both(actions.settleAll());
        QCOMPARE(actions.followingCount(), 2);
        QCOMPARE(timers.live(), 2);

        timers.fire(0);
        QTRY_VERIFY(first.finished());
        QVERIFY(!both.finished());
        timers.fire(1);
        QTRY_VERIFY(both.finished());
        QCOMPARE(timers.live(), 0);
    }

    // A reply queued offline and sent once the session reconnects reports "notifyReplyDone"; its
    // deadline is disarmed.
    void replySentAfterReconnect()
    {
        World w;
        Client &anna = w.signIn(QStringLiteral("anna"));
        const qint64 chat = ts::favoritesChat(w.server, anna.id);
        // The connection drops and new ones are refused until the test lets them through.
        w.refuse = true;
        for (ts::Peer *peer : ts::peersOf(w.server, anna.id))
            peer->dropTcp();
        QTRY_VERIFY(anna.session->state() != SessionState::online);
        ManualTimers timers;
        NotificationActions actions(*anna.session, {timers.arm(), {}, 90s});
        actions.attach();
        reply(chat, QStringLiteral("заметка"));
        QCOMPARE(actions.followingCount(), 1);

        QTest::qWait(50);
        QVERIFY(_shell.calls.isEmpty());
        w.refuse = false;
        QTRY_COMPARE(_shell.callsOf(QStringLiteral("notifyReplyDone")).size(), 1);
        QCOMPARE(timers.live(), 0);
        QCOMPARE(actions.followingCount(), 0);
    }

    // Destroying the instance ends the following of its replies; waits on them complete.
    void destroyingSettles()
    {
        World w;
        Client &anna = w.signIn(QStringLiteral("anna"), false);
        ManualTimers timers;
        auto actions = std::make_unique<NotificationActions>(*anna.session,
                                                             NotificationActions::Environment{timers.arm(), {}, 90s});
        actions->attach();
        reply(7, QStringLiteral("раз"));
        Watched settle(actions->settleAll());
        actions.reset();
        QTRY_VERIFY(settle.finished());
        QCOMPARE(timers.live(), 0);
    }

    // The standard Qt timer: a short limit ends the following without a word to the shell.
    void qtTimerDeadline()
    {
        World w;
        Client &anna = w.signIn(QStringLiteral("anna"), false);
        NotificationActions::Environment env;
        env.trackLimit = 30ms;
        NotificationActions actions(*anna.session, env);
        actions.attach();
        reply(7, QStringLiteral("раз"));
        Watched settle(actions.settleAll());
        QVERIFY(!settle.finished());
        QTRY_VERIFY(settle.finished());
        QCOMPARE(actions.followingCount(), 0);
        QVERIFY(_shell.calls.isEmpty());
    }
};

TAVO_TEST_GUILESS_MAIN(TestNotificationActions)
#include "tst_notification_actions.moc"
