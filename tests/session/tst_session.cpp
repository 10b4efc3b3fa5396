// The session against the protocol test server on 127.0.0.1: restore, the connection loop
// (transports, back-off, 1001, network-back debounce, token refresh, heartbeat), catch-up and
// pushes, sign-in and sign-out.

#include "session/session.h"

#include "l10n/l10n.h"
#include "media/recording_errors.h"
#include "store/local_db_path_io.h"
#include "store/secure_store.h"

#include "support/test_main.h"
#include "support/wait_task.h"
#include "test_server.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace tavo;
using namespace std::chrono_literals;
namespace v1 = tavo::v1;
namespace ts = tavo::testserver;
using E = v1::Envelope;

namespace {

// A port on 127.0.0.1 that nothing listens on: connections to it are refused at once.
quint16 refusedPort()
{
    // With no port given, the system picks a free one. The probe closes when it goes out of scope
    // on return, which leaves the port without a listener.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// Empty arguments leave their fields unset, as in a reply that carries no new tokens.
// loginWithTokensKeepsGivenTokens() depends on that difference.
E authResult(qint64 accountId, const QString &username = QStringLiteral("me"), const QString &access = {},
             const QString &refresh = {}, const QString &resume = {}, const QString &sessionId = {})
{
    E reply;
    auto *r = reply.mutable_auth_result();
    r->mutable_account()->set_id(accountId);
    r->mutable_account()->set_username(username.toStdString());
    r->mutable_account()->set_display_name(("Name " + username).toStdString());
    if (!access.isEmpty())
        r->set_access_token(access.toStdString());
    if (!refresh.isEmpty())
        r->set_refresh_token(refresh.toStdString());
    if (!resume.isEmpty())
        r->set_resume_token(resume.toStdString());
    if (!sessionId.isEmpty())
        r->set_session_id(sessionId.toStdString());
    return reply;
}

// An updateId of 0 stands for an update without a place in the sequence: the session applies it
// whatever its cursor is, as catchUpCursor() shows with chat 50.
v1::Update chatAdded(qint64 updateId, qint64 chatId, const QString &title = QStringLiteral("chat"))
{
    v1::Update u;
    u.set_update_id(updateId);
    u.set_kind(v1::UPDATE_KIND_CHAT_ADDED);
    u.set_chat_id(chatId);
    u.mutable_chat()->set_id(chatId);
    u.mutable_chat()->set_type(v1::CHAT_TYPE_GROUP);
    u.mutable_chat()->set_title(title.toStdString());
    return u;
}

// The creation time grows with seq, so ordering by time and ordering by seq agree. The client id
// is set only for messages that must match an item the client queued itself.
v1::Message message(qint64 chatId, qint64 seq, qint64 senderId, const QString &text, const QString &clientMsgId = {})
{
    v1::Message m;
    m.set_chat_id(chatId);
    m.set_seq(seq);
    m.set_sender_id(senderId);
    m.set_kind(v1::MESSAGE_KIND_TEXT);
    m.set_text(text.toStdString());
    if (!clientMsgId.isEmpty())
        m.set_client_msg_id(clientMsgId.toStdString());
    m.mutable_created_at()->set_seconds(1700000000 + seq);
    return m;
}

v1::Update messageNew(qint64 updateId, const v1::Message &m)
{
    v1::Update u;
    u.set_update_id(updateId);
    u.set_kind(v1::UPDATE_KIND_MESSAGE_NEW);
    u.set_chat_id(m.chat_id());
    *u.mutable_message() = m;
    return u;
}

// nextCursor is independent of the ids of the updates, so a test can send a cursor that is lower
// than they are, beyond them, or without any updates at all.
E batchOf(const QList<v1::Update> &updates, qint64 nextCursor, bool hasMore = false)
{
    E e;
    auto *b = e.mutable_update_batch();
    for (const auto &u : updates)
        *b->add_updates() = u;
    b->set_next_cursor(nextCursor);
    b->set_has_more(hasMore);
    return e;
}

// A QCoro task can be moved but not copied, so it is handed on by move. The result of the task is
// returned, and an exception from it reaches the caller, which the sign-in and sign-out tests
// catch.
template <typename T>
T await(QCoro::Task<T> task)
{
    return waitTask(std::move(task));
}

} // namespace

// Everything one test needs: a private home, in-memory stores, the server, a session.
struct SessionHarness {
    // Members are destroyed in reverse order, so the folder is removed last, after the session and
    // the stores have let go of their files.
    QTemporaryDir home;
    MemoryPrefsStore prefs;
    MemorySecureStore secure;
    ts::TestServer server;
    // Tests adjust this before they call makeSession(), which passes it to the new session.
    SessionEnvironment env = SessionEnvironment::standard();
    // The address the session asked for, not the refused port that may replace it, and whether it
    // asked for long polling. attemptTimes holds the time of the same attempt at the same index,
    // in milliseconds since the harness was made.
    QList<QPair<QString, bool>> attempts;
    QList<qint64> attemptTimes;
    QElapsedTimer clock;
    std::unique_ptr<TavoSession> session;
    // The session's states as seen at its changed signals, with repeats in a row left out. A new
    // session goes on with the same list, so a test that needs a fresh start clears it.
    QList<SessionState> states;

    SessionHarness()
    {
        // The session's database path comes from these variables, so they must be set before a
        // session or localDbFileName() uses them. They belong to the process, and each harness
        // points them at its own folder.
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
        server.listen();
        clock.start();
        env.makeConnection = [this](const QString &url, bool longPoll) {
            attempts.append({url, longPoll});
            attemptTimes.append(clock.elapsed());
            ConnectionTimings timings;
            timings.request = 3000ms;
            timings.open = 2000ms;
            timings.close = 300ms;
            // A built-in endpoint stays unreachable without leaving the machine: a refused loopback port.
            const QString target = QUrl(url).host() == QLatin1String("127.0.0.1")
                ? url
                : QStringLiteral("ws://127.0.0.1:%1/ws").arg(refusedPort());
            // deleteLater() puts the deletion off until the event loop runs, so a connection can
            // be released from within one of its own signals.
            return ConnectionPtr(new TavoConnection(target, longPoll, timings), [](TavoConnection *c) { c->deleteLater(); });
        };
        // Zero picks the low end of the back-off spread, 0.7 of the delay. With the small base and
        // cap below, retries take a few milliseconds and the same time on every run.
        env.random = [] { return 0.0; };
        env.backoffBase = 5ms;
        env.backoffCap = 20ms;
        // Account 1 is the default. A test that needs other answers sets its own handlers
        // afterwards, and handleOnce() answers a single request before the default applies again.
        serveSignedIn(1);
    }

    // The session is ended here and not left to member destruction: states is declared after it
    // and would be gone first, while the changed handler still writes to it. The short wait runs
    // the event loop so that connections released with deleteLater() are really deleted.
    ~SessionHarness()
    {
        if (session)
            session->dispose();
        session.reset();
        QTest::qWait(20);
    }

    // Every store made here works on the same prefs and secure objects, so a test can read what
    // the session wrote, or prepare what it will read.
    std::unique_ptr<PrefsTavoStore> store() { return std::make_unique<PrefsTavoStore>(&prefs, &secure); }

    // Ends and replaces a session made earlier, so references to the old one must not be used
    // after a second call. The old one is disposed before the new one is built, since both work on
    // the same stores and database file.
    TavoSession &makeSession()
    {
        if (session)
            session->dispose();
        session = std::make_unique<TavoSession>(store(), env);
        QObject::connect(session.get(), &TavoSession::changed, [this] {
            if (states.isEmpty() || states.last() != session->state())
                states.append(session->state());
        });
        return *session;
    }

    // Writes the record a restart would find. The temporary store lives until the end of the full
    // expression, and so through the whole wait for the save.
    void storeRecord(const QStringList &urls, const QString &access = QStringLiteral("A"),
                     const QString &refresh = QStringLiteral("R"), qint64 accountId = 1, const QString &resume = {})
    {
        SavedAuth record;
        record.urls = urls;
        record.access = access;
        record.refresh = refresh;
        record.accountId = accountId;
        record.username = QStringLiteral("me");
        record.displayName = QStringLiteral("Me");
        record.resumeToken = resume;
        await(store()->saveAuth(record));
    }

    // A server that signs account `accountId` in and has nothing to sync.
    void serveSignedIn(qint64 accountId)
    {
        server.handle(E::kTokenAuth, ts::reply::with(authResult(accountId)));
        server.handle(E::kSync, ts::reply::with(batchOf({}, 0)));
        E chats;
        // Touching the field selects it as the envelope's body. Without this the reply would be an
        // envelope with no body instead of an empty chat list.
        chats.mutable_chat_list();
        server.handle(E::kListChats, ts::reply::with(chats));
    }

    // Returns at once if the session is online already. After a forced close, first wait for the
    // new attempt, or the old online state may satisfy this.
    bool waitOnline(int ms = 5000)
    {
        return tavo::test::waitUntil([this] { return session && session->state() == SessionState::online; }, ms);
    }

    // Counts over the server's whole life and across its connections, so a reconnect adds to the
    // earlier numbers.
    int requestsOf(E::BodyCase body) const
    {
        int n = 0;
        for (const auto &r : server.received())
            n += r.envelope.body_case() == body ? 1 : 0;
        return n;
    }
};

// Most tests follow one path: store a record and set the server's answers, make the session, call
// restore() or sign in, then wait for the state. The session goes on working after those calls
// return, so results that arrive later are checked with QTRY macros. Checks that something does
// not happen need a fixed wait first.
class TestSession : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void restoreWithoutRecordStaysIdle();
    void restoreWithoutUrlsUsesFirstBuiltInEndpoint();
    void restoreGoesOnlineThenRestartsOffline();
    void restoreGivesQueuedAndFailedStatuses();
    void unreadableDatabaseIsMovedAside();

    void transportSequence();
    void backoff_data();
    void backoff();
    void close1001ReconnectsAtOnce();
    void networkCameBackDebounces();
    void networkCameBackOnlyWhenOffline();
    void refusedAccessTokenIsRefreshedOnce();
    void refusalWithoutRefreshTokenNeedsSignIn();
    void transientTokenErrorIsRetried();
    void logoutDuringTokenSignIn();
    void heartbeat_data();
    void heartbeat();
    void announcedEndpoints();

    void catchUpCursor();
    void pushedBatchKeepsCursor();
    void updateKindsReachModelAndDatabase();
    void ownMessageComesBack();
    void reconcileGrace();
    void offerPushedWhileChatsAreListed();
    void loadHistory();
    void markChatOpen();

    void signInSignOutAnotherAccount();
    void registerSendsProfile();
    void failedSignInClosesItsConnection();
    void logoutEndsIdleWhenTheStoreFails();
    void loginWithTokensKeepsGivenTokens();
    void friendlyError_data();
    void friendlyError();
};

// ---- Restore --------------------------------------------------------------------------------

void TestSession::restoreWithoutRecordStaysIdle()
{
    SessionHarness h;
    TavoSession &s = h.makeSession();
    QSignalSpy spy(&s, &TavoSession::changed);
    await(s.restore());
    QCOMPARE(s.state(), SessionState::idle);
    QCOMPARE(spy.count(), 0);
    // Gives a mistaken connection attempt time to show up before the list is checked.
    QTest::qWait(50);
    QVERIFY(h.attempts.isEmpty());
}

void TestSession::restoreWithoutUrlsUsesFirstBuiltInEndpoint()
{
    SessionHarness h;
    h.storeRecord({});
    // Attempts go nowhere: the connection factory only records them.
    h.env.makeConnection = [&h](const QString &url, bool longPoll) {
        h.attempts.append({url, longPoll});
        return ConnectionPtr(new TavoConnection(QStringLiteral("ws://127.0.0.1:%1/ws").arg(refusedPort()), longPoll),
                             [](TavoConnection *c) { c->deleteLater(); });
    };
    TavoSession &s = h.makeSession();
    await(s.restore());
    QTRY_VERIFY(!h.attempts.isEmpty());
    QCOMPARE(h.attempts.first().first, TavoSession::builtInEndpoints().first());
    // The session fills the empty list itself, and only with the first built-in endpoint.
    QCOMPARE(s.urls(), QStringList{TavoSession::builtInEndpoints().first()});
}

void TestSession::restoreGoesOnlineThenRestartsOffline()
{
    SessionHarness h;
    h.storeRecord({h.server.wsUrl()});
    v1::Message first = message(10, 1, 2, QStringLiteral("привет"));
    // The cursor, 5, is beyond the last update, 2, so the checks below can tell that the batch's
    // own cursor is stored and not the highest update id.
    h.server.handleOnce(E::kSync, ts::reply::with(batchOf({chatAdded(1, 10), messageNew(2, first)}, 5)));
    E chats;
    chats.mutable_chat_list()->add_items()->mutable_chat()->set_id(10);
    h.server.handle(E::kListChats, ts::reply::with(chats));

    TavoSession &s = h.makeSession();
    await(s.restore());
    QVERIFY(h.waitOnline());
    // The session can be online before the catch-up has been applied, so the cursor is waited for.
    QTRY_COMPARE(s.cursor(), 5);
    QVERIFY(s.chats().contains(10));
    QCOMPARE(s.messages().value(10).value(1).text(), std::string("привет"));
    // The cursor is kept twice, in the preferences for each account and in the account's database,
    // and both must agree.
    QCOMPARE(h.store()->loadCursor(1), std::optional<qint64>(5));
    QVERIFY(s.db());
    QCOMPARE(s.db()->loadCursor(), std::optional<qint64>(5));
    // The first request of the connection is the handshake; the token sign-in follows.
    QCOMPARE(h.server.received().at(0).envelope.body_case(), E::kHello);
    QCOMPARE(h.server.received().at(1).envelope.body_case(), E::kTokenAuth);

    // A restart with the server gone: the model comes back from the local database at once.
    h.session->dispose();
    // The token sign-in now gets no answer, so the second session cannot go online and whatever it
    // shows must come from the local database.
    h.server.handle(E::kTokenAuth, ts::reply::nothing());
    TavoSession &again = h.makeSession();
    await(again.restore());
    QVERIFY(again.state() != SessionState::online);
    QVERIFY(again.chats().contains(10));
    QCOMPARE(again.messages().value(10).value(1).text(), std::string("привет"));
    QCOMPARE(again.cursor(), 5);
}

void TestSession::restoreGivesQueuedAndFailedStatuses()
{
    SessionHarness h;
    // A refused address keeps the session from going online, so the queued item stays unsent while
    // its status is checked.
    h.storeRecord({QStringLiteral("ws://127.0.0.1:%1/ws").arg(refusedPort())});
    OutboxItem queued;
    queued.clientMsgId = QStringLiteral("11111111-1111-4111-8111-111111111111");
    queued.chatId = 3;
    queued.text = QStringLiteral("a");
    queued.createdAt = QDateTime::currentDateTime();
    OutboxItem failed = queued;
    // The same item apart from its client id, which is the key of statuses(), so the two lists
    // must give each its own status.
    failed.clientMsgId = QStringLiteral("22222222-2222-4222-8222-222222222222");
    // Saved under account 1, the account of the stored record. The session loads the lists of that
    // account.
    h.store()->saveOutbox(1, {queued});
    h.store()->saveFailed(1, {failed});

    TavoSession &s = h.makeSession();
    await(s.restore());
    QCOMPARE(s.outbox().size(), 1);
    QCOMPARE(s.failed().size(), 1);
    QCOMPARE(s.statuses().value(queued.clientMsgId), SendStatus::sending);
    QCOMPARE(s.statuses().value(failed.clientMsgId), SendStatus::failed);
}

void TestSession::unreadableDatabaseIsMovedAside()
{
    SessionHarness h;
    h.storeRecord({QStringLiteral("ws://127.0.0.1:%1/ws").arg(refusedPort())});
    // The path depends on the XDG variables, so the harness has to exist before it is asked for.
    const QString path = localDbFileName(1);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile garbage(path);
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(4096, '\x5a'));
    // Closing writes out the buffered bytes, so the session finds the whole file when it opens the
    // path.
    garbage.close();

    TavoSession &s = h.makeSession();
    await(s.restore());
    // A database is open again, but a new and empty one, which is why the cursor starts from 0.
    QVERIFY(s.db());
    QCOMPARE(s.cursor(), 0);
    // The bad file is kept under a new name beside the original. The pattern leaves the end of the
    // name open, as it is not fixed.
    const QStringList aside = QFileInfo(path).dir().entryList({QFileInfo(path).fileName() + QStringLiteral(".unreadable-*")});
    QCOMPARE(aside.size(), 1);
    // A fresh key was made and stored for the new file.
    QVERIFY(!await(h.store()->loadDbKey(1)).isEmpty());
}

// ---- The connection loop --------------------------------------------------------------------

void TestSession::transportSequence()
{
    SessionHarness h;
    const QString a = QStringLiteral("ws://127.0.0.1:%1/ws").arg(refusedPort());
    const QString b = QStringLiteral("ws://127.0.0.1:%1/ws").arg(refusedPort() + 1);
    h.storeRecord({a, b});
    h.env.backoffBase = 1ms;
    h.env.backoffCap = 2ms;
    TavoSession &s = h.makeSession();
    await(s.restore());
    QTRY_VERIFY_WITH_TIMEOUT(h.attempts.size() >= 10, 10000);
    s.dispose();

    // The transport changes after every three attempts: 0 to 2 use the web socket, 3 to 5 long
    // polling, 6 to 8 the web socket again, and 9 starts the next round.
    const QList<bool> expected{false, false, false, true, true, true, false, false, false, true};
    for (int i = 0; i < 10; ++i) {
        QCOMPARE(h.attempts[i].second, expected[i]);
        // The address alternates with every attempt, independently of the transport. Attempt 3 is
        // thus the first long poll and goes to b.
        QCOMPARE(h.attempts[i].first, i % 2 == 0 ? a : b);
    }
}

// The base doubles from 500 ms: attempt 5 gives 16000, and attempt 6 would give 32000 but is
// capped at 30000. The very large attempt numbers check that the doubling does not overflow on its
// way to the cap.
void TestSession::backoff_data()
{
    QTest::addColumn<int>("attempt");
    QTest::addColumn<qint64>("base");
    QTest::newRow("first") << 0 << qint64(500);
    QTest::newRow("second") << 1 << qint64(1000);
    QTest::newRow("third") << 2 << qint64(2000);
    QTest::newRow("fourth") << 3 << qint64(4000);
    QTest::newRow("fifth") << 4 << qint64(8000);
    QTest::newRow("sixth") << 5 << qint64(16000);
    QTest::newRow("seventh, capped") << 6 << qint64(30000);
    QTest::newRow("hundredth") << 99 << qint64(30000);
    QTest::newRow("huge") << 100000 << qint64(30000);
}

void TestSession::backoff()
{
    QFETCH(int, attempt);
    QFETCH(qint64, base);
    MemoryPrefsStore prefs;
    MemorySecureStore secure;
    double random = 0.0;
    // The standard environment is used without the harness, whose tiny base and cap would replace
    // the delays under test.
    SessionEnvironment env = SessionEnvironment::standard();
    // Captured by reference, so one session can be asked for both ends of the spread.
    env.random = [&random] { return random; };
    TavoSession s(std::make_unique<PrefsTavoStore>(&prefs, &secure), env);
    random = 0.0;
    // The lowest delay is 0.7 of the base: 350 ms for a base of 500.
    QCOMPARE(s.backoff(attempt).count(), qint64(std::llround(base * 0.7)));
    random = 0.999999;
    const qint64 high = s.backoff(attempt).count();
    // The highest delay comes close to 1.3 of the base, just under 650 ms for 500. The spread is
    // applied after the cap, so a base of 30000 can give nearly 39000.
    QVERIFY(high < qint64(std::llround(base * 1.3)) + 1);
    QVERIFY(high > qint64(base * 1.29));
}

void TestSession::close1001ReconnectsAtOnce()
{
    SessionHarness h;
    h.storeRecord({h.server.wsUrl()});
    // With a back-off this long, a reconnect that took the normal path would stay offline for 1400
    // ms, which the recorded states would show.
    h.env.backoffBase = 2000ms;
    h.env.backoffCap = 2000ms;
    TavoSession &s = h.makeSession();
    await(s.restore());
    QVERIFY(h.waitOnline());
    // Drops the states of the first connection, so the first entry below is the one that follows
    // the close.
    h.states.clear();
    h.server.lastPeer()->closeWith(1001);
    // The second attempt is waited for first, as the session may still count as online just after
    // the close.
    QTRY_COMPARE(h.attempts.size(), 2);
    QVERIFY(h.waitOnline());
    // Straight from online to connecting: no offline wait in between.
    QCOMPARE(h.states.first(), SessionState::connecting);
    QVERIFY(!h.states.contains(SessionState::offline));
}

void TestSession::networkCameBackDebounces()
{
    SessionHarness h;
    h.storeRecord({QStringLiteral("ws://127.0.0.1:%1/ws").arg(refusedPort())});
    // Even at 0.7 of this delay the next regular retry is 14 s away, far beyond the waits here. A
    // second attempt can only come from the network signal.
    h.env.backoffBase = 20000ms;
    h.env.backoffCap = 20000ms;
    // A delay far above the waits between the signals: a wait that runs long under load must not
    // outlast the debounce (it would end it, and the next signal would start another).
    h.env.networkBackDelay = 1000ms;
    TavoSession &s = h.makeSession();
    await(s.restore());
    // The signal is ignored in other states, so the session must have given up its first attempt
    // before the signals start.
    QTRY_COMPARE(s.state(), SessionState::offline);
    QCOMPARE(h.attempts.size(), 1);

    // The time just before the last signal was sent (a wait can take longer than asked for): its
    // debounce starts no earlier than that.
    qint64 lastSignal = 0;
    // Each signal starts the delay again. With signals at about 0, 60 and 120 ms, the attempt is
    // due at about 1120 ms and not at 1000.
    for (int i = 0; i < 3; ++i) {
        lastSignal = h.clock.elapsed();
        s.networkCameBack();
        QTest::qWait(60);
    }
    QTRY_COMPARE(h.attempts.size(), 2);
    // The attempt waited out a debounce from the last signal: one from the first signal would have
    // ended 120 ms or more earlier. A coarse timer fires up to 5 % early (here it does, by the
    // whole 50 ms), and the two clocks round to milliseconds apart, so the bound keeps a margin.
    QVERIFY2(h.attemptTimes.at(1) >= lastSignal + 900,
             qPrintable(QString::number(h.attemptTimes.at(1) - lastSignal)));
    // Time for a further attempt to appear, in case the earlier signals had left timers of their
    // own.
    QTest::qWait(300);
    QCOMPARE(h.attempts.size(), 2);
}

void TestSession::networkCameBackOnlyWhenOffline()
{
    SessionHarness h;
    h.storeRecord({h.server.wsUrl()});
    // Much shorter than the 100 ms wait below, so an attempt that was wrongly scheduled would have
    // happened by the time of the check.
    h.env.networkBackDelay = 20ms;
    TavoSession &s = h.makeSession();
    s.networkCameBack(); // idle
    await(s.restore());
    QVERIFY(h.waitOnline());
    s.networkCameBack(); // online
    QTest::qWait(100);
    QCOMPARE(h.attempts.size(), 1);
}

void TestSession::refusedAccessTokenIsRefreshedOnce()
{
    SessionHarness h;
    h.storeRecord({h.server.wsUrl()});
    // Only the first token sign-in is refused. The next one gets the harness's default answer and
    // succeeds.
    h.server.handleOnce(E::kTokenAuth, ts::reply::error(v1::ERROR_CODE_UNAUTHORIZED, QStringLiteral("expired")));
    h.server.handle(E::kTokenRefresh,
                    ts::reply::with(authResult(1, QStringLiteral("me"), QStringLiteral("A2"), QStringLiteral("R2"),
                                               QStringLiteral("resume2"), QStringLiteral("s2"))));
    TavoSession &s = h.makeSession();
    await(s.restore());
    QVERIFY(h.waitOnline());
    QCOMPARE(h.requestsOf(E::kTokenRefresh), 1);
    QCOMPARE(h.requestsOf(E::kTokenAuth), 2);
    // The second sign-in uses the new access token.
    QString lastAccess;
    // Later matches overwrite earlier ones, so the token of the last sign-in remains.
    for (const auto &r : h.server.received())
        if (r.envelope.body_case() == E::kTokenAuth)
            lastAccess = QString::fromStdString(r.envelope.token_auth().access_token());
    QCOMPARE(lastAccess, QStringLiteral("A2"));
    // The new tokens must also be stored for the next start. The answer to the second sign-in
    // carries none, so the values can only come from the refresh.
    const auto record = await(h.store()->loadAuth());
    QVERIFY(record);
    QCOMPARE(record->access, QStringLiteral("A2"));
    QCOMPARE(record->refresh, QStringLiteral("R2"));
    QCOMPARE(record->sessionId, QStringLiteral("s2"));
}

void TestSession::refusalWithoutRefreshTokenNeedsSignIn()
{
    SessionHarness h;
    // An empty refresh token takes away the way out used in the test above, and the resume token
    // is there to see it dropped.
    h.storeRecord({h.server.wsUrl()}, QStringLiteral("A"), QString(), 1, QStringLiteral("old-resume"));
    h.server.handle(E::kTokenAuth, ts::reply::error(v1::ERROR_CODE_UNAUTHORIZED, QStringLiteral("no")));
    TavoSession &s = h.makeSession();
    await(s.restore());
    QTRY_COMPARE(s.state(), SessionState::authRequired);
    // The server may have let go of the peer already, so no peer counts as closed as well.
    QTRY_VERIFY(!h.server.lastPeer() || !h.server.lastPeer()->isOpen());
    QTest::qWait(100);
    // Asking the user to sign in ends the loop. With the harness's back-off of at most 20 ms, a
    // retry would have shown within the wait.
    QCOMPARE(h.attempts.size(), 1);
    QCOMPARE(h.requestsOf(E::kTokenRefresh), 0);
    // The refused resume was forgotten in the stored record too.
    QTRY_COMPARE(await(h.store()->loadAuth())->resumeToken, QString());
}

void TestSession::transientTokenErrorIsRetried()
{
    SessionHarness h;
    h.storeRecord({h.server.wsUrl()});
    // Being rate limited says nothing about the tokens, so they are neither refreshed nor given
    // up. The session goes offline and tries again after the back-off.
    h.server.handleOnce(E::kTokenAuth, ts::reply::error(v1::ERROR_CODE_RATE_LIMITED, QStringLiteral("slow down")));
    TavoSession &s = h.makeSession();
    await(s.restore());
    QVERIFY(h.waitOnline());
    QCOMPARE(h.attempts.size(), 2);
    QCOMPARE(h.requestsOf(E::kTokenRefresh), 0);
    QVERIFY(h.states.contains(SessionState::offline));
}

void TestSession::logoutDuringTokenSignIn()
{
    SessionHarness h;
    h.storeRecord({h.server.wsUrl()});
    // The answer is held back so that the sign-out falls between the request and its reply.
    h.server.handle(E::kTokenAuth, ts::reply::later(300ms, authResult(1)));
    TavoSession &s = h.makeSession();
    await(s.restore());
    // The two requests are the handshake and the token sign-in, so from here on the sign-in is
    // waiting for its answer.
    QVERIFY(h.server.waitForRequests(2));
    await(s.logout());
    QCOMPARE(s.state(), SessionState::idle);
    // Waits past the moment of the late answer, which must not bring the signed-out session back
    // online.
    QTest::qWait(500);
    QCOMPARE(s.state(), SessionState::idle);
    QVERIFY(!s.connection());
    QCOMPARE(h.attempts.size(), 1);
    QVERIFY(!await(h.store()->loadAuth()));
}

void TestSession::heartbeat_data()
{
    QTest::addColumn<QList<bool>>("answers"); // true: success
    QTest::addColumn<bool>("closes");
    // Both rows contain two failures. Only failures in a row close the connection, as a success
    // between them starts the count again.
    QTest::newRow("two failures in a row") << QList<bool>{false, false} << true;
    QTest::newRow("failure then success") << QList<bool>{false, true, false, true} << false;
}

void TestSession::heartbeat()
{
    QFETCH(QList<bool>, answers);
    QFETCH(bool, closes);
    SessionHarness h;
    h.storeRecord({h.server.wsUrl()});
    h.env.heartbeatInterval = 60ms;
    int index = 0;
    h.server.handle(E::kHeartbeat, [&answers, &index](ts::Exchange &exchange) {
        // Beyond the end of the list the answer is a success, so heartbeats that come after the
        // scripted ones cannot cause a close.
        const bool ok = answers.value(index++, true);
        if (ok) {
            E reply;
            reply.mutable_heartbeat_ack();
            exchange.reply(reply);
        } else {
            exchange.replyError(v1::ERROR_CODE_INTERNAL, QStringLiteral("busy"));
        }
    });
    TavoSession &s = h.makeSession();
    await(s.restore());
    QVERIFY(h.waitOnline());
    QTRY_VERIFY_WITH_TIMEOUT(index >= answers.size(), 3000);
    // index grows before the answer is sent. The wait lets the client receive the last answer,
    // close the connection and try again if it is going to.
    QTest::qWait(150);
    // The close is seen through its effect: a closed connection leads to another attempt.
    QCOMPARE(h.attempts.size() > 1, closes);
}

void TestSession::announcedEndpoints()
{
    SessionHarness h;
    h.storeRecord({h.server.wsUrl()});
    v1::HelloAck ack;
    // The list holds an empty address, a repeated one, a plain one to another host and, last, the
    // server in use. In the result the server in use comes first all the same.
    for (const char *url : {"", "wss://other.example/ws", "ws://remote.example/ws", "wss://other.example/ws"})
        ack.add_endpoints()->set_url(url);
    ack.add_endpoints()->set_url(h.server.wsUrl().toStdString());
    h.server.setHelloAck(ack);
    TavoSession &s = h.makeSession();
    await(s.restore());
    QVERIFY(h.waitOnline());
    // Plain ws:// to another host is not taken; empty and repeated entries are dropped.
    QCOMPARE(s.urls(), (QStringList{h.server.wsUrl(), QStringLiteral("wss://other.example/ws")}));
    // The new list is saved too, so the next start can use the announced endpoints.
    QTRY_COMPARE(await(h.store()->loadAuth())->urls, s.urls());
}

// ---- Catch-up and pushes --------------------------------------------------------------------

void TestSession::catchUpCursor()
{
    SessionHarness h;
    h.storeRecord({h.server.wsUrl()});
    // The session asks for pages until has_more is false. In the second page, update 5 is above
    // the cursor 4 and is applied, update 3 is not and is skipped, and the one with id 0 is
    // applied regardless.
    QList<E> pages{batchOf({chatAdded(4, 4)}, 4, true),
                   batchOf({chatAdded(5, 5), chatAdded(0, 50), chatAdded(3, 3)}, 6, true),
                   batchOf({}, 2, true),   // a lower cursor is ignored
                   batchOf({}, 9, false)}; // a higher one without updates moves it in memory only
    QList<qint64> asked;
    h.server.handle(E::kSync, [&](ts::Exchange &exchange) {
        asked.append(exchange.request().sync().last_update_id());
        // After the scripted pages, a further sync gets an empty batch with cursor 0, which cannot
        // lower the session's cursor.
        exchange.reply(pages.isEmpty() ? batchOf({}, 0) : pages.takeFirst());
    });
    TavoSession &s = h.makeSession();
    await(s.restore());
    QVERIFY(h.waitOnline());
    QTRY_COMPARE(s.cursor(), 9);
    // Each request carries the cursor reached so far: 0, then 4, then 6, and 6 again because the
    // lower cursor 2 was ignored.
    QCOMPARE(asked.mid(0, 4), (QList<qint64>{0, 4, 6, 6}));
    QVERIFY(s.chats().contains(5));
    QVERIFY(s.chats().contains(50));
    QVERIFY(!s.chats().contains(3));
    QCOMPARE(h.store()->loadCursor(1), std::optional<qint64>(6));
    QCOMPARE(s.db()->loadCursor(), std::optional<qint64>(6));
}

void TestSession::pushedBatchKeepsCursor()
{
    SessionHarness h;
    h.storeRecord({h.server.wsUrl()});
    h.server.handleOnce(E::kSync, ts::reply::with(batchOf({chatAdded(7, 7)}, 7)));
    TavoSession &s = h.makeSession();
    await(s.restore());
    QVERIFY(h.waitOnline());
    QTRY_COMPARE(s.cursor(), 7);
    QSignalSpy spy(&s, &TavoSession::changed);
    // Update 100 is above the cursor and is applied, update 6 is not and is skipped. The batch's
    // cursor, 200, is not taken over: if it were, the next sync would start there and pass over
    // updates between 7 and 200 that never reached this client.
    h.server.pushToAll(batchOf({chatAdded(100, 100), chatAdded(6, 60)}, 200));
    QTRY_VERIFY(s.chats().contains(100));
    QVERIFY(!s.chats().contains(60));
    QCOMPARE(s.cursor(), 7);
    // The whole batch is announced by a single signal.
    QCOMPARE(spy.count(), 1);

    // A push for another account's profile changes nothing.
    spy.clear();
    E other;
    other.mutable_account_updated()->mutable_account()->set_id(99);
    h.server.pushToAll(other);
    E reconnect;
    reconnect.mutable_reconnect_required()->set_reason("x");
    h.server.pushToAll(reconnect);
    QTest::qWait(100);
    QCOMPARE(spy.count(), 0);
    QCOMPARE(s.me()->id(), 1);
}

void TestSession::updateKindsReachModelAndDatabase()
{
    SessionHarness h;
    h.storeRecord({h.server.wsUrl()});
    TavoSession &s = h.makeSession();
    await(s.restore());
    QVERIFY(h.waitOnline());
    // The pushes come after the connection's chat listing was asked for: this server's listing
    // knows nothing of them, and a push older than the listing would give way to it.
    QTRY_COMPARE(h.requestsOf(E::kListChats), 1);

    // Updates without a sequence id are applied whatever the cursor is, so one pushed batch can
    // carry one example of each kind.
    QList<v1::Update> updates;
    v1::Update chat = chatAdded(0, 20);
    chat.mutable_counterparty()->set_id(2);
    chat.mutable_counterparty()->set_username("peer");
    updates << chat << messageNew(0, message(20, 1, 2, QStringLiteral("one")))
            << messageNew(0, message(20, 2, 2, QStringLiteral("two")));
    v1::Update read;
    read.set_kind(v1::UPDATE_KIND_READ_STATE);
    read.set_chat_id(20);
    read.mutable_read_state()->set_chat_id(20);
    read.mutable_read_state()->set_account_id(2);
    read.mutable_read_state()->set_read_seq(2);
    updates << read;
    v1::Update reactions;
    reactions.set_kind(v1::UPDATE_KIND_REACTIONS);
    reactions.set_chat_id(20);
    reactions.mutable_reactions()->set_chat_id(20);
    reactions.mutable_reactions()->set_seq(1);
    auto *group = reactions.mutable_reactions()->add_groups();
    group->set_emoji("👍");
    group->add_account_ids(2);
    updates << reactions;
    v1::Update pinned;
    pinned.set_kind(v1::UPDATE_KIND_PINNED);
    pinned.set_chat_id(20);
    pinned.mutable_pinned()->set_chat_id(20);
    pinned.mutable_pinned()->set_seq(2);
    updates << pinned;
    v1::Update hidden;
    hidden.set_kind(v1::UPDATE_KIND_MEMBER_ADDED);
    hidden.set_chat_id(20);
    hidden.mutable_member()->set_account_id(1);
    hidden.mutable_member()->set_hidden_from_list(true);
    updates << hidden;
    v1::Update poll;
    poll.set_kind(v1::UPDATE_KIND_POLL);
    poll.set_chat_id(20);
    // No message with seq 3 exists here. The results are kept by their seq even when the message
    // itself is not loaded.
    poll.mutable_poll_results()->set_seq(3);
    poll.mutable_poll_results()->set_question("?");
    updates << poll;
    v1::Update offer;
    offer.set_kind(v1::UPDATE_KIND_OWNERSHIP_OFFER);
    offer.set_chat_id(20);
    offer.mutable_offer()->set_to_account(1);
    updates << offer;
    v1::Update meta;
    meta.set_kind(v1::UPDATE_KIND_CHANNEL_POST_META);
    meta.set_chat_id(20);
    meta.mutable_channel_post_meta()->set_seq(1);
    meta.mutable_channel_post_meta()->set_comments_count(4);
    updates << meta;
    // An update with no kind set has to be passed over.
    v1::Update unknown;
    unknown.set_chat_id(20);
    updates << unknown;
    h.server.pushToAll(batchOf(updates, 0));

    // The post's meta is the last update with a kind, so once it has arrived the other results can
    // be checked without waiting.
    QTRY_VERIFY(s.postMeta().value(20).contains(1));
    QCOMPARE(s.peers().value(20).username(), std::string("peer"));
    QCOMPARE(s.messages().value(20).size(), 2);
    QCOMPARE(s.readStates().value(20).value(2).read_seq(), 2);
    QCOMPARE(s.reactions().value(20).value(1).groups_size(), 1);
    QCOMPARE(s.pinned().value(20), 2);
    QVERIFY(s.hiddenChats().contains(20));
    QCOMPARE(s.polls().value(20).value(3).question(), std::string("?"));
    QVERIFY(s.ownershipOffers().contains(20));

    // Reactions removed, pin cleared, chat shown again.
    QList<v1::Update> second;
    // The updates from above are sent again with one field changed: no groups removes the
    // reactions, seq 0 clears the pin, and a false flag shows the chat again.
    reactions.mutable_reactions()->clear_groups();
    pinned.mutable_pinned()->set_seq(0);
    hidden.mutable_member()->set_hidden_from_list(false);
    second << reactions << pinned << hidden;
    h.server.pushToAll(batchOf(second, 0));
    QTRY_VERIFY(!s.pinned().contains(20));
    QVERIFY(!s.reactions().value(20).contains(1));
    QVERIFY(!s.hiddenChats().contains(20));

    // What the database kept comes back in a new session.
    h.session->dispose();
    // Without an answer to the sign-in, the new session has only the database to take its model
    // from.
    h.server.handle(E::kTokenAuth, ts::reply::nothing());
    TavoSession &again = h.makeSession();
    await(again.restore());
    QVERIFY(again.chats().contains(20));
    QCOMPARE(again.peers().value(20).username(), std::string("peer"));
    QTRY_COMPARE(again.messages().value(20).size(), 2); // the older one once the history has loaded
    QCOMPARE(again.readStates().value(20).value(2).read_seq(), 2);
    QVERIFY(!again.reactions().value(20).contains(1));
    QVERIFY(!again.pinned().contains(20));
    QVERIFY(!again.hiddenChats().contains(20));

    // A member-removed update about the user forgets the chat here and in the database.
    again.dispose();
    // The sign-in is answered again, as the third session has to be online to receive a push.
    h.server.handle(E::kTokenAuth, ts::reply::with(authResult(1)));
    TavoSession &third = h.makeSession();
    await(third.restore());
    QVERIFY(h.waitOnline());
    v1::Update removed;
    removed.set_kind(v1::UPDATE_KIND_MEMBER_REMOVED);
    removed.set_chat_id(20);
    // Account 1 is the signed-in user. That is what makes this the loss of the chat and not just a
    // change in its member list.
    removed.mutable_member()->set_account_id(1);
    h.server.pushToAll(batchOf({removed}, 0));
    QTRY_VERIFY(!third.chats().contains(20));
    // Reads the database afresh, so a chat removed from the model alone would be noticed.
    QVERIFY(!third.db()->load().chats.contains(20));
}

void TestSession::ownMessageComesBack()
{
    SessionHarness h;
    h.storeRecord({h.server.wsUrl()});
    OutboxItem item;
    item.clientMsgId = QStringLiteral("33333333-3333-4333-8333-333333333333");
    item.chatId = 5;
    item.text = QStringLiteral("мой");
    item.createdAt = QDateTime::currentDateTime();
    h.store()->saveOutbox(1, {item});
    // The same item is put in both lists, so the returning message has to clear it from each of
    // them.
    h.store()->saveFailed(1, {item});
    TavoSession &s = h.makeSession();
    await(s.restore());
    QVERIFY(h.waitOnline());

    // The message comes as a push of its own and not in an update batch. Its client id is what
    // ties it to the queued item.
    E push;
    *push.mutable_new_message()->mutable_message() = message(5, 1, 1, QStringLiteral("мой"), item.clientMsgId);
    h.server.pushToAll(push);
    QTRY_COMPARE(s.statuses().value(item.clientMsgId), SendStatus::sent);
    QVERIFY(s.outbox().isEmpty());
    QVERIFY(s.failed().isEmpty());
    // The lists are written on the next turn of the event loop.
    QTRY_VERIFY(h.store()->loadOutbox(1).isEmpty());
    QVERIFY(h.store()->loadFailed(1).isEmpty());
    QCOMPARE(s.messages().value(5).value(1).text(), std::string("мой"));
}

void TestSession::reconcileGrace()
{
    SessionHarness h;
    h.storeRecord({h.server.wsUrl()});
    QDateTime now = QDateTime::currentDateTime();
    // The session reads the test's variable, so a minute of waiting can be skipped by changing it.
    h.env.now = [&now] { return now; };
    h.server.handleOnce(E::kSync, ts::reply::with(batchOf({chatAdded(1, 1), chatAdded(2, 2)}, 2)));
    TavoSession &s = h.makeSession();
    await(s.restore());
    QVERIFY(h.waitOnline());
    // Freshly added chats survive a chat list that does not name them yet.
    QTRY_COMPARE(h.requestsOf(E::kListChats), 1);
    // The request count rises before the answer has been handled. The wait gives the empty listing
    // time to take effect, or the checks below would prove nothing.
    QTest::qWait(50);
    QVERIFY(s.chats().contains(1));
    QVERIFY(s.chats().contains(2));

    // 30 s later chat 2 is re-added; 61 s after the first add the server lists neither.
    now = now.addSecs(30);
    // Adding chat 2 again starts its grace period anew. At the next listing, chat 1 is 61 s old
    // and is dropped, while chat 2 is 31 s old and stays.
    h.server.pushToAll(batchOf({chatAdded(0, 2)}, 0));
    QTRY_COMPARE(s.chats().size(), 2);
    // The size was 2 before the push as well, so this wait is what lets the push arrive. It must
    // be handled before the clock moves on, or chat 2 would get a later time.
    QTest::qWait(50);
    now = now.addSecs(31);
    // Close code 1001 makes the session reconnect at once, and the new connection asks for the
    // chat list again.
    h.server.lastPeer()->closeWith(1001);
    QTRY_COMPARE(h.requestsOf(E::kListChats), 2);
    QTRY_VERIFY(!s.chats().contains(1));
    QVERIFY(s.chats().contains(2));
}

// The server answers the chat list from what it had before the offer, but the offer's push
// reaches the client first: the push is newer and stays.
void TestSession::offerPushedWhileChatsAreListed()
{
    SessionHarness h;
    h.storeRecord({h.server.wsUrl()});
    h.server.handleOnce(E::kSync, ts::reply::with(batchOf({chatAdded(1, 20)}, 1)));
    h.server.handle(E::kListChats, [](ts::Exchange &exchange) {
        v1::Update offer;
        offer.set_kind(v1::UPDATE_KIND_OWNERSHIP_OFFER);
        offer.set_chat_id(20);
        offer.mutable_offer()->set_to_account(1);
        // Pushed from within the handler, ahead of the reply on the same connection, so the client
        // has the request open when the offer arrives.
        exchange.peer()->push(batchOf({offer}, 0));
        E chats;
        chats.mutable_chat_list()->add_items()->mutable_chat()->set_id(20);
        exchange.reply(chats);
    });
    TavoSession &s = h.makeSession();
    await(s.restore());
    QVERIFY(h.waitOnline());
    // The blocked list is asked for once the chat list has been taken in.
    QTRY_COMPARE(h.requestsOf(E::kGetBlocked), 1);
    QVERIFY(s.ownershipOfferFor(20).has_value());

    // A later listing without a push in between is the newer one: the offer has gone.
    h.server.handle(E::kListChats, [](ts::Exchange &exchange) {
        E chats;
        chats.mutable_chat_list()->add_items()->mutable_chat()->set_id(20);
        exchange.reply(chats);
    });
    h.server.lastPeer()->closeWith(1001);
    QTRY_COMPARE(h.requestsOf(E::kGetBlocked), 2);
    QVERIFY(!s.ownershipOfferFor(20).has_value());
}

void TestSession::loadHistory()
{
    SessionHarness h;
    h.storeRecord({h.server.wsUrl()});
    TavoSession &s = h.makeSession();
    // The result is false both when the session is offline and, as below, when there is nothing
    // older to load. The request count after the sign-in shows that this call was not sent later
    // either.
    QVERIFY(!await(s.loadHistory(9, 100))); // offline: nothing sent
    await(s.restore());
    QVERIFY(h.waitOnline());
    QCOMPARE(h.requestsOf(E::kGetMessages), 0);

    // Seq 98 and 99 lie just below the 100 asked for: before_seq itself is not part of the page.
    E page;
    *page.mutable_message_page()->add_messages() = message(9, 98, 2, QStringLiteral("a"));
    *page.mutable_message_page()->add_messages() = message(9, 99, 2, QStringLiteral("b"));
    h.server.handleOnce(E::kGetMessages, ts::reply::with(page));
    QVERIFY(await(s.loadHistory(9, 100)));
    QCOMPARE(s.messages().value(9).size(), 2);
    const auto &request = h.server.received().last().envelope.get_messages();
    QCOMPARE(request.before_seq(), 100);
    QCOMPARE(request.limit(), 50);

    E empty;
    // Selects the body, so this is a page without messages and not an empty envelope.
    empty.mutable_message_page();
    h.server.handleOnce(E::kGetMessages, ts::reply::with(empty));
    QSignalSpy spy(&s, &TavoSession::changed);
    // Nothing older was found, so the result is false and no change is announced.
    QVERIFY(!await(s.loadHistory(9, 98)));
    QCOMPARE(spy.count(), 0);
}

void TestSession::markChatOpen()
{
    SessionHarness h;
    h.storeRecord({h.server.wsUrl()});
    // The hidden flag is set on the user's own member record. The update has no sequence id, so it
    // is applied after the chat's own update in the same batch.
    v1::Update hide;
    hide.set_kind(v1::UPDATE_KIND_MEMBER_ADDED);
    hide.set_chat_id(4);
    hide.mutable_member()->set_account_id(1);
    hide.mutable_member()->set_hidden_from_list(true);
    h.server.handleOnce(E::kSync, ts::reply::with(batchOf({chatAdded(1, 4), hide}, 2)));
    TavoSession &s = h.makeSession();
    await(s.restore());
    QVERIFY(h.waitOnline());
    QTRY_VERIFY(s.hiddenChats().contains(4));

    QSignalSpy spy(&s, &TavoSession::changed);
    s.markChatOpen(4);
    QCOMPARE(s.openChatId(), std::optional<qint64>(4));
    QVERIFY(!s.hiddenChats().contains(4)); // opening a chat shows it again
    // Opening the chat and showing it again are announced by at least two signals, which may
    // arrive only after the call has returned.
    QTRY_VERIFY(spy.count() >= 2);
    spy.clear();
    s.markChatOpen(4); // already open and shown: nothing to announce
    QTest::qWait(30);
    QCOMPARE(spy.count(), 0);
    // An empty value means that no chat is open any more.
    s.markChatOpen(std::nullopt);
    QCOMPARE(s.openChatId(), std::nullopt);
}

// ---- Sign-in and sign-out -------------------------------------------------------------------

void TestSession::signInSignOutAnotherAccount()
{
    SessionHarness h;
    h.server.handleOnce(E::kLogin, ts::reply::with(authResult(1, QStringLiteral("anna"), QStringLiteral("A1"),
                                                              QStringLiteral("R1"), {}, QStringLiteral("s1"))));
    h.server.handleOnce(E::kSync, ts::reply::with(batchOf({chatAdded(1, 11, QStringLiteral("Анны"))}, 1)));
    E list;
    list.mutable_chat_list()->add_items()->mutable_chat()->set_id(11);
    h.server.handleOnce(E::kListChats, ts::reply::with(list));
    TavoSession &s = h.makeSession();
    await(s.restore());
    QCOMPARE(s.state(), SessionState::idle);

    await(s.authenticate(QStringLiteral("anna@example.org"), QStringLiteral("pw"), h.server.wsUrl()));
    QVERIFY(h.waitOnline());
    QTRY_VERIFY(s.chats().contains(11));
    QCOMPARE(h.attempts.size(), 1); // the sign-in's connection was adopted without a new one
    QCOMPARE(h.requestsOf(E::kHello), 1);
    // Request 0 is the handshake, so the sign-in is request 1.
    const auto &login = h.server.received().at(1).envelope.login();
    QCOMPARE(login.email(), std::string("anna@example.org"));
    // The nickname field is present even when only an e-mail address was given.
    QVERIFY(login.has_nickname());
    QCOMPARE(login.device_info().device_type(), std::string("linux"));
    // Compared as a literal, so a change of the client's version has to be made here too.
    QCOMPARE(login.device_info().client_version(), std::string("1.0.43"));
    QCOMPARE(s.savedServerUrl(), std::optional(h.server.wsUrl()));

    await(s.logout());
    QCOMPARE(s.state(), SessionState::idle);
    QVERIFY(s.chats().isEmpty());
    QVERIFY(!s.me());
    QVERIFY(!s.db());
    QCOMPARE(s.savedServerUrl(), std::nullopt);
    QCOMPARE(h.store()->loadCursor(1), std::optional<qint64>(1)); // kept for the next sign-in

    h.server.handle(E::kLogin, ts::reply::with(authResult(2, QStringLiteral("boris"), QStringLiteral("A2"),
                                                          QStringLiteral("R2"))));
    // The default handler answers for account 1. Without this one, a token sign-in after the
    // switch would return the wrong account.
    h.server.handle(E::kTokenAuth, ts::reply::with(authResult(2, QStringLiteral("boris"))));
    // This sign-in goes by name: the e-mail is left out, false means sign in and not register, and
    // the name follows.
    await(s.authenticate(std::nullopt, QStringLiteral("pw"), h.server.wsUrl(), false, QStringLiteral("boris")));
    QVERIFY(h.waitOnline());
    QCOMPARE(s.me()->id(), 2);
    // Neither the model nor the database may show the first account's chat, so both are checked
    // for the second account.
    QVERIFY(!s.chats().contains(11));
    QVERIFY(s.db()->load().chats.isEmpty());
    QVERIFY(s.ownershipOffers().isEmpty());
}

void TestSession::registerSendsProfile()
{
    SessionHarness h;
    h.server.handleOnce(E::kRegister, ts::reply::with(authResult(3, QStringLiteral("vera"), QStringLiteral("A"),
                                                                 QStringLiteral("R"))));
    TavoSession &s = h.makeSession();
    // The true selects registration, and the last two arguments are the username and the display
    // name for the new profile.
    await(s.authenticate(QStringLiteral("v@example.org"), QStringLiteral("pw"), h.server.wsUrl(), true, std::nullopt,
                         QStringLiteral("vera"), QStringLiteral("Вера")));
    QVERIFY(h.waitOnline());
    // Protobuf adds the underscore because register is a C++ keyword.
    const auto &request = h.server.received().at(1).envelope.register_();
    QCOMPARE(request.username(), std::string("vera"));
    QCOMPARE(QString::fromStdString(request.display_name()), QStringLiteral("Вера"));
    // The default token handler would have answered with account 1, so 3 shows that the session
    // uses the account from the registration reply.
    QCOMPARE(s.me()->id(), 3);
}

void TestSession::failedSignInClosesItsConnection()
{
    SessionHarness h;
    h.server.handle(E::kLogin, ts::reply::error(v1::ERROR_CODE_UNAUTHORIZED, QStringLiteral("неверный пароль")));
    TavoSession &s = h.makeSession();
    bool failed = false;
    try {
        // The harness sends this built-in address to a refused port, so the sign-in fails while
        // connecting, before a server can answer.
        await(s.authenticate(QStringLiteral("a@b.c"), QStringLiteral("bad"), TavoSession::builtInEndpoints().last()));
    } catch (const std::exception &) {
        failed = true;
    }
    QVERIFY(failed);
    // A built-in endpoint brings the other built-in one along.
    QCOMPARE(s.urls(), (QStringList{TavoSession::builtInEndpoints().last(), TavoSession::builtInEndpoints().first()}));

    failed = false;
    QString text;
    try {
        // This time the server is reached and refuses the password, and its own text must reach
        // the user unchanged.
        await(s.authenticate(QStringLiteral("a@b.c"), QStringLiteral("bad"), h.server.wsUrl()));
    } catch (const std::exception &error) {
        failed = true;
        text = TavoSession::friendlyError(error);
    }
    QVERIFY(failed);
    QCOMPARE(text, QStringLiteral("неверный пароль"));
    QCOMPARE(s.state(), SessionState::idle);
    // The failed sign-in must not leave its connection open on the server. The close takes a
    // moment to arrive, so it is waited for.
    QTRY_VERIFY(!h.server.lastPeer()->isOpen());
}

void TestSession::logoutEndsIdleWhenTheStoreFails()
{
    SessionHarness h;
    h.storeRecord({h.server.wsUrl()});
    TavoSession &s = h.makeSession();
    await(s.restore());
    QVERIFY(h.waitOnline());
    // Switched off only once the session is online, because restoring needs the stored tokens.
    h.secure.setUnavailable(true);
    bool reported = false;
    try {
        await(s.logout());
    } catch (const SecureStoreError &) {
        reported = true;
    }
    QVERIFY(reported);
    // The error is passed on to the caller, yet the session is signed out all the same: no
    // account, no connection and no saved address remain.
    QCOMPARE(s.state(), SessionState::idle);
    QVERIFY(!s.me());
    QVERIFY(!s.connection());
    QCOMPARE(s.savedServerUrl(), std::nullopt);
}

void TestSession::loginWithTokensKeepsGivenTokens()
{
    SessionHarness h;
    // The answer names account 4 but carries no tokens, so the stored ones must be those given to
    // the call.
    h.server.handle(E::kTokenAuth, ts::reply::with(authResult(4, QStringLiteral("qr"))));
    TavoSession &s = h.makeSession();
    const v1::Account account = await(s.loginWithTokens(QStringLiteral("QA"), QStringLiteral("QR"), h.server.wsUrl()));
    QCOMPARE(account.id(), 4);
    QVERIFY(h.waitOnline());
    const auto record = await(h.store()->loadAuth());
    QCOMPARE(record->access, QStringLiteral("QA"));
    QCOMPARE(record->refresh, QStringLiteral("QR"));
}

// The kind column selects the exception built in friendlyError(). An internal error must show the
// general text and not its own message, and an empty server message stays empty instead of being
// replaced.
void TestSession::friendlyError_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("text");
    QTest::newRow("internal") << "internal" << "ru" << "Сервис временно недоступен, попробуйте позже";
    QTest::newRow("internal, English") << "internal" << "en" << "The service is temporarily unavailable, try again later";
    QTest::newRow("server message") << "forbidden" << "ru" << "нельзя";
    QTest::newRow("empty server message") << "empty" << "ru" << "";
    QTest::newRow("too large") << "large" << "ru" << "файл пуст";
    QTest::newRow("recording") << "recording" << "ru" << "на этой платформе функция пока недоступна";
    // The text of a state error is not shown either: the general message in the chosen language
    // takes its place.
    QTest::newRow("anything else") << "state" << "en" << "The service is temporarily unavailable, try again later";
}

void TestSession::friendlyError()
{
    QFETCH(QString, kind);
    QFETCH(QString, language);
    QFETCH(QString, text);
    // The language is shared by the whole process, so each row sets its own before the error is
    // turned into text.
    LocaleNotifier::I().setValue(language);
    // An exception pointer can hold each of these unrelated types.
    // failedSignInClosesItsConnection() passes a caught exception directly instead.
    std::exception_ptr error;
    if (kind == "internal")
        error = std::make_exception_ptr(TavoApiError(v1::ERROR_CODE_INTERNAL, QStringLiteral("stack trace")));
    else if (kind == "forbidden")
        error = std::make_exception_ptr(TavoApiError(v1::ERROR_CODE_FORBIDDEN, QStringLiteral("нельзя")));
    else if (kind == "empty")
        error = std::make_exception_ptr(TavoApiError(v1::ERROR_CODE_NOT_FOUND, QString()));
    else if (kind == "large")
        error = std::make_exception_ptr(AttachmentTooLargeError::emptyFile());
    else if (kind == "recording")
        error = std::make_exception_ptr(RecordingUnsupported());
    else
        error = std::make_exception_ptr(TavoStateError(QStringLiteral("нет соединения")));
    QCOMPARE(TavoSession::friendlyError(error), text);
    // Puts Russian back for whatever runs after this test.
    LocaleNotifier::I().setValue(QStringLiteral("ru"));
}

TAVO_TEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
