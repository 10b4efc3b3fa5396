// The session end to end: the real client against the stateful test server on 127.0.0.1.
// Registration and sign-in, a message from a second client, restart over the same stores,
// reconnect and catch-up after the server dropped the connection, the long-poll switch, and the
// refresh of a refused access token.

#include "protocol/qr_login_client.h"
#include "session/session.h"

#include "store/secure_store.h"

#include "state_handlers.h"
#include "support/test_main.h"
#include "support/wait_task.h"
#include "world_test_harness.h"

#include <QCoro/QCoroTask>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using namespace tavo;
using namespace std::chrono_literals;
namespace v1 = tavo::v1;
namespace ts = tavo::testserver;
using E = v1::Envelope;

namespace {

using world_test::shortTimings;

QString newClientMsgId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

} // namespace

// A private home, in-memory stores, the stateful server and the session under test.
struct E2E {
    QTemporaryDir home;
    MemoryPrefsStore prefs;
    MemorySecureStore secure;
    std::unique_ptr<ts::TestServer> server = std::make_unique<ts::TestServer>();
    SessionEnvironment env = SessionEnvironment::standard();
    QList<QPair<QString, bool>> attempts;
    std::unique_ptr<TavoSession> session;
    QList<SessionState> states;
    QList<ConnectionPtr> others;

    E2E()
    {
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
        ts::enableState(*server);
        server->listen();
        env.makeConnection = [this](const QString &url, bool longPoll) {
            attempts.append({url, longPoll});
            return ConnectionPtr(new TavoConnection(url, longPoll, shortTimings()),
                                 [](TavoConnection *c) { c->deleteLater(); });
        };
        env.random = [] { return 0.0; };
        env.backoffBase = 5ms;
        env.backoffCap = 20ms;
    }

    ~E2E()
    {
        if (session)
            session->dispose();
        session.reset();
        others.clear();
        QTest::qWait(20);
    }

    std::unique_ptr<PrefsTavoStore> store() { return std::make_unique<PrefsTavoStore>(&prefs, &secure); }

    TavoSession &makeSession()
    {
        if (session)
            session->dispose();
        session = std::make_unique<TavoSession>(store(), env);
        states.clear();
        QObject::connect(session.get(), &TavoSession::changed, [this] {
            if (states.isEmpty() || states.last() != session->state())
                states.append(session->state());
        });
        return *session;
    }

    bool waitOnline(int ms = 5000)
    {
        return tavo::test::waitUntil([this] { return session && session->state() == SessionState::online; }, ms);
    }

    // Registers "anna" through the session and waits until it is online.
    void registerAnna()
    {
        TavoSession &s = makeSession();
        waitTask(s.authenticate(QStringLiteral("anna@example.org"), QStringLiteral("secret"), server->wsUrl(), true,
                             std::nullopt, QStringLiteral("anna"), QStringLiteral("Анна")));
    }

    // A second client on a bare connection, registered as `username`.
    ConnectionPtr otherClient(const QString &username)
    {
        ConnectionPtr c(new TavoConnection(server->wsUrl(), false, shortTimings()),
                        [](TavoConnection *conn) { conn->deleteLater(); });
        waitTask(c->connect());
        v1::DeviceInfo device;
        device.set_device_type("linux");
        waitTask(c->registerAccount(device, username.toUpper(), username + QStringLiteral("@example.org"),
                                 QStringLiteral("pw"), username));
        others.append(c);
        return c;
    }

    qint64 idOf(const QString &username) { return ts::accountByUsername(*server, username).value_or(-1); }

    QList<qint64> syncsAsked(qsizetype from = 0) const
    {
        QList<qint64> out;
        const auto &received = server->received();
        for (qsizetype i = from; i < received.size(); ++i)
            if (received[i].envelope.body_case() == E::kSync)
                out.append(received[i].envelope.sync().last_update_id());
        return out;
    }

    int requestsOf(E::BodyCase body, qsizetype from = 0) const
    {
        int n = 0;
        const auto &received = server->received();
        for (qsizetype i = from; i < received.size(); ++i)
            n += received[i].envelope.body_case() == body ? 1 : 0;
        return n;
    }
};

class TestSessionE2E : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void registerAndSignIn_data();
    void registerAndSignIn();
    void messageFromSecondClientIsPushed();
    void restartResumesSession();
    void restartRestoresOffline();
    void reconnectAfterDropCatchesUp();
    void longPollAfterFailedPasses_data();
    void longPollAfterFailedPasses();
    void refusedAccessTokenIsRefreshed();
    void qrSignInConfirmedByThisDevice();
};

void TestSessionE2E::registerAndSignIn_data()
{
    QTest::addColumn<bool>("byEmail");
    QTest::newRow("by e-mail") << true;
    QTest::newRow("by nickname") << false;
}

void TestSessionE2E::registerAndSignIn()
{
    QFETCH(bool, byEmail);
    E2E h;
    h.registerAnna();
    TavoSession &s = *h.session;
    QVERIFY(h.waitOnline());
    const qint64 anna = h.idOf(QStringLiteral("anna"));
    QVERIFY(anna > 0);
    QCOMPARE(s.me()->id(), anna);
    QCOMPARE(QString::fromStdString(s.me()->display_name()), QStringLiteral("Анна"));
    const auto record = waitTask(h.store()->loadAuth());
    QVERIFY(record);
    QVERIFY(!record->access.isEmpty() && !record->refresh.isEmpty() && !record->resumeToken.isEmpty());
    QCOMPARE(record->sessionId, h.server->state().accessTokens.value(record->access));
    QCOMPARE(h.attempts.size(), 1); // the registration's connection went on as the session's

    waitTask(s.logout());
    QCOMPARE(s.state(), SessionState::idle);

    // A wrong password: the server's text, and still signed out.
    QString text;
    try {
        waitTask(s.authenticate(QStringLiteral("anna@example.org"), QStringLiteral("wrong"), h.server->wsUrl()));
    } catch (const std::exception &error) {
        text = TavoSession::friendlyError(error);
    }
    QCOMPARE(text, QStringLiteral("wrong e-mail, user name or password"));
    QCOMPARE(s.state(), SessionState::idle);

    if (byEmail)
        waitTask(s.authenticate(QStringLiteral("Anna@Example.org"), QStringLiteral("secret"), h.server->wsUrl()));
    else
        waitTask(s.authenticate(std::nullopt, QStringLiteral("secret"), h.server->wsUrl(), false,
                             QStringLiteral("anna")));
    QVERIFY(h.waitOnline());
    QCOMPARE(s.me()->id(), anna);
    QCOMPARE(s.me()->username(), std::string("anna"));
    // Two device sessions now: the registration's and this sign-in's.
    int sessions = 0;
    for (const auto &device : std::as_const(h.server->state().deviceSessions))
        sessions += device.accountId == anna ? 1 : 0;
    QCOMPARE(sessions, 2);
}

void TestSessionE2E::messageFromSecondClientIsPushed()
{
    E2E h;
    h.registerAnna();
    TavoSession &s = *h.session;
    QVERIFY(h.waitOnline());

    ConnectionPtr boris = h.otherClient(QStringLiteral("boris"));
    const v1::PrivateChatInfo info = waitTask(boris->openPrivateChat(QStringLiteral("@anna")));
    QVERIFY(info.created());
    const qint64 chatId = info.chat().id();
    // The new chat reaches the session at once, with Boris as the other party.
    QTRY_VERIFY(s.chats().contains(chatId));
    QCOMPARE(s.peers().value(chatId).username(), std::string("boris"));

    const QString clientMsgId = newClientMsgId();
    const v1::MessageAccepted accepted = waitTask(boris->sendMessage(chatId, clientMsgId, QStringLiteral("привет, Анна"),
                                                                  std::nullopt, {}, v1::MESSAGE_KIND_TEXT));
    QCOMPARE(accepted.seq(), 1);
    QCOMPARE(QString::fromStdString(accepted.client_msg_id()), clientMsgId);
    QTRY_VERIFY(s.messages().value(chatId).contains(1));
    const v1::Message got = s.messages().value(chatId).value(1);
    QCOMPARE(QString::fromStdString(got.text()), QStringLiteral("привет, Анна"));
    QCOMPARE(got.sender_id(), h.idOf(QStringLiteral("boris")));
    QCOMPARE(s.db()->load().messages.value(chatId).value(1).text(), got.text());

    // A retry of the same message stores nothing new.
    const v1::MessageAccepted again = waitTask(boris->sendMessage(chatId, clientMsgId, QStringLiteral("привет, Анна"),
                                                               std::nullopt, {}, v1::MESSAGE_KIND_TEXT));
    QCOMPARE(again.seq(), 1);
    QCOMPARE(h.server->state().chats.at(chatId).messages.size(), size_t(1));

    // A group with Anna arrives the same way, and its messages too.
    const v1::GroupInfo group = waitTask(boris->createGroup(QStringLiteral("Группа"), {QStringLiteral("anna")}));
    QCOMPARE(group.members_size(), 2);
    QTRY_VERIFY(s.chats().contains(group.chat().id()));
    QCOMPARE(QString::fromStdString(s.chats().value(group.chat().id()).title()), QStringLiteral("Группа"));
    waitTask(boris->sendMessage(group.chat().id(), newClientMsgId(), QStringLiteral("всем"), std::nullopt, {},
                             v1::MESSAGE_KIND_TEXT));
    QTRY_COMPARE(s.messages().value(group.chat().id()).value(1).text(), std::string("всем"));

    // History pages come from the server's copy.
    for (int i = 2; i <= 60; ++i)
        ts::postMessage(*h.server, chatId, h.idOf(QStringLiteral("boris")), QString::number(i), {}, false);
    QVERIFY(waitTask(s.loadHistory(chatId, 61)));
    QCOMPARE(s.messages().value(chatId).size(), 51); // seq 1 and the page of 50 below 61
    QVERIFY(s.messages().value(chatId).contains(11));
    QVERIFY(!s.messages().value(chatId).contains(10));
}

// Anna registered, Boris opened a chat with her and wrote once; the message reached her.
// After a restart, catch-up moved the cursor past every update the stream held before it. Only
// catch-up moves the cursor: the new session's own delivery mark for the message it caught up on
// adds an update that reaches it as a push, and the cursor stays below the stream's head then.
static void expectCaughtUp(E2E &h, TavoSession &session, qint64 account, qint64 head)
{
    QTRY_VERIFY(session.cursor() >= head);
    QVERIFY(session.cursor() <= qint64(h.server->state().streams[account].size()));
}

static qint64 annaWithOneMessage(E2E &h)
{
    h.registerAnna();
    if (!h.waitOnline())
        return -1;
    ConnectionPtr boris = h.otherClient(QStringLiteral("boris"));
    const qint64 chatId = waitTask(boris->openPrivateChat(QStringLiteral("anna"))).chat().id();
    waitTask(boris->sendMessage(chatId, newClientMsgId(), QStringLiteral("до перезапуска"), std::nullopt, {},
                             v1::MESSAGE_KIND_TEXT));
    if (!tavo::test::waitUntil([&] { return h.session->messages().value(chatId).contains(1); }))
        return -1;
    return chatId;
}

void TestSessionE2E::restartResumesSession()
{
    E2E h;
    const qint64 chatId = annaWithOneMessage(h);
    QVERIFY(chatId > 0);

    // A new session over the same stores and home: the handshake resumes the device session,
    // so no token sign-in is needed, and catch-up brings what the pushes had carried.
    const qsizetype before = h.server->received().size();
    const qint64 anna = h.idOf(QStringLiteral("anna"));
    const qint64 head = qint64(h.server->state().streams[anna].size());
    TavoSession &again = h.makeSession();
    waitTask(again.restore());
    QVERIFY(h.waitOnline());
    QCOMPARE(h.requestsOf(E::kTokenAuth, before), 0);
    const auto &hello = h.server->received().at(before).envelope;
    QCOMPARE(hello.body_case(), E::kHello);
    QVERIFY(!hello.hello().session_resume().empty());
    expectCaughtUp(h, again, anna, head);
    QCOMPARE(again.messages().value(chatId).value(1).text(), std::string("до перезапуска"));
}

void TestSessionE2E::restartRestoresOffline()
{
    E2E h;
    h.server->state().issueResumeTokens = false; // the restart signs in with the stored token
    const qint64 chatId = annaWithOneMessage(h);
    QVERIFY(chatId > 0);
    const qint64 anna = h.idOf(QStringLiteral("anna"));

    // A new session over the same stores and home signs in with the stored token and catches
    // up with what the pushes had carried.
    const qsizetype before = h.server->received().size();
    const qint64 head = qint64(h.server->state().streams[anna].size());
    TavoSession &again = h.makeSession();
    waitTask(again.restore());
    QVERIFY(h.waitOnline());
    QCOMPARE(h.requestsOf(E::kTokenAuth, before), 1);
    expectCaughtUp(h, again, anna, head);
    QCOMPARE(again.messages().value(chatId).value(1).text(), std::string("до перезапуска"));

    // The server gone: the next start shows the same model from the local database at once.
    const qint64 cursor = again.cursor();
    h.session->dispose();
    h.server.reset();
    TavoSession &offline = h.makeSession();
    waitTask(offline.restore());
    QVERIFY(offline.state() != SessionState::online);
    QCOMPARE(offline.me()->username(), std::string("anna"));
    QVERIFY(offline.chats().contains(chatId));
    QCOMPARE(offline.peers().value(chatId).username(), std::string("boris"));
    QCOMPARE(offline.messages().value(chatId).value(1).text(), std::string("до перезапуска"));
    QCOMPARE(offline.cursor(), cursor);
    QTest::qWait(100);
    QVERIFY(offline.state() != SessionState::online);
    QVERIFY(offline.chats().contains(chatId));
}

void TestSessionE2E::reconnectAfterDropCatchesUp()
{
    E2E h;
    h.server->state().syncPageSize = 2;
    h.registerAnna();
    TavoSession &s = *h.session;
    QVERIFY(h.waitOnline());
    const qint64 anna = h.idOf(QStringLiteral("anna"));
    ConnectionPtr boris = h.otherClient(QStringLiteral("boris"));
    const qint64 borisId = h.idOf(QStringLiteral("boris"));
    const qint64 chatId = waitTask(boris->openPrivateChat(QStringLiteral("anna"))).chat().id();
    QTRY_VERIFY(s.chats().contains(chatId));
    const qint64 cursorBefore = s.cursor();

    // The server drops Anna's connection; five messages come while she is away (pushed into the
    // dead connection or to nobody: only the update stream keeps them).
    const QList<ts::Peer *> peers = ts::peersOf(*h.server, anna);
    QCOMPARE(peers.size(), 1);
    const qsizetype before = h.server->received().size();
    h.states.clear();
    peers.first()->dropTcp();
    for (int i = 1; i <= 5; ++i)
        ts::postMessage(*h.server, chatId, borisId, QStringLiteral("пока тебя не было %1").arg(i));
    // Read marks sent after the catch-up add to the stream later; they come as pushes.
    const qint64 head = qint64(h.server->state().streams[anna].size());

    QTRY_VERIFY(h.states.contains(SessionState::connecting));
    QVERIFY(h.waitOnline());
    QTRY_COMPARE(s.messages().value(chatId).size(), 5);
    for (int i = 1; i <= 5; ++i)
        QCOMPARE(QString::fromStdString(s.messages().value(chatId).value(i).text()),
                 QStringLiteral("пока тебя не было %1").arg(i));
    QTRY_VERIFY(s.cursor() >= head);
    // Catch-up began at the old cursor and paged through the stream two updates at a time.
    const QList<qint64> asked = h.syncsAsked(before);
    QVERIFY(!asked.isEmpty());
    QCOMPARE(asked.first(), cursorBefore);
    QList<qint64> expected;
    for (qint64 c = cursorBefore; c < head; c += 2)
        expected.append(c);
    QCOMPARE(asked.mid(0, expected.size()), expected);
    QCOMPARE(h.store()->loadCursor(anna), std::optional<qint64>(head));
    QCOMPARE(s.db()->loadCursor(), std::optional<qint64>(head));
    QCOMPARE(ts::peersOf(*h.server, anna).size(), 1);
}

void TestSessionE2E::longPollAfterFailedPasses_data()
{
    QTest::addColumn<int>("endpoints");
    QTest::addColumn<QList<bool>>("transports"); // long-poll or not, attempt by attempt
    QTest::newRow("one endpoint") << 1 << QList<bool>{false, true};
    QTest::newRow("two endpoints") << 2 << QList<bool>{false, false, false, true};
}

void TestSessionE2E::longPollAfterFailedPasses()
{
    QFETCH(int, endpoints);
    QFETCH(QList<bool>, transports);
    E2E h;
    // Anna signed in earlier; this start goes through the stored record.
    const qint64 anna = *ts::createAccount(*h.server, QStringLiteral("anna@example.org"), QStringLiteral("anna"),
                                           QStringLiteral("Анна"), QStringLiteral("secret"));
    const ts::DeviceSession device = ts::openDeviceSession(*h.server, anna);
    SavedAuth record;
    record.urls = {h.server->wsUrl()};
    if (endpoints == 2) // the same server under a path that refuses WebSocket upgrades too
        record.urls.append(QStringLiteral("ws://127.0.0.1:%1/socket").arg(h.server->port()));
    record.access = device.accessToken;
    record.refresh = device.refreshToken;
    record.accountId = anna;
    record.username = QStringLiteral("anna");
    record.displayName = QStringLiteral("Анна");
    waitTask(h.store()->saveAuth(record));
    const qint64 borisId = *ts::createAccount(*h.server, QStringLiteral("b@example.org"), QStringLiteral("boris"),
                                              QStringLiteral("Борис"), QStringLiteral("pw"));
    const qint64 chatId = ts::privateChat(*h.server, anna, borisId);
    ts::postMessage(*h.server, chatId, borisId, QStringLiteral("до входа"));

    h.server->ws().refuseUpgradeStatus = 403;
    TavoSession &s = h.makeSession();
    waitTask(s.restore());
    QVERIFY(h.waitOnline(8000));
    QVERIFY(s.connection());
    QVERIFY(s.connection()->longPoll());
    QCOMPARE(h.attempts.size(), transports.size());
    for (int i = 0; i < transports.size(); ++i)
        QCOMPARE(h.attempts[i].second, transports[i]);
    QTRY_COMPARE(s.messages().value(chatId).value(1).text(), std::string("до входа"));

    // Pushes travel through the polls.
    ts::postMessage(*h.server, chatId, borisId, QStringLiteral("через опрос"));
    QTRY_COMPARE(s.messages().value(chatId).value(2).text(), std::string("через опрос"));
    QVERIFY(h.server->pollCount() > 0);
}

void TestSessionE2E::refusedAccessTokenIsRefreshed()
{
    E2E h;
    h.registerAnna();
    TavoSession &s = *h.session;
    QVERIFY(h.waitOnline());
    const qint64 anna = h.idOf(QStringLiteral("anna"));
    const QString oldAccess = waitTask(h.store()->loadAuth())->access;

    // The server no longer takes the access token (nor the resume token); the connection drops.
    ts::expireAccessTokens(*h.server, anna);
    const qsizetype before = h.server->received().size();
    ts::peersOf(*h.server, anna).first()->dropTcp();
    QTRY_VERIFY(h.requestsOf(E::kTokenRefresh, before) == 1);
    QVERIFY(h.waitOnline());
    QTRY_VERIFY(waitTask(h.store()->loadAuth())->access != oldAccess);
    const auto record = waitTask(h.store()->loadAuth());
    QVERIFY(h.server->state().accessTokens.contains(record->access));
    QVERIFY(h.server->state().refreshTokens.contains(record->refresh));
    QCOMPARE(s.me()->id(), anna);
    QCOMPARE(s.state(), SessionState::online);
}

// A device that is not signed in asks for a QR token over HTTP; this signed-in device looks at
// the request and confirms it; the waiting device's poll then carries working tokens, once.
void TestSessionE2E::qrSignInConfirmedByThisDevice()
{
    E2E h;
    h.registerAnna();
    QVERIFY(h.waitOnline());

    QrLoginClient waiting(h.server->wsUrl());
    const QrLoginToken token = waitTask(waiting.request());
    QVERIFY(!token.token.isEmpty());
    QVERIFY(token.expiresAtUnix > QDateTime::currentSecsSinceEpoch());
    QCOMPARE(waitTask(waiting.poll(token.token)).status, QStringLiteral("pending"));

    const v1::QrLoginPreview preview = waitTask(h.session->qrLoginPreview(token.token));
    QCOMPARE(preview.device_type(), std::string("web"));
    QCOMPARE(preview.client_version(), std::string("1.0.43"));
    waitTask(h.session->qrLoginConfirm(token.token));

    const QrPollResult confirmed = waitTask(waiting.poll(token.token));
    QCOMPARE(confirmed.status, QStringLiteral("confirmed"));
    QVERIFY(confirmed.hasTokens());
    QCOMPARE(waitTask(waiting.poll(token.token)).status, QStringLiteral("consumed"));
    QCOMPARE(waitTask(waiting.poll(QStringLiteral("unknown"))).status, QStringLiteral("expired"));

    // The tokens sign a new connection in as the confirming account.
    ConnectionPtr c(new TavoConnection(h.server->wsUrl(), false, shortTimings()),
                    [](TavoConnection *conn) { conn->deleteLater(); });
    waitTask(c->connect());
    const v1::AuthResult result = waitTask(c->tokenAuth(confirmed.accessToken));
    QCOMPARE(result.account().username(), std::string("anna"));
    waitTask(c->close());

    // A token already used cannot be confirmed again.
    bool refused = false;
    try {
        waitTask(h.session->qrLoginConfirm(token.token));
    } catch (const TavoApiError &error) {
        refused = error.code() == v1::ERROR_CODE_NOT_FOUND;
    }
    QVERIFY(refused);
}

TAVO_TEST_GUILESS_MAIN(TestSessionE2E)
#include "tst_session_e2e.moc"
