/*
 * Runs a scripted protocol server on the Qt event loop, over WebSocket and long polling at once. A
 * request frame reaches `dispatch`, which parses it, records it, finds a handler and hands it an
 * `Exchange`. Whatever the handler answers goes through the shared `ExchangeState`, which lets one
 * answer through and sends it to the waiting POST or to the peer. Pushed envelopes skip that state
 * and go straight to the peer; a long-poll peer queues them until a poll can carry them. Delayed
 * replies, held polls and the wait functions all depend on the event loop turning.
 */
#include "test_server.h"

#include "http_io.h"
#include "ws_peer.h"

#include "protocol/envelope.h"
#include "protocol/long_poll.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <QTimer>

#include <google/protobuf/descriptor.h>

namespace tavo::testserver {

// ---- Long-poll sessions -----------------------------------------------------------------

// One long-poll session: frames wait here for the next poll.
class LpPeer : public Peer {
public:
    LpPeer(quint64 id, QByteArray session, TestServer *server)
        : Peer(id, Transport::longPoll, server), _session(std::move(session)), _server(server)
    {
    }

    const QByteArray &session() const { return _session; }
    bool isOpen() const override { return _open; }

    void sendBinary(const QByteArray &bytes) override
    {
        if (!_open)
            return;
        // Each message gets its own frame, so several can be joined in the queue and leave in one
        // poll body.
        _queue += tavo::lpFrame(bytes);
        flush();
    }
    void sendText(const QString &) override { _server->noteFault(QStringLiteral("lp: no text frames")); }
    void closeWith(int, const QString & = {}) override
    {
        // A second close must not emit `gone` again. Frames still queued at the first one are not
        // sent: the held poll gets a bare 410 and `lpPeer` no longer finds the session.
        if (!_open)
            return;
        _open = false;
        if (_held.alive())
            _held.send(410);
        _held = {};
        Q_EMIT gone();
    }
    void dropTcp() override
    {
        // Only the held poll loses its connection. The session stays open and the queue is kept,
        // so the next poll carries on from there.
        if (_held.alive())
            _held.dropTcp();
        _held = {};
    }

    // A poll arrived: answer with what is queued, or hold it.
    void poll(HttpResponder responder, milliseconds hold)
    {
        if (_held.alive())
            _held.send(204); // a newer poll replaces the held one
        _held = responder;
        // Frames that came between two polls go out at once, and no hold timer is started.
        if (!_queue.isEmpty()) {
            flush();
            return;
        }
        // Ties the timer below to this one poll. If poll A starts hold 1 and poll B then replaces
        // it as hold 2, A's timer finds 1 against 2 and leaves B waiting for its own full time.
        const quint64 generation = ++_holdGeneration;
        QTimer::singleShot(hold, this, [this, generation] {
            if (generation == _holdGeneration && _held.alive()) {
                _held.send(204);
                _held = {};
            }
        });
    }

    // Closes without emitting `gone`, for a peer that serves one request outside any session:
    // pushes to it are dropped and its replies carry no session header.
    void forget() { _open = false; }

private:
    void flush()
    {
        if (!_held.alive() || _queue.isEmpty())
            return;
        // Makes the running hold timer stale, so it cannot answer a later poll early.
        ++_holdGeneration;
        // The queue is emptied in the same step that sends it, so no frame is delivered twice.
        _held.send(200, std::exchange(_queue, {}), {{"content-type", "application/octet-stream"}});
        _held = {};
    }

    QByteArray _session;
    TestServer *_server;
    // Complete frames back to back, waiting for a poll.
    QByteArray _queue;
    // The poll now waiting, at most one; reset once it is answered or dropped.
    HttpResponder _held;
    quint64 _holdGeneration = 0;
    bool _open = true;
};

// ---- Peer -------------------------------------------------------------------------------

Peer::Peer(quint64 id, Transport transport, QObject *parent) : QObject(parent), _id(id), _transport(transport) {}

void Peer::push(const Envelope &envelope) { sendBinary(tavo::toBuffer(envelope)); }

// ---- Exchange ---------------------------------------------------------------------------

struct ExchangeState {
    TestServer *server = nullptr;
    // A delayed reply can outlive the peer; this then turns null and a WebSocket reply is
    // discarded.
    QPointer<Peer> peer;
    Transport transport = Transport::webSocket;
    Envelope request;
    HttpResponder post; // the POST to answer (long-poll)
    // Set by the first answer, but also by `ignore`, which sends nothing; later replies then have
    // no effect.
    bool answered = false;

    HttpResponder responder() const { return post; }
    HttpResponder::Headers sessionHeaders() const
    {
        HttpResponder::Headers headers{{"content-type", "application/x-protobuf"}};
        auto *lp = dynamic_cast<LpPeer *>(peer.data());
        // The new session's id reaches the client here, in the answer to its Hello. A peer that
        // was closed or forgotten gets no header.
        if (lp && lp->isOpen() && server->lp().sendSessionHeader)
            headers.append({"x-tavo-session", lp->session()});
        return headers;
    }
    void deliver(const QByteArray &bytes)
    {
        if (answered)
            return;
        answered = true;
        if (transport == Transport::longPoll) {
            auto &hold = server->_replyHold;
            // Matched against the request's body case, not the reply's, and on long polling only;
            // a WebSocket reply leaves the hold armed.
            if (hold && hold->first == request.body_case()) {
                const qint64 firstBytes = std::exchange(hold, std::nullopt)->second;
                // Kept on the server because the exchange may be gone by the time
                // `releaseHeldReply` sends the rest.
                server->_heldReply = responder();
                server->_heldReply->sendFirstPart(200, bytes, firstBytes, sessionHeaders());
            } else {
                responder().send(200, bytes, sessionHeaders());
            }
        } else if (peer)
            peer->sendBinary(bytes);
    }
};

const Envelope &Exchange::request() const { return _state->request; }
Peer *Exchange::peer() const { return _state->peer; }
TestServer &Exchange::server() const { return *_state->server; }
Transport Exchange::transport() const { return _state->transport; }
bool Exchange::answered() const { return _state->answered; }

void Exchange::reply(Envelope reply)
{
    // Overwrites any id the handler set, so one prepared envelope can answer many requests.
    reply.set_request_id(_state->request.request_id());
    _state->deliver(tavo::toBuffer(reply));
}

void Exchange::replyError(tavo::v1::ErrorCode code, const QString &message)
{
    Envelope out;
    out.mutable_error()->set_code(code);
    out.mutable_error()->set_message(message.toStdString());
    reply(std::move(out));
}

// The bytes go out as given, without the request id being filled in.
void Exchange::replyRaw(const QByteArray &bytes) { _state->deliver(bytes); }

void Exchange::replyLater(milliseconds delay, Envelope reply)
{
    auto state = _state;
    reply.set_request_id(state->request.request_id());
    // The exchange does not count as answered until the timer fires, so a reply sent meanwhile
    // wins and this one is dropped. With the server as context, the timer dies with it and
    // `state->server` cannot dangle.
    QTimer::singleShot(delay, state->server, [state, bytes = tavo::toBuffer(reply)] { state->deliver(bytes); });
}

void Exchange::ignore() { _state->answered = true; }

// Over WebSocket there is no status to send, so this acts like `ignore`.
void Exchange::failHttp(int status)
{
    if (_state->answered)
        return;
    _state->answered = true;
    if (_state->transport == Transport::longPoll)
        _state->responder().send(status, {}, _state->sessionHeaders());
}

void Exchange::stallBody()
{
    if (_state->answered)
        return;
    _state->answered = true;
    // Announces 64 bytes and sends none of them, leaving the client waiting for the body.
    if (_state->transport == Transport::longPoll)
        _state->responder().sendHeadThenStall(200, 64, QByteArray(), _state->sessionHeaders());
}

namespace reply {
Handler with(Envelope reply)
{
    return [reply = std::move(reply)](Exchange &exchange) { exchange.reply(reply); };
}
Handler error(tavo::v1::ErrorCode code, const QString &message)
{
    return [code, message](Exchange &exchange) { exchange.replyError(code, message); };
}
Handler nothing()
{
    return [](Exchange &exchange) { exchange.ignore(); };
}
Handler later(milliseconds delay, Envelope reply)
{
    return [delay, reply = std::move(reply)](Exchange &exchange) { exchange.replyLater(delay, reply); };
}
Handler raw(QByteArray bytes)
{
    return [bytes = std::move(bytes)](Exchange &exchange) { exchange.replyRaw(bytes); };
}
Handler httpStatus(int status)
{
    return [status](Exchange &exchange) { exchange.failHttp(status); };
}
} // namespace reply

Envelope bodyOf(BodyCase bodyCase)
{
    Envelope out;
    // Protobuf numbers a oneof case by its field, so the case doubles as the field number.
    // Creating the empty submessage is what selects the body; an unset case (0) matches no field
    // and gives an empty envelope.
    const auto *field = Envelope::descriptor()->FindFieldByNumber(int(bodyCase));
    if (field)
        out.GetReflection()->MutableMessage(&out, field);
    return out;
}

// ---- TestServer -------------------------------------------------------------------------

TestServer::TestServer(QObject *parent) : QObject(parent)
{
    _helloAck.set_protocol_version(1);
    _helloAck.set_server_version("tavo-test-server");
    QObject::connect(&_listener, &QTcpServer::newConnection, this, &TestServer::onIncoming);
    installDefaultHandlers();
    installLongPollRoutes();
}

TestServer::~TestServer() = default;

// Loopback only. With port 0 the system picks a free one, which `port` and both URLs report
// afterwards.
bool TestServer::listen(quint16 port) { return _listener.listen(QHostAddress::LocalHost, port); }

quint16 TestServer::port() const { return _listener.serverPort(); }

QString TestServer::wsUrl() const { return QStringLiteral("ws://127.0.0.1:%1/ws").arg(port()); }

QString TestServer::httpUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

void TestServer::handle(BodyCase bodyCase, Handler handler) { _handlers[int(bodyCase)] = std::move(handler); }

void TestServer::handleOnce(BodyCase bodyCase, Handler handler)
{
    _onceHandlers[int(bodyCase)].push_back(std::move(handler));
}

void TestServer::setFallback(Handler handler) { _fallback = std::move(handler); }

// The fallback, the HTTP routes and any scripted polls stay in place.
void TestServer::clearHandlers()
{
    _handlers.clear();
    _onceHandlers.clear();
    installDefaultHandlers();
}

void TestServer::setHelloAck(tavo::v1::HelloAck ack) { _helloAck = std::move(ack); }

void TestServer::route(const QByteArray &method, const QString &path, HttpHandler handler)
{
    Route route;
    route.method = method.toUpper();
    route.prefix = path.endsWith(QLatin1Char('*'));
    route.path = route.prefix ? path.chopped(1) : path;
    route.handler = std::move(handler);
    // A later route for the same method and path replaces the earlier one.
    for (auto &existing : _routes) {
        if (existing.method == route.method && existing.path == route.path && existing.prefix == route.prefix) {
            existing = std::move(route);
            return;
        }
    }
    _routes.append(std::move(route));
}

void TestServer::holdNextReply(BodyCase bodyCase, qint64 firstBytes) { _replyHold = {bodyCase, firstBytes}; }

void TestServer::releaseHeldReply(qint64 bytes)
{
    // Can be called repeatedly to let a reply trickle out; the responder is let go once `sendMore`
    // returns true.
    if (_heldReply && _heldReply->sendMore(bytes))
        _heldReply.reset();
}

void TestServer::scriptPoll(PollScript script) { _pollScripts.push_back(std::move(script)); }

QList<Peer *> TestServer::peers() const
{
    QList<Peer *> out;
    for (const auto &peer : _peers)
        if (peer)
            out.append(peer);
    return out;
}

Peer *TestServer::lastPeer() const
{
    for (auto it = _peers.crbegin(); it != _peers.crend(); ++it)
        if (*it)
            return *it;
    return nullptr;
}

void TestServer::pushToAll(const Envelope &envelope)
{
    for (Peer *peer : peers())
        if (peer->isOpen())
            peer->push(envelope);
}

namespace {
template <typename Predicate>
bool spinUntil(Predicate done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // timeout of 0.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // `processEvents` does not carry out `deleteLater`, so those deletions are run here
        // explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}
} // namespace

bool TestServer::waitForPeers(int count, int timeoutMs)
{
    // Counts ids handed out, not open connections: closed peers count, and so do the passing ones
    // that serve a long-poll request without a session.
    return spinUntil([&] { return _nextPeerId >= quint64(count); }, timeoutMs);
}

bool TestServer::waitForRequests(int count, int timeoutMs)
{
    // The list grows only while recording is on.
    return spinUntil([&] { return _received.size() >= count; }, timeoutMs);
}

void TestServer::onIncoming()
{
    // One `newConnection` signal may stand for several waiting sockets, so all are taken.
    while (QTcpSocket *socket = _listener.nextPendingConnection())
        new HttpConnection(socket, this);
}

Handler TestServer::handlerFor(BodyCase bodyCase)
{
    auto once = _onceHandlers.find(int(bodyCase));
    if (once != _onceHandlers.end() && !once->second.empty()) {
        // Taken off the queue before it runs, so a one-time handler may queue another for the same
        // case. Without one the lasting handler is used, then the fallback, which may be empty.
        Handler handler = std::move(once->second.front());
        once->second.pop_front();
        return handler;
    }
    auto it = _handlers.find(int(bodyCase));
    if (it != _handlers.end())
        return it->second;
    return _fallback;
}

void TestServer::dispatch(Peer *peer, const QByteArray &frame, const HttpResponder *lpPost)
{
    auto state = std::make_shared<ExchangeState>();
    state->server = this;
    state->peer = peer;
    state->transport = lpPost ? Transport::longPoll : Transport::webSocket;
    // Copied, because the caller's responder ends with its call while the answer may come much
    // later.
    if (lpPost)
        state->post = *lpPost;
    if (!state->request.ParseFromArray(frame.constData(), int(frame.size()))) {
        // A long-poll client gets 400; a WebSocket client gets no answer.
        noteFault(QStringLiteral("an undecodable request of %1 bytes").arg(frame.size()));
        if (state->transport == Transport::longPoll)
            state->responder().send(400);
        return;
    }
    // Recorded before the handler runs, so `waitForRequests` can return while the answer is still
    // pending.
    if (_recording)
        _received.append(Received{peer ? peer->id() : 0, state->transport, state->request});
    Q_EMIT requestReceived(state->request);

    Exchange exchange;
    exchange._state = state;
    if (Handler handler = handlerFor(state->request.body_case()))
        handler(exchange);
}

void TestServer::onHttpRequest(HttpConnection *connection, const HttpRequest &request, HttpResponder responder)
{
    Q_UNUSED(connection);
    const Route *prefixMatch = nullptr;
    for (const auto &route : std::as_const(_routes)) {
        if (route.method != request.method.toUpper())
            continue;
        if (!route.prefix && route.path == request.path) {
            route.handler(request, responder);
            return;
        }
        // An exact path wins whatever the order of registration; among prefixes the longest does.
        // For "/a/b/c", "/a/b/" beats "/a/".
        if (route.prefix && request.path.startsWith(route.path)
            && (!prefixMatch || route.path.size() > prefixMatch->path.size()))
            prefixMatch = &route;
    }
    if (prefixMatch) {
        // Copied, since the handler may call `route` and so replace or move the stored one while
        // it runs.
        HttpHandler handler = prefixMatch->handler;
        handler(request, responder);
        return;
    }
    responder.send(404);
}

void TestServer::onWsUpgrade(HttpConnection *connection, const HttpRequest &request)
{
    const QByteArray key = request.header("sec-websocket-key");
    if (_ws.stallUpgrade)
        return; // the connection stays open and silent
    // A configured refusal status applies even to a valid request, and replaces the 404 for a
    // wrong path or missing key.
    if (request.path != QLatin1String("/ws") || key.isEmpty() || _ws.refuseUpgradeStatus != 0) {
        connection->respond(_ws.refuseUpgradeStatus ? _ws.refuseUpgradeStatus : 404, {}, {});
        connection->drop();
        return;
    }
    // Bytes already read past the upgrade request may be the first WebSocket frames, so they are
    // handed to the new peer.
    QByteArray leftover;
    QTcpSocket *socket = connection->takeSocket(&leftover);
    socket->write("HTTP/1.1 101 Switching Protocols\r\n"
                  "Upgrade: websocket\r\n"
                  "Connection: Upgrade\r\n"
                  "Sec-WebSocket-Accept: "
                  + WsPeer::acceptKey(key) + "\r\n\r\n");
    auto *peer = new WsPeer(++_nextPeerId, socket, leftover, _ws.answerPings, this);
    _peers.append(peer);
    Q_EMIT peerConnected(peer);
}

// ---- Long-poll endpoints ----------------------------------------------------------------

void TestServer::installLongPollRoutes()
{
    route("POST", QStringLiteral("/lp"), [this](const HttpRequest &r, HttpResponder w) { handleLpPost(r, w); });
    route("GET", QStringLiteral("/lp/poll"), [this](const HttpRequest &r, HttpResponder w) { handleLpPoll(r, w); });
    route("POST", QStringLiteral("/lp/close"), [this](const HttpRequest &r, HttpResponder w) { handleLpClose(r, w); });
}

LpPeer *TestServer::lpPeer(const QByteArray &session) const
{
    LpPeer *peer = _lpSessions.value(session);
    return peer && peer->isOpen() ? peer : nullptr;
}

void TestServer::handleLpPost(const HttpRequest &request, HttpResponder responder)
{
    LpPeer *peer = lpPeer(request.header("x-tavo-session"));
    if (!peer) {
        Envelope probe;
        // A first look only, to choose the kind of peer; `dispatch` parses the body again. An
        // undecodable body counts as no Hello.
        const bool isHello = probe.ParseFromArray(request.body.constData(), int(request.body.size()))
                          && probe.body_case() == Envelope::kHello;
        // A Hello opens a session; anything else without one is served by a passing peer.
        QByteArray session;
        if (isHello)
            session = QByteArray::number(QRandomGenerator::global()->generate64(), 16);
        peer = new LpPeer(++_nextPeerId, session, this);
        if (isHello) {
            _lpSessions.insert(session, peer);
            _peers.append(peer);
            Q_EMIT peerConnected(peer);
        } else {
            peer->forget();
            // Kept for a minute so that handlers answering late still have a peer. It is in
            // neither `_peers` nor `_lpSessions`, so pushes to all miss it.
            QTimer::singleShot(60000, peer, &QObject::deleteLater);
        }
    }
    dispatch(peer, request.body, &responder);
}

void TestServer::handleLpPoll(const HttpRequest &request, HttpResponder responder)
{
    ++_pollCount;
    const QByteArray session = request.header("x-tavo-session");
    _pollSessions.append(session);
    LpPeer *peer = lpPeer(session);
    // A script is used up by the next poll whatever its session, even an unknown one.
    if (!_pollScripts.empty()) {
        PollScript script = std::move(_pollScripts.front());
        _pollScripts.pop_front();
        // The peer may be deleted during the script's delay, hence the guarded pointer.
        auto answer = [this, script, responder, peer = QPointer<LpPeer>(peer)]() mutable {
            if (script.stallHead)
                return; // never answered
            if (script.stallBody) {
                // Promises 64 bytes more than it sends: a 10-byte body is announced as 74, so the
                // client keeps waiting.
                responder.sendHeadThenStall(script.status, qint64(script.body.value_or(QByteArray()).size()) + 64,
                                            script.body.value_or(QByteArray()));
                return;
            }
            if (script.body) {
                responder.send(script.status, *script.body);
            } else if (script.status == 200 && peer) {
                // A script with status 200 and no body falls back to a normal poll, so one with
                // only a delay just makes the poll start late.
                peer->poll(responder, _lp.pollHold);
            } else {
                responder.send(script.status);
            }
        };
        if (script.delay.count() > 0)
            QTimer::singleShot(script.delay, this, answer);
        else
            answer();
        return;
    }
    if (!peer) {
        responder.send(404);
        return;
    }
    peer->poll(responder, _lp.pollHold);
}

void TestServer::handleLpClose(const HttpRequest &request, HttpResponder responder)
{
    ++_lpCloseCount;
    const QByteArray session = request.header("x-tavo-session");
    if (LpPeer *peer = lpPeer(session)) {
        // Answers a held poll with 410 before the session is removed. Closing an unknown session
        // still gets 200 and is counted.
        peer->closeWith(1000);
        _lpSessions.remove(session);
    }
    responder.send(200);
}

} // namespace tavo::testserver
