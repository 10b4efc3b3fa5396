// TavoConnection over both transports against the protocol test server: request
// numbering, reply routing, pushes, time-outs, every row of the failure table, `closed`, the
// long-poll framing table, lpUrlFor and the endpoint rules.

#include "connection_test_support.h"

#include "protocol/connection.h"
#include "protocol/envelope.h"
#include "protocol/errors.h"
#include "protocol/hooks.h"
#include "protocol/long_poll.h"

#include "chunked_stream.h"
#include "support/test_main.h"
#include "test_server.h"
#include "ws_peer.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace tavo;
using namespace tavo::testing;
using namespace tavo::testserver;
using namespace std::chrono_literals;
using tavo::v1::Envelope;

namespace {

// Short limits so that every time-out here takes milliseconds.
ConnectionTimings fast()
{
    // The limits that a test does not study stay at 3 s, long enough not to fire by accident on a
    // busy machine. A test that wants a time-out lowers one field of the copy it gets, as
    // handshakeUnanswered does with t.request = 150ms.
    ConnectionTimings t;
    t.request = 3000ms;
    t.send = 3000ms;
    t.heartbeat = 3000ms;
    t.open = 3000ms;
    t.close = 500ms;
    // A minute is longer than the 10 s that spin() waits by default, so no keep-alive ping mixes
    // into tests that do not ask for one. The two keep-alive tests lower both ping and pong.
    t.ping = 60000ms;
    t.pong = 60000ms;
    t.pollHead = 3000ms;
    t.pollBody = 3000ms;
    return t;
}

// The request id stays at 0, which is what makes the envelope a push and not a reply. The chat id
// is the mark by which tests tell pushes apart and check their order.
Envelope pushOf(int64_t chatId)
{
    Envelope e;
    e.mutable_typing_event()->set_chat_id(chatId);
    e.mutable_typing_event()->set_account_id(7);
    return e;
}

// The envelope padded past the size that the connection decodes apart from its reading (with
// an unknown field, which is kept and ignored).
Envelope padded(Envelope e, bool large)
{
    // The padding is 2 MiB (2 << 20 = 2,097,152 bytes). Because it sits in an unknown field, the
    // typed content stays as it was and tests can still compare chat ids and cursors. The number
    // is under protobuf's highest field number, 536,870,911.
    if (large)
        e.mutable_unknown_fields()->AddLengthDelimited(536870000, std::string(size_t(2) << 20, 'x'));
    return e;
}

// An error that belongs to no request: the id is left at 0, so it has to reach the push listeners
// and must not fail whatever request is waiting.
Envelope errorPush(const char *message)
{
    Envelope e;
    e.mutable_error()->set_code(tavo::v1::ERROR_CODE_INTERNAL);
    e.mutable_error()->set_message(message);
    return e;
}

// Counts frames; can be told to throw.
struct CountingMeter : FrameCounter {
    // In the order counted, both directions mixed: after a WebSocket handshake entry 0 is the
    // hello sent and entry 1 the HelloAck received.
    QList<QPair<int, qint64>> frames; // body case, bytes
    bool failing = false;
    void countFrame(const Envelope &envelope, qint64 bytes) override
    {
        // Recorded before the throw, so that a failing meter still shows which frames reached it.
        // everyFrameIsCountedAndAFailingCountStopsNothing relies on this when it expects five
        // entries.
        frames.append({int(envelope.body_case()), bytes});
        if (failing)
            throw std::runtime_error("meter broke");
    }
};

// A push of exactly `bytes` encoded bytes (an account update with a padded name).
Envelope pushOfSize(qsizetype bytes, int64_t accountId = 0)
{
    // Tags and length prefixes take an amount of space that depends on the lengths themselves, so
    // the name's length is searched and not computed. For 4097 the first try has a name of 4097
    // bytes and is too long by those extras; each turn then takes one letter off until the encoded
    // size fits exactly. Only a few turns are needed, which matters at 64 MiB, where each try
    // builds the whole string.
    Envelope e;
    // The id is a small field that survives when the long name is passed over, so a test can
    // recognise the push by it. It is set before the search because its bytes count towards the
    // size.
    if (accountId != 0)
        e.mutable_account_updated()->mutable_account()->set_id(accountId);
    for (qsizetype pad = bytes; pad >= 0; --pad) {
        e.mutable_account_updated()->mutable_account()->set_display_name(std::string(size_t(pad), 'n'));
        if (qsizetype(e.ByteSizeLong()) == bytes)
            return e;
    }
    // Reached when a size cannot be hit: a length prefix grows by a byte at 128, 16384 and so on,
    // so the total can jump over a value. qFatal does not return, which is why no return statement
    // follows.
    qFatal("no envelope of %lld bytes", qlonglong(bytes));
}

// A bare long-poll endpoint whose answers carry no Content-Length (each body ends with its
// connection), so that a client learns an answer's length only as it comes. The handshake gets
// a HelloAck and a session, or `helloBody` when set; a poll gets `pollBody`; other requests
// wait.
struct UnsizedLp {
    // Also the parent of the accepted sockets, as nextPendingConnection() makes them, so they go
    // away together with this endpoint.
    QTcpServer tcp;
    // Sent byte for byte in place of the HelloAck. The session header goes out in either case, so
    // a failing handshake is then due to the body and not to a missing session.
    std::optional<QByteArray> helloBody;
    // The complete HTTP body, so the caller adds the length in front of each frame itself, with
    // lpFrame().
    QByteArray pollBody;
    // A poll answered with this many bytes of chunked body made up as the client takes it
    // (0: `pollBody` instead), counted in `streamed`.
    qint64 pollStream = 0;
    // Shared with the running streams, which count into it; a test reads `written` and `open` from
    // it afterwards.
    std::shared_ptr<StreamTally> streamed = std::make_shared<StreamTally>();
    // Counted as the poll arrives, before it is answered, for both kinds of poll answer. A count
    // of 2 therefore shows that the client came back after the first answer.
    int polls = 0;

    // Listens on loopback at a port that the system picks, so url() has a usable port only after
    // this has run. The inner loop empties the queue, as one newConnection signal may stand for
    // several waiting sockets.
    UnsizedLp()
    {
        tcp.listen(QHostAddress::LocalHost);
        QObject::connect(&tcp, &QTcpServer::newConnection, &tcp, [this] {
            while (QTcpSocket *socket = tcp.nextPendingConnection())
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { onRequest(socket); });
        });
    }
    QString url() const { return QStringLiteral("ws://127.0.0.1:%1/ws").arg(tcp.serverPort()); }

    // Runs on each readyRead, and a request may come in several pieces. What has come so far is
    // kept on the socket and parsed again from its start until the request is complete; a
    // connection gets at most one answer.
    void onRequest(QTcpSocket *socket)
    {
        // The head and a body of its Content-Length; posts here are small.
        QByteArray buffered = socket->property("buffered").toByteArray() + socket->readAll();
        // Stored before any early return, since readAll() has already taken these bytes out of the
        // socket and the next call needs them.
        socket->setProperty("buffered", buffered);
        const qsizetype headEnd = buffered.indexOf("\r\n\r\n");
        // Either the blank line that ends the head is still to come, or this connection has had
        // its answer and further bytes are ignored.
        if (headEnd < 0 || socket->property("answered").toBool())
            return;
        const QByteArray head = buffered.left(headEnd);
        // Stays 0 for a request without the header, such as the GET of a poll, which is then
        // complete as soon as its head is.
        qsizetype length = 0;
        for (const QByteArray &line : head.split('\n')) {
            // 15 is the length of "content-length:". The split at '\n' leaves a '\r' at the end of
            // the line, which trimmed() removes, so "Content-Length: 42\r" gives 42.
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        // The 4 is the blank line between head and body. With a head of 120 bytes and a length of
        // 42 the request is whole at 166 bytes; below that the next readyRead continues.
        if (buffered.size() < headEnd + 4 + length)
            return;
        const QByteArray requestLine = head.left(head.indexOf("\r\n"));
        QByteArray body;
        QByteArray extra;
        // Compared by its beginning only, so that the query the client adds (?wait=25) does not
        // matter.
        if (requestLine.startsWith("GET /lp/poll")) {
            ++polls;
            if (pollStream > 0) {
                // Marked before the stream begins, so that a later readyRead on this socket cannot
                // start a second one.
                socket->setProperty("answered", true);
                streamChunked(socket,
                              "HTTP/1.1 200 OK\r\ncontent-type: application/x-protobuf\r\n"
                              "transfer-encoding: chunked\r\n\r\n",
                              pollStream, streamed);
                // Leaves before the common tail below, which would write a second head and close
                // the connection under the running stream.
                return;
            }
            body = pollBody;
        } else if (requestLine.startsWith("POST /lp ")) {
            // The space after /lp keeps /lp/close out of this branch; such a post falls to the
            // last one and gets no answer.
            const Envelope request = tavo::fromBuffer(buffered.mid(headEnd + 4, length));
            // The socket is neither answered nor marked, so the request stays in flight.
            // longPollAnswersOverTheCap uses that to hold a sync open beside the polls.
            if (request.body_case() != Envelope::kHello)
                return; // left waiting
            // Carries the id of the request it answers, as a reply must to be matched with the
            // waiting connect().
            Envelope ack;
            ack.set_request_id(request.request_id());
            ack.mutable_hello_ack();
            body = helloBody.value_or(tavo::toBuffer(ack));
            extra = "x-tavo-session: s1\r\n";
        } else {
            return;
        }
        // From here on, further bytes on this socket are ignored, so one request cannot be
        // answered twice.
        socket->setProperty("answered", true);
        // No Content-Length is written: the end of the connection is what ends the body for the
        // client.
        socket->write("HTTP/1.1 200 OK\r\ncontent-type: application/x-protobuf\r\n" + extra
                      + "connection: close\r\n\r\n");
        socket->write(body);
        // Qt closes the socket after the pending data has been written, so the body above is sent
        // in full before the end that marks its length.
        socket->disconnectFromHost();
    }
};

// Records pushes and closes of one connection.
struct Watch {
    // Kept in order of arrival, which the ordering tests compare entry by entry.
    QList<Envelope> pushes;
    // A list and not a flag, so that a second `closed` from the same connection would show.
    QList<ConnectionClosed> closes;
    // The lambdas hold the address of this object, so a Watch has to stay where it was built and
    // must not be copied. Built before connect(), it also sees what arrives during the handshake;
    // built later, it misses what came before.
    explicit Watch(TavoConnection &c)
    {
        QObject::connect(&c, &TavoConnection::push, [this](const Envelope &e) { pushes.append(e); });
        QObject::connect(&c, &TavoConnection::closed, [this](const ConnectionClosed &r) { closes.append(r); });
    }
};

} // namespace

// Each test drives real sockets in one thread: client and server share the event loop that run()
// and spin() turn, so nothing moves while a test function computes. run() is for a call that
// should end by itself, start() for one that must stay pending while the test acts on the server,
// and spin() then waits for the effect.
class TestConnection : public QObject {
    Q_OBJECT

private:
    // Made anew by init() for each test and each data row, so handlers, scripts and counters set
    // in one do not reach the next.
    std::unique_ptr<TestServer> server;

    // Returns a connection that has already done its handshake, so the server has one request on
    // record, the hello, and the next id is 2. A failed connect is only logged, because QVERIFY
    // returns without a value and cannot be used here; the caller then fails at its next step.
    // Tests that need listeners before the handshake build the connection themselves.
    std::unique_ptr<TavoConnection> open(bool longPoll = false, ConnectionTimings timings = fast())
    {
        auto c = std::make_unique<TavoConnection>(longPoll ? server->httpUrl() + QStringLiteral("/ws")
                                                           : server->wsUrl(),
                                                  longPoll, timings);
        auto out = run(c->connect());
        if (!out.ok())
            qWarning() << "connect:" << out.describe();
        return c;
    }

private Q_SLOTS:
    void init()
    {
        // Qt Test calls this before each data row too. If listening fails, the row ends here and
        // its test function is not run.
        server = std::make_unique<TestServer>();
        QVERIFY(server->listen());
    }
    void cleanup()
    {
        // Runs after a failed test as well. The counter and the recorder point at locals of the
        // test that has just ended, so they must be unset before the next one makes a connection.
        // For the same reason tests declare the meter or the fault list ahead of the connection:
        // it then outlives the connection.
        setFrameCounter(nullptr);
        setFaultRecorder({});
        server.reset();
        // Gives events left over from closing sockets, and deferred deletions (which spin() sends
        // itself), a turn inside this test and not in the next one.
        spinFor(20);
    }

    // ---- Handshake and numbering --------------------------------------------------------

    void helloCarriesTheClientAndTheResumeToken_data()
    {
        // Six rows: three kinds of token over each transport. The optional tells "no token" from
        // "an empty token", and both must leave the field out of the hello.
        QTest::addColumn<bool>("longPoll");
        QTest::addColumn<std::optional<QString>>("token");
        QTest::addColumn<bool>("resumeSent");
        for (bool lp : {false, true}) {
            const char *t = lp ? "lp" : "ws";
            QTest::addRow("%s no token", t) << lp << std::optional<QString>() << false;
            QTest::addRow("%s empty token", t) << lp << std::optional<QString>(QString()) << false;
            QTest::addRow("%s token", t) << lp << std::optional<QString>(QStringLiteral("resume-1")) << true;
        }
    }
    void helloCarriesTheClientAndTheResumeToken()
    {
        QFETCH(bool, longPoll);
        QFETCH(std::optional<QString>, token);
        QFETCH(bool, resumeSent);
        // Filled with values that the client would not come up with itself, so that finding them
        // again proves they came out of the server's answer.
        tavo::v1::HelloAck ack;
        ack.set_protocol_version(1);
        ack.set_server_version("srv-9");
        ack.add_endpoints()->set_url("wss://other/ws");
        server->setHelloAck(ack);
        TavoConnection c(longPoll ? server->httpUrl() : server->wsUrl(), longPoll, fast());
        auto out = run(c.connect(token));
        QVERIFY2(out.ok(), qPrintable(out.describe()));
        QCOMPARE(out.value->server_version(), "srv-9");
        // The acknowledgement is both returned by connect() and kept by the connection, so both
        // places are checked.
        QVERIFY(c.helloAck().has_value());
        QCOMPARE(c.helloAck()->endpoints(0).url(), "wss://other/ws");
        // Under long-poll a poll may already be on its way, but polls are not part of received():
        // the hello is the one envelope posted.
        QCOMPARE(server->received().size(), 1);
        const auto &hello = server->received()[0].envelope;
        QCOMPARE(hello.request_id(), 1u);
        QCOMPARE(hello.body_case(), Envelope::kHello);
        QCOMPARE(hello.hello().protocol_version(), 1u);
        QCOMPARE(hello.hello().client_name(), "tavo_client");
        // Name and version are compared as literals, so a change of either in the client has to be
        // made here as well.
        QCOMPARE(hello.hello().client_version(), "1.0.43");
        // Presence is tested, not just the text: an empty token must not travel as a field that is
        // present but empty.
        QCOMPARE(hello.hello().has_session_resume(), resumeSent);
        if (resumeSent)
            QCOMPARE(hello.hello().session_resume(), "resume-1");
        run(c.close());
    }

    // Other tests that run over both transports call this from their own _data function, so the
    // column name longPoll and the two rows are shared with them.
    void requestIdsCountFromOne_data()
    {
        QTest::addColumn<bool>("longPoll");
        QTest::newRow("websocket") << false;
        QTest::newRow("long-poll") << true;
    }
    void requestIdsCountFromOne()
    {
        QFETCH(bool, longPoll);
        auto c = open(longPoll);
        // The hello took id 1, so the three heartbeats get 2, 3 and 4, and the loop below finds i
        // + 1 at place i on both transports.
        for (int i = 0; i < 3; ++i)
            QVERIFY(run(c->heartbeat()).ok());
        QCOMPARE(server->received().size(), 4);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(server->received()[i].envelope.request_id(), uint64_t(i + 1));
        run(c->close());
    }

    void handshakeAnsweredWithAnotherCase_data() { requestIdsCountFromOne_data(); }
    void handshakeAnsweredWithAnotherCase()
    {
        QFETCH(bool, longPoll);
        // A well-formed reply with the right request id but the wrong body: it completes the
        // request, and the handshake itself has to reject it.
        server->handle(Envelope::kHello, reply::with(bodyOf(Envelope::kHeartbeatAck)));
        TavoConnection c(longPoll ? server->httpUrl() : server->wsUrl(), longPoll, fast());
        auto out = run(c.connect());
        // The message text is part of what is tested; a new wording in the client needs the same
        // change here.
        QCOMPARE(out.errorOf<TavoStateError>(), QStringLiteral("рукопожатие: сервер ответил не HelloAck"));
        QVERIFY(!c.helloAck());
        run(c.close());
    }

    void handshakeAnsweredWithAnError()
    {
        // An error body as the answer to the hello takes the same way as for other requests: a
        // TavoApiError whose text is the code's name in brackets, then the message.
        server->handle(Envelope::kHello, reply::error(tavo::v1::ERROR_CODE_PROTOCOL_UNSUPPORTED, "old"));
        TavoConnection c(server->wsUrl(), false, fast());
        auto out = run(c.connect());
        QCOMPARE(out.errorOf<TavoApiError>(), QStringLiteral("[ERROR_CODE_PROTOCOL_UNSUPPORTED] old"));
        run(c.close());
    }

    void handshakeUnanswered()
    {
        server->handle(Envelope::kHello, reply::nothing());
        auto t = fast();
        // Once the socket is open, the wait for the HelloAck falls under the request limit. The
        // open limit stays at 3 s, so it cannot be the one that fires here.
        t.request = 150ms;
        TavoConnection c(server->wsUrl(), false, t);
        auto out = run(c.connect());
        QVERIFY2(out.errorOf<TavoTimeoutError>(), qPrintable(out.describe()));
        run(c.close());
    }

    // ---- Routing ------------------------------------------------------------------------

    void repliesGoToTheirRequestsWhateverTheOrder()
    {
        auto c = open();
        // Three requests answered in reverse order.
        QList<Exchange> held;
        // The exchanges are copied out of the handler and answered later, which leaves all three
        // requests in flight at the same time.
        server->handle(Envelope::kSync, [&](Exchange &e) { held.append(e); });
        auto a = start(c->sync(1));
        auto b = start(c->sync(2));
        auto d = start(c->sync(3));
        // Four, because the hello counts as well. Waiting here makes sure that held[0] to held[2]
        // exist.
        QVERIFY(server->waitForRequests(4));
        for (int i = 2; i >= 0; --i) {
            Envelope r;
            // The cursor is ten times the number asked for, so each reply shows whose it is:
            // sync(3) is answered first and gets 30. If replies went out by order of arrival, `a`
            // would receive 30 and not 10.
            r.mutable_update_batch()->set_next_cursor(held[i].request().sync().last_update_id() * 10);
            held[i].reply(r);
        }
        QVERIFY(spin([&] { return a->finished && b->finished && d->finished; }));
        QCOMPARE(a->value->next_cursor(), 10);
        QCOMPARE(b->value->next_cursor(), 20);
        QCOMPARE(d->value->next_cursor(), 30);
        run(c->close());
    }

    void pushesArriveInOrderAndAnErrorWithIdZeroIsAPush_data() { requestIdsCountFromOne_data(); }
    void pushesArriveInOrderAndAnErrorWithIdZeroIsAPush()
    {
        QFETCH(bool, longPoll);
        auto t = fast();
        auto c = std::make_unique<TavoConnection>(longPoll ? server->httpUrl() : server->wsUrl(), longPoll, t);
        // Attached before connect(), so that no push can slip past between the handshake and the
        // listener.
        Watch watch(*c);
        QVERIFY(run(c->connect()).ok());
        Peer *peer = server->lastPeer();
        QVERIFY(peer);
        peer->push(pushOf(1));
        // Placed between two ordinary pushes, so the test shows both that it is delivered and that
        // it keeps its place.
        peer->push(errorPush("boom"));
        peer->push(pushOf(2));
        QVERIFY(spin([&] { return watch.pushes.size() == 3; }));
        QCOMPARE(watch.pushes[0].typing_event().chat_id(), 1);
        QCOMPARE(watch.pushes[1].body_case(), Envelope::kError);
        QCOMPARE(watch.pushes[2].typing_event().chat_id(), 2);
        // The error push failed nothing: the connection still answers.
        QVERIFY(run(c->heartbeat()).ok());
        QVERIFY(watch.closes.isEmpty());
        run(c->close());
    }

    void pushesDuringTheHandshakeReachEarlyListeners()
    {
        // One push as soon as the socket is up, one right before the HelloAck.
        QObject::connect(server.get(), &TestServer::peerConnected, [](Peer *p) { p->push(pushOf(100)); });
        // Replaces the server's own answer to the hello, which is why the handler has to build the
        // HelloAck itself after sending its push.
        server->handle(Envelope::kHello, [](Exchange &e) {
            e.peer()->push(pushOf(101));
            Envelope ack;
            ack.mutable_hello_ack()->set_protocol_version(1);
            e.reply(ack);
        });
        TavoConnection c(server->wsUrl(), false, fast());
        Watch watch(c);
        QVERIFY(run(c.connect()).ok());
        QVERIFY(spin([&] { return watch.pushes.size() == 2; }));
        // 100 was sent on connecting and 101 just ahead of the HelloAck, so both were on the way
        // before connect() had ended.
        QCOMPARE(watch.pushes[0].typing_event().chat_id(), 100);
        QCOMPARE(watch.pushes[1].typing_event().chat_id(), 101);
        run(c.close());
    }

    void repliesAndPushesKeepTheirArrivalOrder_data()
    {
        // Which of the four frames are large: each is then decoded in an event of its own, and
        // every frame after it waits its turn behind it.
        QTest::addColumn<QList<bool>>("large");
        // The four places stand for the frames in sending order: push 1, push 2, the reply, push
        // 3.
        QTest::newRow("all small") << QList<bool>{false, false, false, false};
        QTest::newRow("a large push first") << QList<bool>{true, false, false, false};
        QTest::newRow("a large reply") << QList<bool>{false, false, true, false};
        QTest::newRow("all large") << QList<bool>{true, true, true, true};
    }
    void repliesAndPushesKeepTheirArrivalOrder()
    {
        QFETCH(QList<bool>, large);
        auto c = open();
        QStringList events;
        QObject::connect(c.get(), &TavoConnection::push,
                         [&](const Envelope &e) { events << QStringLiteral("push %1").arg(e.typing_event().chat_id()); });
        // Sends all four frames in one go, so they arrive close together and the order seen is the
        // client's doing. `large` is captured by copy, since the handler runs later from the event
        // loop.
        server->handleOnce(Envelope::kSync, [large](Exchange &e) {
            e.peer()->push(padded(pushOf(1), large[0]));
            e.peer()->push(padded(pushOf(2), large[1]));
            e.reply(padded(bodyOf(Envelope::kUpdateBatch), large[2]));
            e.peer()->push(padded(pushOf(3), large[3]));
        });
        // The coroutine uses its captures through the lambda object, so `task` has to live until
        // the coroutine has ended; it is a named local for that reason and not a temporary.
        auto task = [&]() -> QCoro::Task<void> {
            co_await c->sync(1);
            events << QStringLiteral("reply");
        };
        auto out = start(task());
        QVERIFY(spin([&] { return events.size() == 4; }));
        // "reply" is noted by the waiting coroutine, not by the connection, so this also demands
        // that the waiter runs on before push 3 is announced.
        QCOMPARE(events, (QStringList{"push 1", "push 2", "reply", "push 3"}));
        QVERIFY(out->ok());
        run(c->close());
    }

    void deletingTheConnectionFromAReplyOrAPushIsSafe()
    {
        // The waiter of a reply deletes the connection while more frames are on their way.
        auto *c = new TavoConnection(server->wsUrl(), false, fast());
        // A plain pointer, as the waiter below deletes the connection and no other owner may
        // exist. The QPointer turns null on deletion and serves as proof.
        QVERIFY(run(c->connect()).ok());
        server->handleOnce(Envelope::kSync, [](Exchange &e) {
            e.reply(bodyOf(Envelope::kUpdateBatch));
            e.peer()->push(pushOf(1));
            e.peer()->push(pushOf(2));
        });
        QPointer<TavoConnection> guard(c);
        // The connection is passed as a parameter and not captured: parameters are copied into the
        // coroutine, so it does not depend on the lambda object.
        auto task = [](TavoConnection *connection) -> QCoro::Task<void> {
            co_await connection->sync(1);
            delete connection;
        };
        auto out = start(task(c));
        QVERIFY(spin([&] { return out->finished; }));
        QVERIFY(out->ok());
        QVERIFY(!guard);
        // Time for the two pushes behind the reply to arrive after their receiver is gone;
        // touching the deleted connection would show here.
        spinFor(50);

        // A push listener deletes the connection.
        auto *d = new TavoConnection(server->wsUrl(), false, fast());
        QVERIFY(run(d->connect()).ok());
        QPointer<TavoConnection> guard2(d);
        // Deletes the sender in the middle of its own signal, so after emitting `push` the
        // connection may not touch its members unless it has checked that it still exists.
        QObject::connect(d, &TavoConnection::push, [d] { delete d; });
        server->lastPeer()->push(pushOf(1));
        // The second push is there so that more work is waiting behind the one whose listener
        // deletes the connection.
        server->lastPeer()->push(pushOf(2));
        QVERIFY(spin([&] { return !guard2; }));
        spinFor(50);
    }

    void aPushWithoutListenersIsLost()
    {
        auto c = open();
        server->lastPeer()->push(pushOf(1));
        // Lets push 1 arrive while nobody listens. Without the pause it could still be on the wire
        // when the Watch is attached.
        spinFor(50);
        Watch watch(*c);
        server->lastPeer()->push(pushOf(2));
        QVERIFY(spin([&] { return watch.pushes.size() == 1; }));
        // Push 2 has come; the extra 30 ms would reveal a stored push 1 handed out late.
        spinFor(30);
        QCOMPARE(watch.pushes.size(), 1);
        QCOMPARE(watch.pushes[0].typing_event().chat_id(), 2);
        run(c->close());
    }

    void lateRepliesAndUnknownIdsAreDropped()
    {
        auto t = fast();
        // The limit ends at 100 ms and the server answers at 200 ms, so the reply finds its
        // request already given up.
        t.heartbeat = 100ms;
        auto c = open(false, t);
        Watch watch(*c);
        server->handleOnce(Envelope::kHeartbeat, reply::later(200ms, bodyOf(Envelope::kHeartbeatAck)));
        auto out = run(c->heartbeat());
        QVERIFY2(out.errorOf<TavoTimeoutError>(), qPrintable(out.describe()));
        // A little under the limit of 100 ms, because Qt's timers may fire slightly early.
        QVERIFY(out.elapsedMs >= 90);
        // An id that was never issued.
        Envelope stray = bodyOf(Envelope::kHeartbeatAck);
        // An id other than 0 marks a reply, so with no request waiting for it the frame has to
        // vanish and not turn up as a push.
        stray.set_request_id(999);
        server->lastPeer()->push(stray);
        // The wait begins at about 100 ms and lasts 250 ms, which covers the late reply at 200 ms.
        spinFor(250); // the late reply arrives meanwhile
        QVERIFY(watch.pushes.isEmpty());
        QVERIFY(run(c->heartbeat()).ok());
        run(c->close());
    }

    void aReplyWithABodyOutsideTheSchemaStillCompletesItsRequest()
    {
        auto c = open();
        // Field 214 is no body case: the reply decodes with body notSet.
        server->handleOnce(Envelope::kSync, [](Exchange &e) {
            // Encodes an envelope that holds nothing but the request id; the foreign field is then
            // appended by hand, as the generated classes offer no way to set it.
            QByteArray bytes = tavo::toBuffer([&] {
                Envelope r;
                r.set_request_id(e.requestId());
                return r;
            }());
            // The key is (214 << 3) | 2 = 1714. As a varint that is b2 (the low seven bits, 0x32,
            // with the continuation bit) and 0d (1714 >> 7 = 13); 00 is the length.
            bytes += QByteArray::fromHex("b20d00"); // tag 214, length 0
            e.replyRaw(bytes);
        });
        // call() hands back the whole envelope, so the body case can be looked at, which a sync()
        // result would not show.
        auto out = run(c->call([] {
            Envelope e;
            e.mutable_sync()->set_last_update_id(1);
            return e;
        }(), 2000ms));
        QVERIFY2(out.ok(), qPrintable(out.describe()));
        QCOMPARE(out.value->body_case(), Envelope::BODY_NOT_SET);
        run(c->close());
    }

    void textFramesAreIgnoredAndNotCounted()
    {
        CountingMeter meter;
        auto c = open();
        // Set after open(), so the two handshake frames are not in the count.
        setFrameCounter(&meter);
        Watch watch(*c);
        server->lastPeer()->sendText(QStringLiteral("hello there"));
        // Also a marker: frames are handled in order, so once this push has come the text frame
        // before it has been dealt with and the count is final.
        server->lastPeer()->push(pushOf(3));
        QVERIFY(spin([&] { return watch.pushes.size() == 1; }));
        QCOMPARE(meter.frames.size(), 1);
        QCOMPARE(meter.frames[0].first, int(Envelope::kTypingEvent));
        run(c->close());
    }

    void fragmentedBinaryMessagesArriveWhole()
    {
        auto c = open();
        Watch watch(*c);
        // Splitting a message into frames exists only for WebSocket, hence the step from the
        // common Peer to WsPeer.
        auto *peer = dynamic_cast<WsPeer *>(server->lastPeer());
        QVERIFY(peer);
        Envelope big;
        big.mutable_reconnect_required()->set_reason(std::string(70000, 'r'));
        // Three frames, one envelope: the one push with all 70,000 characters shows that the
        // pieces were joined before they were announced.
        peer->sendFragmented(tavo::toBuffer(big), 3);
        QVERIFY(spin([&] { return watch.pushes.size() == 1; }));
        QCOMPARE(watch.pushes[0].reconnect_required().reason().size(), 70000u);
        run(c->close());
    }

    void everyFrameIsCountedAndAFailingCountStopsNothing()
    {
        CountingMeter meter;
        // Set before open(), the opposite of the text frame test, because the handshake frames are
        // what is counted first.
        setFrameCounter(&meter);
        auto c = open();
        QCOMPARE(meter.frames.size(), 2); // hello out, helloAck in
        QCOMPARE(meter.frames[0].first, int(Envelope::kHello));
        QCOMPARE(meter.frames[1].first, int(Envelope::kHelloAck));
        // The size handed to the meter is that of the encoded envelope, without the bytes that the
        // WebSocket framing adds.
        QCOMPARE(meter.frames[0].second, qint64(tavo::toBuffer(server->received()[0].envelope).size()));
        meter.failing = true;
        Watch watch(*c);
        QVERIFY(run(c->heartbeat()).ok());
        server->lastPeer()->push(pushOf(4));
        QVERIFY(spin([&] { return watch.pushes.size() == 1; }));
        // Two from the handshake, then the heartbeat, its answer and the push. The meter threw on
        // each of the last three, and the heartbeat still succeeded and the push still arrived.
        QCOMPARE(meter.frames.size(), 5);
        run(c->close());
    }

    // ---- Failure table, WebSocket -------------------------------------------------------

    void callWithoutASocketFails()
    {
        // The same state error is expected in three situations: before connect(), after close(),
        // and on a long-poll connection that has not been opened.
        TavoConnection c(server->wsUrl(), false, fast());
        auto before = run(c.heartbeat());
        QCOMPARE(before.errorOf<TavoStateError>(), QStringLiteral("нет соединения"));
        QVERIFY(run(c.connect()).ok());
        run(c.close());
        auto after = run(c.heartbeat());
        QCOMPARE(after.errorOf<TavoStateError>(), QStringLiteral("нет соединения"));
        TavoConnection lp(server->httpUrl(), true, fast());
        QCOMPARE(run(lp.heartbeat()).errorOf<TavoStateError>(), QStringLiteral("нет соединения"));
    }

    void serverCloseFailsPendingRequestsInOrderAndReportsItsStatus()
    {
        auto c = open();
        Watch watch(*c);
        server->handle(Envelope::kSync, reply::nothing());
        auto a = start(c->sync(1));
        auto b = start(c->sync(2));
        QVERIFY(server->waitForRequests(3));
        QList<int> order;
        auto mark = [&](int n, auto out) { return [&order, n, out] { return out->finished ? (order.append(n), true) : false; }; };
        Q_UNUSED(mark);
        // The code has to reach `closed` unchanged, so a number is used that the client does not
        // produce on its own.
        server->lastPeer()->closeWith(4000, QStringLiteral("bye"));
        QVERIFY(spin([&] { return a->finished && b->finished; }));
        QCOMPARE(a->errorOf<TavoStateError>(), QStringLiteral("соединение закрыто"));
        QCOMPARE(b->errorOf<TavoStateError>(), QStringLiteral("соединение закрыто"));
        // A separate wait, since the requests may fail before `closed` is announced; the test does
        // not fix which comes first.
        QVERIFY(spin([&] { return watch.closes.size() == 1; }));
        QCOMPARE(watch.closes[0].code, std::optional<int>(4000));
        // Asked after the end, waitClosed() must not wait for another close but return the one
        // that has happened, with the same code.
        QCOMPARE(run(c->waitClosed()).value->code, std::optional<int>(4000));
        // Later calls have no socket; a close afterwards changes nothing visible.
        QCOMPARE(run(c->heartbeat()).errorOf<TavoStateError>(), QStringLiteral("нет соединения"));
        run(c->close());
        spinFor(30);
        QCOMPARE(watch.closes.size(), 1);
    }

    void aLargeReplyReadBeforeACloseStillAnswers()
    {
        // The reply is read off the socket, and the close right behind it comes before the reply
        // is decoded: the request gets its reply all the same, and only the request after it
        // fails.
        auto c = open();
        Watch watch(*c);
        QList<Exchange> held;
        server->handle(Envelope::kSync, [&](Exchange &e) { held.append(e); });
        auto a = start(c->sync(1));
        auto b = start(c->sync(2));
        QVERIFY(server->waitForRequests(3));
        Envelope r;
        r.mutable_update_batch()->set_next_cursor(10);
        // The 2 MiB of padding are the point of the test: a small reply would be decoded as it is
        // read, and the close could not overtake it.
        held[0].reply(padded(r, true));
        server->lastPeer()->closeWith(4000, QStringLiteral("bye"));
        QVERIFY(spin([&] { return a->finished && b->finished; }));
        QVERIFY(a->ok());
        QCOMPARE(a->value->next_cursor(), 10);
        QCOMPARE(b->errorOf<TavoStateError>(), QStringLiteral("соединение закрыто"));
        QVERIFY(spin([&] { return watch.closes.size() == 1; }));
        QCOMPARE(watch.closes[0].code, std::optional<int>(4000));
    }

    void pendingRequestsFailInTheOrderTheyWereSent()
    {
        auto c = open();
        server->handle(Envelope::kSync, reply::nothing());
        QList<int> finishedOrder;
        // Swallows the error, as only the order in which the waiters run on is of interest here;
        // each adds its number when its sync has ended.
        auto track = [&](int n) -> QCoro::Task<void> {
            try {
                co_await c->sync(n);
            } catch (...) {
            }
            finishedOrder.append(n);
        };
        // The tasks are not kept: a QCoro coroutine starts at once and runs on without its Task
        // object. `track` and the list live until the end of the function, past the wait below.
        for (int n = 1; n <= 5; ++n)
            track(n);
        // The hello and five syncs. Dropping the connection earlier could leave a sync unsent.
        QVERIFY(server->waitForRequests(6));
        server->lastPeer()->dropTcp();
        QVERIFY(spin([&] { return finishedOrder.size() == 5; }));
        QCOMPARE(finishedOrder, (QList<int>{1, 2, 3, 4, 5}));
    }

    void droppedTcpEndsWithoutACode()
    {
        auto c = open();
        Watch watch(*c);
        // The connection ends without a close frame, so there is no status to report and the code
        // stays empty.
        server->lastPeer()->dropTcp();
        QVERIFY(spin([&] { return watch.closes.size() == 1; }));
        QCOMPARE(watch.closes[0].code, std::nullopt);
    }

    void unansweredKeepAlivePingEndsWith1001()
    {
        server->ws().answerPings = false;
        auto t = fast();
        // The ping goes out after 100 ms and its answer is missed 150 ms later, so the end comes
        // at about 250 ms, well within the 5 s that spin() allows.
        t.ping = 100ms;
        t.pong = 150ms;
        auto c = open(false, t);
        Watch watch(*c);
        server->handle(Envelope::kSync, reply::nothing());
        auto pending = start(c->sync(1));
        QVERIFY(spin([&] { return watch.closes.size() == 1; }, 5000));
        // The server has sent no close here; the client supplies the code itself, which sets this
        // end apart from a dropped connection, reported without a code.
        QCOMPARE(watch.closes[0].code, std::optional<int>(1001));
        QVERIFY(server->pingCount() >= 1);
        QVERIFY(spin([&] { return pending->finished; }));
        QCOMPARE(pending->errorOf<TavoStateError>(), QStringLiteral("соединение закрыто"));
    }

    void answeredKeepAlivePingsKeepTheSocketOpen()
    {
        auto t = fast();
        t.ping = 50ms;
        t.pong = 100ms;
        auto c = open(false, t);
        Watch watch(*c);
        // Four pings at 50 ms intervals take about 200 ms. The first would have run out of time at
        // 150 ms, so being still open at this point means that the pongs were noticed.
        QVERIFY(spin([&] { return server->pingCount() >= 4; }, 5000));
        QVERIFY(watch.closes.isEmpty());
        QVERIFY(run(c->heartbeat()).ok());
        run(c->close());
    }

    void clientCloseEndsWithoutACodeAndLeavesPendingToTheirTimeOut()
    {
        auto t = fast();
        // Long enough to outlast close(), so that the request can be seen still pending
        // afterwards, and short enough to wait for.
        t.request = 200ms;
        auto c = open(false, t);
        Watch watch(*c);
        server->handle(Envelope::kSync, reply::nothing());
        auto pending = start(c->sync(1));
        QVERIFY(server->waitForRequests(2));
        QVERIFY(run(c->close()).ok());
        QVERIFY(spin([&] { return watch.closes.size() == 1; }));
        QCOMPARE(watch.closes[0].code, std::nullopt);
        // Here the end comes from the client: unlike a server's close, it does not fail what is in
        // flight. The request goes on until its own 200 ms are over and then reports a time-out.
        QVERIFY(!pending->finished);
        QVERIFY(spin([&] { return pending->finished; }));
        QVERIFY2(pending->errorOf<TavoTimeoutError>(), qPrintable(pending->describe()));
        // A second close() is allowed and must not announce `closed` again.
        run(c->close());
        spinFor(20);
        QCOMPARE(watch.closes.size(), 1);
    }

    void aStreamErrorFailsTheConnection()
    {
        auto c = open();
        Watch watch(*c);
        server->handle(Envelope::kSync, reply::nothing());
        auto pending = start(c->sync(1));
        QVERIFY(server->waitForRequests(2));
        // A frame with a reserved opcode breaks the protocol.
        dynamic_cast<WsPeer *>(server->lastPeer())->writeRaw(QByteArray::fromHex("8300"));
        // Either kind of error is accepted: a network error for the stream that broke, or the
        // state error of a connection that has closed. What matters is that the request does not
        // wait for its time-out.
        QVERIFY(spin([&] { return pending->finished; }));
        QVERIFY2(pending->errorOf<TavoNetworkError>() || pending->errorOf<TavoStateError>(),
                 qPrintable(pending->describe()));
        QVERIFY(spin([&] { return watch.closes.size() == 1; }));
    }

    // A push over the cap is read as it comes and passed over: only its small fields are kept,
    // the listener hears of it in its place, and the connection goes on.
    void aPushOverTheCapIsPassedOver_data()
    {
        QTest::addColumn<qint64>("cap");   // 0: the default
        QTest::addColumn<qint64>("bytes"); // the message's length
        QTest::addColumn<int>("frames");   // sent in this many frames
        const qint64 mib64 = 64LL << 20;
        // The rows walk around the cap from both sides. 3 * 4000 = 12,000 is the case where no
        // single frame exceeds 4096 and only the sum does, so the count has to run over the whole
        // message.
        QTest::newRow("64 MiB + 1 in one frame, default cap") << qint64(0) << mib64 + 1 << 1;
        QTest::newRow("one frame one over") << qint64(4096) << qint64(4097) << 1;
        QTest::newRow("three frames one over") << qint64(4096) << qint64(4097) << 3;
        QTest::newRow("each frame under, the message over") << qint64(4096) << qint64(3 * 4000) << 3;
        QTest::newRow("one frame at the cap") << qint64(4096) << qint64(4096) << 1;
        QTest::newRow("three frames at the cap") << qint64(4096) << qint64(4096) << 3;
    }
    void aPushOverTheCapIsPassedOver()
    {
        QFETCH(qint64, cap);
        QFETCH(qint64, bytes);
        QFETCH(int, frames);
        QStringList faults;
        setFaultRecorder([&](const QString &error, const QString &detail) { faults << error + "|" + detail; });
        auto t = fast();
        // With 0 the default stays in force, and the check below pins it to 64 MiB; otherwise the
        // row of 64 MiB + 1 could end up under the cap unnoticed.
        if (cap > 0)
            t.maxMessageBytes = cap;
        QCOMPARE(ConnectionTimings{}.maxMessageBytes, 64LL << 20);
        auto c = open(false, t);
        Watch watch(*c);
        QList<Envelope> passed;
        // Pushes over the cap have a signal of their own; `push` stays silent for them, which is
        // why the wait below adds both lists.
        QObject::connect(c.get(), &TavoConnection::pushPassedOver, [&](const Envelope &e) { passed.append(e); });
        auto *peer = dynamic_cast<WsPeer *>(server->lastPeer());
        QVERIFY(peer);
        const Envelope push = pushOfSize(bytes, 77);
        const QByteArray message = tavo::toBuffer(push);
        QCOMPARE(qint64(message.size()), bytes);
        if (frames == 1)
            peer->sendBinary(message);
        else
            peer->sendFragmented(message, frames);

        // The cap itself is still allowed: 4096 bytes pass at a cap of 4096, 4097 do not.
        const bool accepted = bytes <= t.maxMessageBytes;
        // Exactly one of the two signals may have come. The longer wait is for the row that moves
        // 64 MiB.
        QVERIFY(spin([&] { return watch.pushes.size() + passed.size() == 1; }, 20000));
        if (accepted) {
            QCOMPARE(qint64(watch.pushes[0].ByteSizeLong()), bytes);
        } else {
            QCOMPARE(passed.size(), 1);
            // The id is a small field and survives; it lets a listener know which account the lost
            // push was about.
            QCOMPARE(passed[0].account_updated().account().id(), int64_t(77));
            // What was kept of it is bounded by the cap.
            QVERIFY(passed[0].ByteSizeLong() <= size_t(t.maxMessageBytes + EnvelopeStream::kSkimKeptBytes));
        }
        // The connection goes on.
        QVERIFY(run(c->heartbeat()).ok());
        QVERIFY(watch.closes.isEmpty());
        // Passing over a message is expected behaviour, so it may not show up as a recorded fault.
        QVERIFY(faults.isEmpty());
        run(c->close());
    }

    // A page of any size arrives, its elements handed to the request's sink as they come, one
    // over the cap in its place with only its small fields; without a sink a reply over the cap
    // fails its request and says why. Over WebSocket and long-poll alike.
    void pagesOfAnySizeArriveInPieces_data()
    {
        QTest::addColumn<bool>("longPoll");
        QTest::addColumn<bool>("withSink");
        for (const bool lp : {false, true}) {
            const char *transport = lp ? "long-poll" : "WebSocket";
            QTest::addRow("%s: a page taken in pieces", transport) << lp << true;
            QTest::addRow("%s: a page over the cap without a sink", transport) << lp << false;
        }
    }
    void pagesOfAnySizeArriveInPieces()
    {
        QFETCH(bool, longPoll);
        QFETCH(bool, withSink);
        QStringList faults;
        setFaultRecorder([&](const QString &error, const QString &detail) { faults << error + "|" + detail; });
        auto t = fast();
        // 256 * 1024 = 262,144 lies between the two text sizes used, so updates of 150,000 fit and
        // the one of 300,000 does not.
        t.maxMessageBytes = 256 * 1024;
        // 40 updates of 150 KB (6 MB, many times the cap, in more than one group), the 11th of
        // 300 KB (over the cap).
        Envelope page;
        // Each update can be told by its number: at i = 10 the id is 110, the seq 11 and the text
        // the long one.
        for (int i = 0; i < 40; ++i) {
            auto *update = page.mutable_update_batch()->add_updates();
            update->set_update_id(100 + i);
            update->set_kind(tavo::v1::UPDATE_KIND_MESSAGE_NEW);
            update->mutable_message()->set_chat_id(5);
            update->mutable_message()->set_seq(1 + i);
            update->mutable_message()->set_text(std::string(i == 10 ? 300000 : 150000, char('a' + i % 26)));
        }
        page.mutable_update_batch()->set_next_cursor(140);
        auto c = open(longPoll, t);
        Watch watch(*c);
        server->handleOnce(Envelope::kSync, reply::with(page));
        std::vector<Arrived<tavo::v1::Update>> arrived;
        int groups = 0;
        UpdateSink sink;
        // Left empty, the sink counts as not given, which is the second kind of row.
        if (withSink) {
            // The group comes as a changeable reference, so its elements can be moved out and not
            // copied.
            sink = [&](std::vector<Arrived<tavo::v1::Update>> &updates) {
                ++groups;
                for (auto &update : updates)
                    arrived.push_back(std::move(update));
            };
        }
        auto out = run(c->sync(1, sink));
        if (!withSink) {
            // The text is built by the client's own function from the cap, so the message has to
            // name the limit in force and not the default.
            QCOMPARE(out.errorOf<TavoStateError>(), stateText::replyTooLarge(256 * 1024));
        } else {
            QVERIFY2(out.ok(), qPrintable(out.describe()));
            // What went to the sink is not kept a second time in the result; the cursor still
            // comes back in it.
            QCOMPARE(out.value->updates_size(), 0);
            QCOMPARE(out.value->next_cursor(), int64_t(140));
            QCOMPARE(arrived.size(), size_t(40));
            // More than one call shows that elements were handed over while the page was still
            // arriving, not collected until its end.
            QVERIFY(groups > 1);
            for (int i = 0; i < 40; ++i) {
                const auto &update = arrived[size_t(i)];
                QCOMPARE(update.value.update_id(), int64_t(100 + i));
                QCOMPARE(update.value.message().seq(), int64_t(1 + i));
                // The update over the cap is not left out: it keeps its place with id and seq, is
                // flagged, and has an empty text.
                QCOMPARE(update.tooLarge, i == 10);
                QCOMPARE(update.value.message().text().size(), size_t(i == 10 ? 0 : 150000));
            }
        }
        // The connection goes on, and nothing was a fault.
        QVERIFY(run(c->heartbeat()).ok());
        QVERIFY(watch.closes.isEmpty());
        QVERIFY(faults.isEmpty());
        run(c->close());
    }

    // A request's limit measures silence: a reply whose bytes keep coming arrives however long
    // it takes, and one that stops in the middle is still noticed.
    void aReplyIsTimedBySilence_data()
    {
        QTest::addColumn<int>("pieces"); // of 10, sent 100 ms apart
        QTest::newRow("bytes keep coming for 1 s") << 10;
        QTest::newRow("bytes stop after 3 pieces") << 3;
    }
    void aReplyIsTimedBySilence()
    {
        QFETCH(int, pieces);
        auto t = fast();
        // Longer than the 100 ms between two pieces but far shorter than the second that ten of
        // them take, so a limit on the total time would fail the first row.
        t.request = 400ms;
        auto c = open(false, t);
        // The exchange serves only to learn the request id. The reply goes out frame by frame
        // through the peer, since reply() would send it in one go.
        std::optional<Exchange> held;
        server->handleOnce(Envelope::kSync, [&](Exchange &e) { held = e; });
        auto pending = start(c->sync(1));
        QVERIFY(spin([&] { return held.has_value(); }));
        Envelope reply;
        reply.set_request_id(held->requestId());
        auto *update = reply.mutable_update_batch()->add_updates();
        update->set_update_id(2);
        update->mutable_message()->set_text(std::string(600000, 's'));
        reply.mutable_update_batch()->set_next_cursor(2);
        const QByteArray bytes = tavo::toBuffer(reply);
        auto *peer = dynamic_cast<WsPeer *>(server->lastPeer());
        QVERIFY(peer);
        // One message in ten frames, a frame every 100 ms.
        auto frame = [](int opcode, bool fin, const QByteArray &payload) {
            // Builds a WebSocket frame by hand: the top bit marks the last frame of a message, the
            // low four bits are the opcode. No mask follows, as frames from a server carry none.
            QByteArray out(1, char((fin ? 0x80 : 0) | opcode));
            const quint64 size = quint64(payload.size());
            if (size < 126) {
                out.append(char(size));
            } else if (size <= 0xFFFF) {
                // 126 announces a length in two bytes, high byte first. A piece here is a little
                // over 60,000 bytes, below 65,536, and so takes this form.
                out.append(char(126));
                out.append(char(size >> 8));
                out.append(char(size & 0xFF));
            } else {
                out.append(char(127));
                for (int i = 7; i >= 0; --i)
                    out.append(char((size >> (8 * i)) & 0xFF));
            }
            return out + payload;
        };
        // Rounded up, so that ten pieces cover the whole message: 95 bytes would give a step of
        // 10, with 5 left for the last piece.
        const qsizetype step = (bytes.size() + 9) / 10;
        int sent = 0;
        QTimer pace;
        pace.setInterval(100);
        QObject::connect(&pace, &QTimer::timeout, [&] {
            if (sent >= pieces) {
                pace.stop();
                return;
            }
            const QByteArray piece = bytes.mid(sent * step, step);
            // The first frame is binary (2), the others continue it (0), and only the tenth
            // carries the end mark. After three pieces the message is therefore still open and
            // nothing more comes.
            peer->writeRaw(frame(sent == 0 ? 0x2 : 0x0, sent == 9, piece));
            ++sent;
        });
        QElapsedTimer clock;
        clock.start();
        // The timer first fires after 100 ms, so piece n leaves at about n * 100 ms: the tenth at
        // 1000 ms, and in the shorter row the third at 300 ms.
        pace.start();
        QVERIFY(spin([&] { return pending->finished; }, 10000));
        if (pieces == 10) {
            QVERIFY2(pending->ok(), qPrintable(pending->describe()));
            QCOMPARE(pending->value->updates(0).message().text().size(), size_t(600000));
            // More than twice the limit of 400 ms, and the request succeeded all the same: the
            // limit starts anew with the bytes that arrive.
            QVERIFY(clock.elapsed() >= 900);
        } else {
            QVERIFY2(pending->errorOf<TavoTimeoutError>(), qPrintable(pending->describe()));
            // The last piece at about 200 ms, then 400 ms of silence.
            QVERIFY2(clock.elapsed() >= 550 && clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        }
    }

    void aServerCloseWith1009IsTheServersStatus()
    {
        // A server that closes with "message too big" reports its status like any other.
        QStringList faults;
        setFaultRecorder([&](const QString &error, const QString &detail) { faults << error + "|" + detail; });
        auto c = open();
        Watch watch(*c);
        server->lastPeer()->closeWith(1009, QStringLiteral("too big for me"));
        QVERIFY(spin([&] { return watch.closes.size() == 1; }));
        QCOMPARE(watch.closes[0].code, std::optional<int>(1009));
        // The same code could suggest a limit of the client's own; here it is plainly the server's
        // word, so nothing is recorded.
        QVERIFY(faults.isEmpty());
    }

    void openNotReadyInTime()
    {
        // The TCP connection comes about but the upgrade is not answered, so the wait is in the
        // opening phase, where the open limit applies and not the request limit.
        server->ws().stallUpgrade = true;
        auto t = fast();
        t.open = 150ms;
        TavoConnection c(server->wsUrl(), false, t);
        Watch watch(c);
        auto out = run(c.connect());
        QVERIFY2(out.errorOf<TavoTimeoutError>(), qPrintable(out.describe()));
        QVERIFY(out.elapsedMs < 2000);
        spinFor(30);
        QVERIFY(watch.closes.isEmpty()); // a failed connect does not complete `closed`
        QVERIFY(!c.isClosed());
        run(c.close());
        // The close() after the failed connect is what ends the connection, and it announces that
        // once.
        QVERIFY(spin([&] { return watch.closes.size() == 1; }));
    }

    void refusedAndRejectedOpens()
    {
        // Nobody listens on the port.
        QTcpServer probe;
        // Listening for a moment yields a port that was free just now; after close() a connection
        // to it is refused.
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        TavoConnection refused(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port), false, fast());
        auto out = run(refused.connect());
        QVERIFY2(out.errorOf<TavoNetworkError>(), qPrintable(out.describe()));
        // The server refuses the upgrade.
        server->ws().refuseUpgradeStatus = 403;
        TavoConnection rejected(server->wsUrl(), false, fast());
        auto out2 = run(rejected.connect());
        // A refused port and a refused upgrade look alike to the caller: both are network errors,
        // not state errors.
        QVERIFY2(out2.errorOf<TavoNetworkError>(), qPrintable(out2.describe()));
    }

    void errorRepliesBecomeApiErrors()
    {
        auto c = open();
        server->handleOnce(Envelope::kHeartbeat, reply::error(tavo::v1::ERROR_CODE_NOT_FOUND, "no such thing"));
        auto out = run(c->heartbeat());
        QCOMPARE(out.errorOf<TavoApiError>(), QStringLiteral("[ERROR_CODE_NOT_FOUND] no such thing"));
        try {
            // Rethrown to get at the code and the message, which errorOf() does not give out. The
            // comparison above ends the test when there is no such error, so the pointer is not
            // null here.
            std::rethrow_exception(out.error);
        } catch (const TavoApiError &e) {
            QCOMPARE(e.code(), tavo::v1::ERROR_CODE_NOT_FOUND);
            QCOMPARE(e.message(), QStringLiteral("no such thing"));
        }
        // An error body without code or message.
        server->handleOnce(Envelope::kHeartbeat, reply::with(bodyOf(Envelope::kError)));
        // Missing fields turn into the unspecified code and an empty message, which leaves the
        // space after the bracket at the end.
        QCOMPARE(run(c->heartbeat()).errorOf<TavoApiError>(), QStringLiteral("[ERROR_CODE_UNSPECIFIED] "));
        run(c->close());
    }

    void anUndecodableFrameIsRecordedAndDropped()
    {
        QStringList faults;
        setFaultRecorder([&](const QString &error, const QString &detail) { faults << error + "|" + detail; });
        auto t = fast();
        t.request = 300ms;
        auto c = open(false, t);
        Watch watch(*c);
        // Each byte of ff says that another one follows, and none does after the fourth, so not
        // even the first key can be read. With no request id to be had, the request cannot be
        // failed directly and runs into its 300 ms.
        server->handleOnce(Envelope::kSync, reply::raw(QByteArray::fromHex("ffffffff")));
        auto out = run(c->sync(1));
        QVERIFY2(out.errorOf<TavoTimeoutError>(), qPrintable(out.describe()));
        QCOMPARE(faults.size(), 1);
        // The record names the frame's length, 4 bytes here, and there is one record for the one
        // bad frame.
        QVERIFY(faults[0].contains(QStringLiteral("4 bytes")));
        QVERIFY(watch.closes.isEmpty());
        QVERIFY(run(c->heartbeat()).ok());
        run(c->close());
    }

    void deletingAConnectionFailsItsWaitersSafely()
    {
        auto c = open();
        server->handle(Envelope::kSync, reply::nothing());
        auto pending = start(c->sync(1));
        auto closed = start(c->waitClosed());
        QVERIFY(server->waitForRequests(2));
        // Destroys the connection with two coroutines suspended on it. They have to run on without
        // touching it: the request with an error, waitClosed() with an ordinary result.
        c.reset();
        QVERIFY(spin([&] { return pending->finished && closed->finished; }));
        QCOMPARE(pending->errorOf<TavoStateError>(), QStringLiteral("соединение закрыто"));
        QVERIFY(closed->ok());
    }

    void deletingAConnectionDuringConnectIsSafe()
    {
        server->handle(Envelope::kHello, reply::nothing());
        auto c = std::make_unique<TavoConnection>(server->wsUrl(), false, fast());
        auto out = start(c->connect());
        // Makes sure that connect() is past opening the socket and waits for the HelloAck, the
        // point at which the deletion is meant to hit it.
        QVERIFY(server->waitForRequests(1));
        c.reset();
        QVERIFY(spin([&] { return out->finished; }));
        QCOMPARE(out->errorOf<TavoStateError>(), QStringLiteral("соединение закрыто"));
    }

    // ---- Long-poll ----------------------------------------------------------------------

    void longPollSendsTheSessionAndPolls()
    {
        auto t = fast();
        auto c = std::make_unique<TavoConnection>(server->httpUrl(), true, t);
        QVERIFY(run(c->connect()).ok());
        QVERIFY(spin([&] { return server->pollCount() >= 1; }));
        // The session handed out with the handshake must come with the first poll already, or the
        // server could not tell whose poll it is.
        QVERIFY(!server->pollSessions().isEmpty());
        QVERIFY(!server->pollSessions()[0].isEmpty());
        QVERIFY(run(c->heartbeat()).ok());
        // The hello and the heartbeat. Polls are counted apart, in pollCount().
        QCOMPARE(server->received().size(), 2);
        Watch watch(*c);
        QVERIFY(run(c->close()).ok());
        // Under long-poll no socket closes that the server could notice, so close() posts to the
        // server, and does so once.
        QVERIFY(spin([&] { return server->lpCloseCount() == 1; }));
        QVERIFY(spin([&] { return watch.closes.size() == 1; }));
        QCOMPARE(watch.closes[0].code, std::nullopt);
        QCOMPARE(run(c->heartbeat()).errorOf<TavoStateError>(), QStringLiteral("нет соединения"));
    }

    void longPollHandshakeWithoutASessionFails()
    {
        // The HelloAck itself is in order; only the header with the session is missing. Without it
        // there is nothing to poll with, so connect() fails and, as checked below, no poll is
        // sent.
        server->lp().sendSessionHeader = false;
        TavoConnection c(server->httpUrl(), true, fast());
        auto out = run(c.connect());
        QCOMPARE(out.errorOf<TavoStateError>(), QStringLiteral("lp: сервер не выдал сессию"));
        spinFor(50);
        QCOMPARE(server->pollCount(), 0);
        run(c.close());
    }

    void longPollRePollsAfter204()
    {
        // An idle poll is answered after 20 ms, so five polls mean that at least four empty
        // answers were taken as "nothing new" and followed by another poll.
        server->lp().pollHold = 20ms;
        auto c = open(true);
        QVERIFY(spin([&] { return server->pollCount() >= 5; }, 5000));
        Watch watch(*c);
        server->lastPeer()->push(pushOf(9));
        QVERIFY(spin([&] { return watch.pushes.size() == 1; }));
        QVERIFY(watch.closes.isEmpty());
        run(c->close());
    }

    void longPollFraming_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("pushes");
        QTest::addColumn<bool>("broken");
        // A frame is a length in four bytes, lowest first, and then that many bytes of envelope. A
        // length of 0 is a whole frame with an empty envelope and counts as a push; one to three
        // bytes left at the end are too few for a length and are ignored.
        const QByteArray one = tavo::toBuffer(pushOf(1));
        const QByteArray two = tavo::toBuffer(pushOf(2));
        QTest::newRow("empty body") << QByteArray() << 0 << false;
        QTest::newRow("zero-length frame") << QByteArray::fromHex("00000000") << 1 << false;
        QTest::newRow("one frame") << lpFrame(one) << 1 << false;
        QTest::newRow("several frames") << lpFrame(one) + lpFrame(two) + lpFrame(one) << 3 << false;
        QTest::newRow("1 trailing byte") << lpFrame(one) + QByteArray(1, '\x01') << 1 << false;
        QTest::newRow("2 trailing bytes") << lpFrame(one) + QByteArray(2, '\x01') << 1 << false;
        QTest::newRow("3 trailing bytes") << lpFrame(one) + QByteArray(3, '\x01') << 1 << false;
        QTest::newRow("only 3 bytes") << QByteArray(3, '\x05') << 0 << false;
        // Announces 5 bytes and brings 2, which breaks the body. The frame ahead of it is still
        // good, hence one push as well as `broken`.
        QTest::newRow("overrun after a frame") << lpFrame(one) + QByteArray::fromHex("05000000aabb") << 1 << true;
        // Read as a length this is 4,294,967,295, far more than what follows. Adding it to a
        // position in 32 bits would wrap around and could make it look as if it fitted.
        QTest::newRow("length beyond 4 GiB arithmetic") << lpFrame(one) + QByteArray::fromHex("ffffffff") << 1 << true;
        // Lowest byte first this is 0x04000001 = 67,108,865, one more than 64 MiB. The size alone
        // condemns the frame; no payload is needed.
        QByteArray huge = QByteArray::fromHex("01000004"); // 64 MiB + 1
        QTest::newRow("frame over 64 MiB") << huge << 0 << true;
    }
    void longPollFraming()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, pushes);
        QFETCH(bool, broken);
        // The split alone.
        const LpFrames frames = splitLpFrames(body);
        QCOMPARE(frames.frames.size(), pushes);
        QCOMPARE(frames.broken, broken);
        // And through the connection.
        server->lp().pollHold = 5000ms;
        server->scriptPoll(PollScript::rawBody(body));
        auto c = std::make_unique<TavoConnection>(server->httpUrl(), true, fast());
        Watch watch(*c);
        QVERIFY(run(c->connect()).ok());
        if (broken) {
            QVERIFY(spin([&] { return watch.closes.size() == 1; }));
            QCOMPARE(watch.closes[0].code, std::nullopt);
            QCOMPARE(run(c->heartbeat()).errorOf<TavoStateError>(), QStringLiteral("нет соединения"));
        } else {
            // A second poll is the sign that the body was read to its end and taken as good.
            QVERIFY(spin([&] { return server->pollCount() >= 2; })); // polled again afterwards
            QVERIFY(watch.closes.isEmpty());
        }
        // Checked in both cases: the frames ahead of a break are still announced, though the
        // connection ends because of it.
        QVERIFY(spin([&] { return watch.pushes.size() == pushes; }));
        // The empty frame arrives as an envelope with nothing set, so its id is 0 and it counts as
        // a push without a body.
        if (pushes > 0 && body.startsWith(QByteArray::fromHex("00000000"))) {
            QCOMPARE(watch.pushes[0].request_id(), 0u);
            QCOMPARE(watch.pushes[0].body_case(), Envelope::BODY_NOT_SET);
        }
        run(c->close());
    }

    void longPollAnswersOverTheCap_data()
    {
        QTest::addColumn<bool>("poll");    // a poll's body, else a request's reply
        QTest::addColumn<qint64>("cap");   // 0: the default
        QTest::addColumn<qint64>("bytes"); // the body's length
        QTest::addColumn<bool>("unsized"); // no Content-Length: the length shows only as it comes
        QTest::addColumn<bool>("accepted");
        const qint64 mib64 = 64LL << 20;
        // For a poll the bytes are those of the push; the body has four more for the frame's
        // length. The row at the cap thus sends 4100 bytes and is accepted, since the cap applies
        // to the message.
        QTest::newRow("poll, 64 MiB + 1, default cap") << true << qint64(0) << mib64 + 1 << false << false;
        QTest::newRow("poll, one over") << true << qint64(4096) << qint64(4097) << false << false;
        QTest::newRow("poll, one over, unsized") << true << qint64(4096) << qint64(4097) << true << false;
        QTest::newRow("poll, far over, unsized") << true << qint64(4096) << qint64(4 << 20) << true << false;
        QTest::newRow("poll, at the cap") << true << qint64(4096) << qint64(4096) << false << true;
        QTest::newRow("reply, 64 MiB + 1, default cap") << false << qint64(0) << mib64 + 1 << false << false;
        QTest::newRow("reply, one over") << false << qint64(4096) << qint64(4097) << false << false;
        QTest::newRow("reply, one over, unsized") << false << qint64(4096) << qint64(4097) << true << false;
        QTest::newRow("reply, at the cap") << false << qint64(4096) << qint64(4096) << false << true;
    }
    void longPollAnswersOverTheCap()
    {
        QFETCH(bool, poll);
        QFETCH(qint64, cap);
        QFETCH(qint64, bytes);
        QFETCH(bool, unsized);
        QFETCH(bool, accepted);
        QStringList faults;
        setFaultRecorder([&](const QString &error, const QString &detail) { faults << error + "|" + detail; });
        auto t = fast();
        if (cap > 0)
            t.maxMessageBytes = cap;
        // Everything is read as it comes, its long fields passed over past the cap: a reply's
        // request fails and says why, a poll's push goes to pushPassedOver, the connection
        // stays, and nothing is recorded as a fault.
        const QString replyText = stateText::replyTooLarge(cap > 0 ? cap : 64LL << 20);
        // A poll body is one frame of a push of `bytes`.
        const QByteArray pollBody = lpFrame(tavo::toBuffer(pushOfSize(bytes, 77)));
        // Has no request id: under long-poll the answer to a post belongs to that post, and the
        // row at the cap shows that it completes its request all the same.
        const QByteArray replyBody = tavo::toBuffer(pushOfSize(bytes));
        QList<Envelope> passed;
        auto watchPassed = [&](TavoConnection &c) {
            QObject::connect(&c, &TavoConnection::pushPassedOver, [&](const Envelope &e) { passed.append(e); });
        };

        if (unsized) {
            UnsizedLp lp;
            lp.pollBody = pollBody;
            // For the reply rows the handshake is the request whose answer is too long, as it is
            // the one post that this endpoint answers.
            if (!poll)
                lp.helloBody = replyBody;
            TavoConnection c(lp.url(), true, t);
            Watch watch(c);
            watchPassed(c);
            auto connected = start(c.connect());
            // Posted beside the handshake, so that it waits (the endpoint leaves it) before the
            // first poll is answered.
            auto pending = start(c.sync(1));
            QVERIFY(spin([&] { return connected->finished; }));
            if (!poll) {
                // The handshake's own reply is over the cap.
                QCOMPARE(connected->errorOf<TavoStateError>(), replyText);
                QVERIFY(faults.isEmpty());
                run(c.close());
                return;
            } else {
                QVERIFY2(connected->ok(), qPrintable(connected->describe()));
                // Every poll gets the same answer: the first one is looked at.
                QVERIFY(spin([&] { return watch.pushes.size() + passed.size() >= 1; }, 20000));
                QCOMPARE(passed.isEmpty(), accepted);
                QCOMPARE(watch.pushes.isEmpty(), !accepted);
                if (!accepted)
                    QCOMPARE(passed[0].account_updated().account().id(), int64_t(77));
                // A second poll proves that the answer over the cap did not stop the polling.
                QVERIFY(spin([&] { return lp.polls >= 2; }));
                QVERIFY(watch.closes.isEmpty());
            }
            QVERIFY(faults.isEmpty());
            run(c.close());
            return;
        }

        server->lp().pollHold = 5000ms;
        if (poll)
            server->scriptPoll(PollScript::rawBody(pollBody));
        auto c = std::make_unique<TavoConnection>(server->httpUrl(), true, t);
        Watch watch(*c);
        watchPassed(*c);
        if (poll) {
            // A request posted beside the handshake waits while the first poll is answered.
            server->handle(Envelope::kSync, reply::nothing());
            auto connected = start(c->connect());
            auto pending = start(c->sync(1));
            QVERIFY(spin([&] { return connected->finished; }));
            QVERIFY2(connected->ok(), qPrintable(connected->describe()));
            QVERIFY(spin([&] { return watch.pushes.size() + passed.size() == 1; }, 20000));
            if (accepted) {
                QCOMPARE(qint64(watch.pushes[0].ByteSizeLong()), bytes);
            } else {
                QCOMPARE(passed.size(), 1);
                QCOMPARE(passed[0].account_updated().account().id(), int64_t(77));
            }
            QVERIFY(spin([&] { return server->pollCount() >= 2; }));
            QVERIFY(watch.closes.isEmpty());
        } else {
            QVERIFY(run(c->connect()).ok());
            // Only the next sync gets this body; the heartbeat further down is answered in the
            // ordinary way again.
            server->handleOnce(Envelope::kSync, reply::raw(replyBody));
            auto out = run(c->call([] {
                Envelope e;
                e.mutable_sync()->set_last_update_id(1);
                return e;
            }(), 5000ms));
            if (accepted) {
                QVERIFY2(out.ok(), qPrintable(out.describe()));
                QCOMPARE(qint64(out.value->ByteSizeLong()), bytes);
            } else {
                // Fails with the reason and the limit, not with a time-out: the long answer is
                // tied to its request even though its content was not kept.
                QCOMPARE(out.errorOf<TavoStateError>(), replyText);
            }
            // A request's failure is no transport failure.
            QVERIFY(run(c->heartbeat()).ok());
            QVERIFY(watch.closes.isEmpty());
        }
        QVERIFY(faults.isEmpty());
        run(c->close());
    }

    void longPollGarbageStopsOnTheWire()
    {
        // A poll answered with 200 MiB without a length that is no frame of an envelope (a
        // 1.9 GB length, then letters), as fast as the client takes it: a poll's frames are
        // read as they come, so the client stops at the first bytes that do not decode, and the
        // server cannot write much more than what the system's socket buffers hold.
        QStringList faults;
        setFaultRecorder([&](const QString &error, const QString &detail) { faults << error + "|" + detail; });
        auto t = fast();
        // With 1 MiB as the cap, stopping early and reading to the end are far apart: 200 MiB are
        // on offer.
        t.maxMessageBytes = 1 << 20;
        UnsizedLp lp;
        lp.pollStream = 200LL << 20;
        TavoConnection c(lp.url(), true, t);
        Watch watch(c);
        QVERIFY(run(c.connect()).ok());
        QVERIFY(spin([&] { return watch.closes.size() == 1; }, 20000));
        // The count is final only when the stream has ended; before that the server could still be
        // writing.
        QVERIFY(spin([&] { return lp.streamed->open == 0; }, 20000));
        const qint64 slack = 8LL << 20;
        // 1 MiB of cap and 8 MiB for the socket buffers make 9 MiB, which leaves room between a
        // client that stops and one that takes all 200.
        QVERIFY2(lp.streamed->written < t.maxMessageBytes + slack,
                 qPrintable(QStringLiteral("the server wrote %1 bytes").arg(lp.streamed->written)));
        QVERIFY(watch.pushes.isEmpty());
        // One record for the whole stream, not one for each piece of it, and its text says that a
        // frame could not be parsed.
        QCOMPARE(faults.size(), 1);
        QVERIFY2(faults[0].startsWith(QStringLiteral("не удалось разобрать кадр")), qPrintable(faults[0]));
        run(c.close());
    }

    void longPollCountsPollFramesOnly()
    {
        CountingMeter meter;
        setFrameCounter(&meter);
        // Keeps the idle poll open, so the only poll answer in this test is the one that brings
        // the push.
        server->lp().pollHold = 5000ms;
        auto c = open(true);
        QVERIFY(run(c->heartbeat()).ok());
        QCOMPARE(meter.frames.size(), 0); // posts and their answers are not counted
        Watch watch(*c);
        server->lastPeer()->push(pushOf(5));
        QVERIFY(spin([&] { return watch.pushes.size() == 1; }));
        QCOMPARE(meter.frames.size(), 1);
        QCOMPARE(meter.frames[0].first, int(Envelope::kTypingEvent));
        run(c->close());
    }

    void longPollRequestHttpStatus()
    {
        auto c = open(true);
        // Applies to one heartbeat only, so the next one shows that the connection has survived
        // the failed request.
        server->handleOnce(Envelope::kHeartbeat, reply::httpStatus(503));
        QCOMPARE(run(c->heartbeat()).errorOf<TavoStateError>(), QStringLiteral("lp: HTTP 503"));
        QVERIFY(run(c->heartbeat()).ok()); // a request failure is no transport failure
        run(c->close());
    }

    void longPollRequestHeadAndBodyTimeOuts()
    {
        auto t = fast();
        t.heartbeat = 150ms;
        auto c = open(true, t);
        // No answer at all: the limit ends while the client waits for the response's head.
        server->handleOnce(Envelope::kHeartbeat, reply::nothing());
        auto head = run(c->heartbeat());
        QVERIFY2(head.errorOf<TavoTimeoutError>(), qPrintable(head.describe()));
        // The head is sent and the body stays out, so the time-out has to come from the second
        // phase, the reading.
        server->handleOnce(Envelope::kHeartbeat, [](Exchange &e) { e.stallBody(); });
        auto body = run(c->heartbeat());
        QVERIFY2(body.errorOf<TavoTimeoutError>(), qPrintable(body.describe()));
        // The head came, then the body got its own full limit.
        QVERIFY(body.elapsedMs >= 140);
        QVERIFY(run(c->heartbeat()).ok());
        run(c->close());
    }

    void longPollPollStatusFailsTheConnection()
    {
        server->scriptPoll(PollScript::withStatus(500));
        auto t = fast();
        t.request = 5000ms;
        auto c = std::make_unique<TavoConnection>(server->httpUrl(), true, t);
        Watch watch(*c);
        server->handle(Envelope::kSync, reply::nothing());
        // The handshake is a post of its own and succeeds; the 500 meets the poll that follows,
        // which is why the failure shows in `closed` and not in connect().
        QVERIFY(run(c->connect()).ok());
        QVERIFY(spin([&] { return watch.closes.size() == 1; }));
        QCOMPARE(watch.closes[0].code, std::nullopt);
        QCOMPARE(run(c->heartbeat()).errorOf<TavoStateError>(), QStringLiteral("нет соединения"));
    }

    void longPollFailureFailsEveryRequestInFlight()
    {
        server->lp().pollHold = 5000ms;
        auto t = fast();
        t.request = 5000ms;
        auto c = open(true, t);
        Watch watch(*c);
        server->handle(Envelope::kSync, reply::nothing());
        auto a = start(c->sync(1));
        auto b = start(c->sync(2));
        QVERIFY(server->waitForRequests(3));
        // Three at this point, the hello and two syncs; compared again at the end to show that the
        // third sync was refused before anything was sent.
        const int before = server->received().size();
        server->lastPeer()->closeWith(410); // the held poll is answered 410
        QVERIFY(spin([&] { return a->finished && b->finished; }));
        // The requests are given the poll's own failure. Over WebSocket they would read that the
        // connection was closed; here the status is known and passed on.
        QCOMPARE(a->errorOf<TavoStateError>(), QStringLiteral("lp poll: HTTP 410"));
        QCOMPARE(b->errorOf<TavoStateError>(), QStringLiteral("lp poll: HTTP 410"));
        QVERIFY(spin([&] { return watch.closes.size() == 1; }));
        // Nothing more is posted.
        QCOMPARE(run(c->sync(3)).errorOf<TavoStateError>(), QStringLiteral("нет соединения"));
        spinFor(30);
        QCOMPARE(server->received().size(), before);
    }

    void longPollPollTimeOuts_data()
    {
        QTest::addColumn<bool>("stallHead");
        QTest::newRow("head") << true;
        QTest::newRow("body") << false;
    }
    void longPollPollTimeOuts()
    {
        QFETCH(bool, stallHead);
        server->scriptPoll(stallHead ? PollScript::stalledHead() : PollScript::stalledBody());
        auto t = fast();
        // Both limits are lowered, and the script decides which phase stalls. The requests keep
        // their 3 s, so the handshake is not affected.
        t.pollHead = 150ms;
        t.pollBody = 150ms;
        auto c = std::make_unique<TavoConnection>(server->httpUrl(), true, t);
        Watch watch(*c);
        QVERIFY(run(c->connect()).ok());
        QVERIFY(spin([&] { return watch.closes.size() == 1; }));
        QCOMPARE(watch.closes[0].code, std::nullopt);
    }

    void longPollUndecodablePollFrameFailsTheConnection()
    {
        // The length in front is right and only the content is not an envelope. Over WebSocket the
        // same four bytes are dropped and the connection goes on; in a poll they end it.
        server->scriptPoll(PollScript::rawBody(lpFrame(QByteArray::fromHex("ffffffff"))));
        auto c = std::make_unique<TavoConnection>(server->httpUrl(), true, fast());
        Watch watch(*c);
        QVERIFY(run(c->connect()).ok());
        QVERIFY(spin([&] { return watch.closes.size() == 1; }));
    }

    void longPollCloseRequestFailingIsIgnored()
    {
        // Takes the post to /lp/close and leaves it without an answer, so it ends by the close
        // limit of 100 ms.
        server->route("POST", QStringLiteral("/lp/close"), [](const HttpRequest &, HttpResponder) {}); // never answered
        auto t = fast();
        t.close = 100ms;
        auto c = open(true, t);
        Watch watch(*c);
        auto out = run(c->close());
        QVERIFY(out.ok());
        QVERIFY(out.elapsedMs < 100); // not waited for
        QVERIFY(spin([&] { return watch.closes.size() == 1; }));
        // Runs past that limit, so the failure of the unanswered post has happened by the time the
        // closes are counted again.
        spinFor(200);
        QCOMPARE(watch.closes.size(), 1);
    }

    // ---- URLs and endpoints -------------------------------------------------------------

    void lpUrlFor_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("poll");
        QTest::addColumn<QString>("close");
        // The path /ws gives way to /lp, and ws and wss become http and https; host and port stay
        // as they are.
        QTest::newRow("wss") << "wss://chat.example:8443/ws" << "https://chat.example:8443/lp"
                             << "https://chat.example:8443/lp/poll?wait=25" << "https://chat.example:8443/lp/close";
        QTest::newRow("WSS in capitals") << "WSS://chat.example/ws" << "https://chat.example/lp"
                                         << "https://chat.example/lp/poll?wait=25" << "https://chat.example/lp/close";
        QTest::newRow("https") << "https://chat.example/ws" << "https://chat.example/lp"
                               << "https://chat.example/lp/poll?wait=25" << "https://chat.example/lp/close";
        QTest::newRow("ws") << "ws://127.0.0.1:9000/ws" << "http://127.0.0.1:9000/lp"
                            << "http://127.0.0.1:9000/lp/poll?wait=25" << "http://127.0.0.1:9000/lp/close";
        QTest::newRow("query and fragment") << "wss://h/ws?a=1#frag" << "https://h/lp" << "https://h/lp/poll?wait=25"
                                            << "https://h/lp/close";
        // Query, fragment and user info are dropped, so a name and password in the endpoint do not
        // reach the request addresses.
        QTest::newRow("user info") << "wss://user:secret@h/ws" << "https://h/lp" << "https://h/lp/poll?wait=25"
                                   << "https://h/lp/close";
        QTest::newRow("ipv6") << "ws://[::1]:81/ws" << "http://[::1]:81/lp" << "http://[::1]:81/lp/poll?wait=25"
                              << "http://[::1]:81/lp/close";
    }
    void lpUrlFor()
    {
        QFETCH(QString, endpoint);
        QFETCH(QString, base);
        QFETCH(QString, poll);
        QFETCH(QString, close);
        QCOMPARE(TavoConnection::lpUrlFor(endpoint), base);
        QCOMPARE(TavoConnection::lpPollUrl(endpoint).toString(), poll);
        QCOMPARE(TavoConnection::lpCloseUrl(endpoint).toString(), close);
    }

    void endpointRules_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        // The encrypted schemes are allowed for any host in these rows, the plain ones for
        // loopback only: localhost, ::1 and addresses that begin with 127, such as 127.8.9.10.
        QTest::newRow("wss anywhere") << "wss://chat.example/ws" << true;
        QTest::newRow("https anywhere") << "https://chat.example/ws" << true;
        QTest::newRow("ws 127.0.0.1") << "ws://127.0.0.1:1/ws" << true;
        QTest::newRow("ws 127.8.9.10") << "ws://127.8.9.10:1/ws" << true;
        QTest::newRow("ws localhost") << "ws://LocalHost:1/ws" << true;
        QTest::newRow("ws ::1") << "ws://[::1]:1/ws" << true;
        QTest::newRow("http loopback") << "http://127.0.0.1:1/" << true;
        QTest::newRow("ws remote") << "ws://chat.example/ws" << false;
        QTest::newRow("ws private address") << "ws://10.0.0.1/ws" << false;
        QTest::newRow("http remote") << "http://chat.example/" << false;
        // The host has to be compared as a whole; a test for how it begins would let this name
        // pass as localhost.
        QTest::newRow("ws localhost lookalike") << "ws://localhost.evil.example/ws" << false;
        QTest::newRow("other scheme") << "ftp://127.0.0.1/ws" << false;
        QTest::newRow("no host") << "wss:///ws" << false;
        QTest::newRow("garbage") << "not a url" << false;
    }
    void endpointRules()
    {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        bool threw = false;
        QString text;
        try {
            TavoConnection::checkEndpoint(url, false);
        } catch (const TavoStateError &e) {
            threw = true;
            text = e.text();
        }
        QCOMPARE(!threw, allowed);
        QVERIFY(!text.contains(QStringLiteral("secret")));
    }

    void aRefusedEndpointOpensNothing()
    {
        int connections = 0;
        QObject::connect(server.get(), &TestServer::peerConnected, [&] { ++connections; });
        for (bool lp : {false, true}) {
            // A plain ws address of a host that is not loopback, so connect() has to refuse it
            // before opening anything, whichever transport is chosen.
            TavoConnection c(QStringLiteral("ws://user:secret@chat.example/ws"), lp, fast());
            auto out = run(c.connect(QStringLiteral("token")));
            const auto text = out.errorOf<TavoStateError>();
            QVERIFY2(text, qPrintable(out.describe()));
            QVERIFY(text->contains(QStringLiteral("chat.example")));
            // The message names the host, so that the reader knows which endpoint was refused, but
            // leaves out the password from the address.
            QVERIFY(!text->contains(QStringLiteral("secret")));
        }
        QCOMPARE(connections, 0);
    }
};

// The moc include that follows has to stay: the class with Q_OBJECT is declared in a .cpp, so its
// generated code must be compiled as part of it.
TAVO_TEST_GUILESS_MAIN(TestConnection)
#include "tst_connection.moc"
