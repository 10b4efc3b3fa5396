/*
 * Runs a real client session against a test server in the same process, with helpers that wait on
 * the event loop and build server replies. The constructor points file storage at a temporary
 * directory, shortens the time limits and scripts the answers to sign-in, sync, chat list and
 * sends. start() then saves a sign-in record, hands the environment to a new session and lets it
 * restore from that record, so changes to the environment belong before start(). The stores that
 * tests read back are new objects over the same in-memory data the session uses.
 */
#pragma once

// The harness of the outbox and media-transfer tests: a private home, in-memory stores, the
// protocol test server with its media storage, and a session with short limits.

#include "session/session.h"
#include "media/cache.h"
#include "media/crypto.h"
#include "store/pending_media_store.h"
#include "media_storage.h"
#include "support/wait_task.h"
#include "test_server.h"
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include "store/auto_download.h"
#include "diag/traffic.h"

using namespace tavo;
using namespace std::chrono_literals;
namespace v1 = tavo::v1;
namespace ts = tavo::testserver;
using E = v1::Envelope;

namespace {

// Runs the event loop until `done` holds or `limitMs` pass. Unlike QTest::qWaitFor and the
// QTRY_ macros it blocks until the next event instead of sleeping 10 ms between rounds, so a
// scenario of many request/reply steps does not pay that sleep at every step.
template <typename Predicate>
bool waitUntil(Predicate done, int limitMs = 5000)
{
    QElapsedTimer clock;
    clock.start();
    QTimer wake; // lets the loop see the deadline when nothing else happens
    // The tick also bounds the overshoot: an idle wait ends about 20 ms after its limit at the
    // latest, unless a handler runs long.
    wake.start(20);
    while (!done() && clock.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        // processEvents() called by hand can leave deleteLater() deletions pending; this carries
        // them out, so released connections really go away during a wait.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Asked once more after the loop, so a condition met in the last round counts. The predicate
    // must therefore bear being called repeatedly.
    return done();
}

// Runs the event loop for `ms` milliseconds.
void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The expression is evaluated many times, so it must have no side effects. On failure QVERIFY2
// returns from the calling function, which has to return void.
#define WAIT_VERIFY(expr) QVERIFY2(waitUntil([&] { return bool(expr); }), #expr)
// The result of the wait is ignored on purpose: QCOMPARE then fails by itself and prints both
// values.
#define WAIT_COMPARE(actual, expected)                                                                             \
    do {                                                                                                           \
        waitUntil([&] { return bool((actual) == (expected)); });                                                  \
        QCOMPARE(actual, expected);                                                                                \
    } while (false)

E authResult(qint64 accountId)
{
    E reply;
    auto *r = reply.mutable_auth_result();
    r->mutable_account()->set_id(accountId);
    r->mutable_account()->set_username("me");
    return reply;
}

E accepted(const v1::SendMessageRequest &request, qint64 seq)
{
    E out;
    auto *a = out.mutable_message_accepted();
    a->set_client_msg_id(request.client_msg_id());
    a->set_chat_id(request.chat_id());
    a->set_seq(seq);
    // Derived from the sequence number, so times are repeatable and rise with it: seq 3 gives
    // 1700000003.
    a->mutable_created_at()->set_seconds(1700000000 + seq);
    return out;
}

// Carries the client_msg_id of the request, which ties this copy to the message that was sent. The
// attribute keeps the compiler quiet in tests that include the header without calling it.
[[maybe_unused]] E serverCopy(const v1::SendMessageRequest &request, qint64 seq, qint64 senderId)
{
    E out;
    auto *m = out.mutable_new_message()->mutable_message();
    m->set_chat_id(request.chat_id());
    m->set_seq(seq);
    m->set_sender_id(senderId);
    m->set_client_msg_id(request.client_msg_id());
    m->set_text(request.text());
    return out;
}

} // namespace

// Lambdas given to the server and the environment capture `this`, so a harness must stay where it
// was built.
struct Harness {
    QTemporaryDir home;
    MemoryPrefsStore prefs;
    MemorySecureStore secure;
    ts::TestServer server;
    SessionEnvironment env = SessionEnvironment::standard();
    std::unique_ptr<TavoSession> session;
    ConnectionTimings timings;
    qint64 nextSeq = 1;

    Harness()
    {
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
        // The backend and the cache instance below are set through static calls, so they serve the
        // whole process and not just this harness.
        PendingMediaStore::setBackend(std::make_unique<IoPendingStore>(home.filePath(QStringLiteral("spool"))));
        MediaCache::setInstance(
            std::make_unique<MediaCache>(std::make_unique<IoMediaCache>(home.filePath(QStringLiteral("cache")))));
        server.listen();
        timings.request = 2000ms;
        timings.send = 300ms;
        timings.open = 2000ms;
        timings.close = 200ms;
        env.makeConnection = [this](const QString &url, bool longPoll) {
            // deleteLater() lets a connection be released from inside one of its own signal
            // handlers; a plain delete would destroy an object still in use up the stack.
            return ConnectionPtr(new TavoConnection(url, longPoll, timings), [](TavoConnection *c) { c->deleteLater(); });
        };
        env.random = [] { return 0.0; };
        env.backoffBase = 5ms;
        env.backoffCap = 20ms;
        env.rateLimitRetry = 100ms;
        env.drainPoll = 20ms;
        env.drainLimit = 300ms;
        server.handle(E::kTokenAuth, ts::reply::with(authResult(1)));
        E batch;
        // Merely touching the field selects it in the envelope, so the reply is an empty batch and
        // not an envelope without a body.
        batch.mutable_update_batch();
        server.handle(E::kSync, ts::reply::with(batch));
        E chats;
        chats.mutable_chat_list();
        server.handle(E::kListChats, ts::reply::with(chats));
        acceptAll();
    }

    ~Harness()
    {
        // The order matters: dispose, destroy the session, then run the loop for a moment so that
        // deferred deletions happen while the server and stores still exist.
        if (session)
            session->dispose();
        session.reset();
        pause(20);
        MediaCache::setInstance(nullptr);
    }

    void acceptAll()
    {
        // Sequence numbers follow the order of arrival across all chats: 1, 2, 3 and so on.
        server.handle(E::kSendMessage, [this](ts::Exchange &e) { e.reply(accepted(e.request().send_message(), nextSeq++)); });
    }

    std::unique_ptr<PrefsTavoStore> store() { return std::make_unique<PrefsTavoStore>(&prefs, &secure); }

    void storeRecord()
    {
        SavedAuth record;
        record.urls = {server.wsUrl()};
        record.access = QStringLiteral("A");
        record.refresh = QStringLiteral("R");
        record.accountId = 1;
        record.username = QStringLiteral("me");
        waitTask(store()->saveAuth(record));
    }

    // A signed-in session; online unless `offline` (then the endpoint refuses connections).
    TavoSession &start(bool online = true)
    {
        storeRecord();
        if (!online) {
            env.makeConnection = [this](const QString &, bool longPoll) {
                // The address passed in is ignored, so the saved record still names the test
                // server while the connections go elsewhere.
                return ConnectionPtr(new TavoConnection(QStringLiteral("ws://127.0.0.1:1/ws"), longPoll, timings),
                                     [](TavoConnection *c) { c->deleteLater(); });
            };
        }
        session = std::make_unique<TavoSession>(store(), env);
        waitTask(session->restore());
        if (online && !waitUntil([this] { return session->state() == SessionState::online; }, 5000))
            qFatal("the session did not come online");
        if (online)
            pause(50); // catch-up, reconcile and the connection's own flush are done

        return *session;
    }

    QList<v1::SendMessageRequest> sends() const
    {
        // Nothing is merged here: a message the server received twice is listed twice, which lets
        // a test count repeated sends.
        QList<v1::SendMessageRequest> out;
        for (const auto &r : server.received()) {
            if (r.envelope.body_case() == E::kSendMessage)
                out.append(r.envelope.send_message());
        }
        return out;
    }

    QStringList storedOutboxIds()
    {
        QStringList ids;
        // Read through a new store, so the list shows what was saved, not what the session holds
        // in memory. Account 1 is the one storeRecord() writes.
        for (const OutboxItem &item : store()->loadOutbox(1))
            ids.append(item.clientMsgId);
        return ids;
    }
};
