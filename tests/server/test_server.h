#pragma once

// The protocol test server: an in-process server on 127.0.0.1 that speaks the real protocol
// (WebSocket at "/ws" with one binary Envelope per frame, the long-poll endpoints "/lp",
// "/lp/poll" and "/lp/close", Hello -> HelloAck) and lets a test script every answer.
// See tests/server/README.md for a tour. Everything runs on the thread the server lives on.
//
// Layers, from the wire up:
//   HttpConnection (http_io)  one TCP connection: HTTP/1.1 requests, or the WebSocket upgrade
//   WsPeer (ws_peer)          raw RFC 6455 on the upgraded socket (so pongs can be withheld)
//   LpPeer                    one long-poll session: a frame queue and the held poll
//   TestServer                handlers by body case, HTTP routes, recording, scripting
//   ServerState               plain structs that later handlers keep their world in
//
// A long-poll reply can be held half-way (holdNextReply/releaseHeldReply): its head and first
// bytes go out, the rest when the test releases it (at once or in parts), so that a client is
// still reading a reply while pushes reach it through its polls, or reads one slowly.

#include "contracts/envelope.pb.h"

#include "server_state.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QUrlQuery>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace tavo::testserver {

using Envelope = tavo::v1::Envelope;
using BodyCase = tavo::v1::Envelope::BodyCase;
using std::chrono::milliseconds;

class TestServer;
class HttpConnection;
struct HttpResponderState;
struct ExchangeState;

enum class Transport { webSocket, longPoll };

// ---- HTTP -------------------------------------------------------------------------------

struct HttpRequest {
    QByteArray method;                  // "GET", "POST", "PUT", ...
    QString path;                       // decoded path, without the query
    QUrlQuery query;
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;

    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
};

// The answer to one HTTP request; copies share it. Only the first answer counts.
class HttpResponder {
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    // The whole response.
    void send(int status, const QByteArray &body = {}, const Headers &headers = {});
    // The head (announcing `contentLength` bytes) and `partialBody`, then nothing more.
    void sendHeadThenStall(int status, qint64 contentLength, const QByteArray &partialBody = {},
                           const Headers &headers = {});
    // The head (announcing the whole body) and the body's first `firstBytes` bytes; the rest
    // waits for sendMore(), and the connection takes no other request meanwhile.
    void sendFirstPart(int status, const QByteArray &body, qint64 firstBytes, const Headers &headers = {});
    // `bytes` more of a body begun with sendFirstPart (all the rest when negative); whether the
    // whole body is out (also when nothing was held).
    bool sendMore(qint64 bytes = -1);
    // Drops the TCP connection without an answer.
    void dropTcp();
    // True once answered (or stalled after the head, or dropped).
    bool answered() const;
    // The client is still connected and waiting.
    bool alive() const;

private:
    friend class HttpConnection;
    std::shared_ptr<HttpResponderState> _state;
};

// Handles one HTTP request. Not answering at all stalls the head.
using HttpHandler = std::function<void(const HttpRequest &request, HttpResponder responder)>;

// ---- Peers ------------------------------------------------------------------------------

// One client as the server sees it: a WebSocket connection or a long-poll session.
class Peer : public QObject {
    Q_OBJECT

public:
    Peer(quint64 id, Transport transport, QObject *parent);

    quint64 id() const { return _id; }
    Transport transport() const { return _transport; }
    virtual bool isOpen() const = 0;

    // Sends an envelope as it is (a push has requestId 0): WebSocket: one binary frame;
    // long-poll: one frame of the next poll answer.
    void push(const Envelope &envelope);
    // Sends raw bytes as one binary frame (long-poll: as one frame of the next poll answer).
    virtual void sendBinary(const QByteArray &bytes) = 0;
    // WebSocket only: a text frame.
    virtual void sendText(const QString &text) = 0;
    // WebSocket: a close frame with this status (and reason), then the TCP connection ends once
    // the client answered. Long-poll: ends the session; a held poll is answered with 410.
    virtual void closeWith(int status, const QString &reason = {}) = 0;
    // Ends the TCP connection at once, without a close frame (long-poll: the held poll's).
    virtual void dropTcp() = 0;

Q_SIGNALS:
    void gone();

private:
    quint64 _id;
    Transport _transport;
};

// ---- Envelope exchanges -----------------------------------------------------------------

// One request received and the way to answer it; copies share it, so a handler may keep one
// and answer later. Only the first answer counts.
class Exchange {
public:
    const Envelope &request() const;
    quint64 requestId() const { return request().request_id(); }
    BodyCase bodyCase() const { return request().body_case(); }
    Peer *peer() const;
    TestServer &server() const;
    Transport transport() const;

    // Replies with `reply` (its body as given; requestId set to the request's).
    void reply(Envelope reply);
    // Replies with an `error` body.
    void replyError(tavo::v1::ErrorCode code, const QString &message);
    // WebSocket: raw bytes as one binary frame; long-poll: raw bytes as the POST's body.
    void replyRaw(const QByteArray &bytes);
    // Replies after `delay` (a late reply when the client's limit is shorter).
    void replyLater(milliseconds delay, Envelope reply);
    // No answer at all. Long-poll: the POST's head never comes.
    void ignore();
    // Long-poll only: the POST is answered with this HTTP status and an empty body.
    void failHttp(int status);
    // Long-poll only: the POST's head comes, its body never does.
    void stallBody();

    bool answered() const;

private:
    friend class TestServer;
    std::shared_ptr<ExchangeState> _state;
};

using Handler = std::function<void(Exchange &exchange)>;

// Ready-made handlers for scripting.
namespace reply {
Handler with(Envelope reply);                                   // this reply
Handler error(tavo::v1::ErrorCode code, const QString &message); // an `error` body
Handler nothing();                                              // no reply
Handler later(milliseconds delay, Envelope reply);              // this reply, after a delay
Handler raw(QByteArray bytes);                                  // raw bytes (undecodable, say)
Handler httpStatus(int status);                                 // long-poll: POST answered with status
} // namespace reply

// A body of the given case, empty message.
Envelope bodyOf(BodyCase bodyCase);

// ---- Long-poll scripting ----------------------------------------------------------------

// The answer to one poll, taken in order by the next polls instead of the queued pushes.
struct PollScript {
    int status = 200;
    std::optional<QByteArray> body; // the raw body (chosen framing); none: the queued frames
    bool stallHead = false;         // no answer at all
    bool stallBody = false;         // the head (with the body's length), then nothing
    milliseconds delay{0};          // answer after this long

    static PollScript withStatus(int status) { return PollScript{status, QByteArray(), false, false, {}}; }
    static PollScript rawBody(QByteArray body) { return PollScript{200, std::move(body), false, false, {}}; }
    static PollScript stalledHead() { return PollScript{200, std::nullopt, true, false, {}}; }
    static PollScript stalledBody() { return PollScript{200, QByteArray(16, 'x'), false, true, {}}; }
};

// ---- The server -------------------------------------------------------------------------

struct Received {
    quint64 peerId = 0;
    Transport transport = Transport::webSocket;
    Envelope envelope;
};

class TestServer : public QObject {
    Q_OBJECT

public:
    struct WsOptions {
        bool answerPings = true;      // false: pings get no pong (raw mode makes this possible)
        int refuseUpgradeStatus = 0;  // not 0: the upgrade is answered with this HTTP status
        bool stallUpgrade = false;    // the upgrade request is never answered
    };
    struct LpOptions {
        bool sendSessionHeader = true;  // "x-tavo-session" on the answers of a session's POSTs
        milliseconds pollHold{25000};   // a poll with nothing to send is answered 204 after this
    };

    // Installs the default handlers (handlers.cpp): hello -> HelloAck, heartbeat -> HeartbeatAck;
    // any other case is answered with ERROR_CODE_NOT_IMPLEMENTED.
    explicit TestServer(QObject *parent = nullptr);
    ~TestServer() override;

    // Listens on 127.0.0.1 (port 0: a free one).
    bool listen(quint16 port = 0);
    quint16 port() const;
    QString wsUrl() const;   // "ws://127.0.0.1:<port>/ws"
    QString httpUrl() const; // "http://127.0.0.1:<port>"

    // ---- Envelope handlers: one per body case ----
    void handle(BodyCase bodyCase, Handler handler);     // from now on
    void handleOnce(BodyCase bodyCase, Handler handler); // the next request of the case only (queued)
    void setFallback(Handler handler);                   // cases without a handler
    void clearHandlers();                                // back to the defaults
    void setHelloAck(tavo::v1::HelloAck ack);            // what the default hello handler answers
    const tavo::v1::HelloAck &helloAck() const { return _helloAck; }

    // ---- HTTP routes (method + path; a path ending in "*" matches by prefix) ----
    void route(const QByteArray &method, const QString &path, HttpHandler handler);

    // ---- A reply that stops half-way (long-poll) ----
    // The next long-poll reply to a request of `bodyCase` is written up to `firstBytes` of its
    // body (its head announcing the whole) and stops there until releaseHeldReply(): the client
    // is reading a reply that is still arriving while pushes go on through its polls.
    // replyHeld(): such a reply waits for its rest now. WebSocket replies are not held.
    void holdNextReply(BodyCase bodyCase, qint64 firstBytes);
    bool replyHeld() const { return _heldReply.has_value(); }
    // Lets `bytes` more of the held reply's body go (all the rest when negative); the reply stays
    // held while some of it remains.
    void releaseHeldReply(qint64 bytes = -1);

    // ---- Options for new connections ----
    WsOptions &ws() { return _ws; }
    LpOptions &lp() { return _lp; }
    void scriptPoll(PollScript script);

    // ---- Peers ----
    QList<Peer *> peers() const;
    Peer *lastPeer() const;
    void pushToAll(const Envelope &envelope);
    // Waits (running the event loop) until `count` peers have connected in total.
    bool waitForPeers(int count, int timeoutMs = 5000);

    // ---- What was received ----
    const QList<Received> &received() const { return _received; }
    void clearReceived() { _received.clear(); }
    void setRecording(bool on) { _recording = on; }
    bool recording() const { return _recording; }
    // Waits until `count` requests have been received in total.
    bool waitForRequests(int count, int timeoutMs = 5000);
    int pollCount() const { return _pollCount; }
    int lpCloseCount() const { return _lpCloseCount; }
    QList<QByteArray> pollSessions() const { return _pollSessions; }
    int pingCount() const { return _pingCount; }
    int textFramesReceived() const { return _textFrames; }
    QStringList faults() const { return _faults; }

    ServerState &state() { return _state; }

    // Entry points of the layers below; not for tests.
    void dispatch(Peer *peer, const QByteArray &frame, const HttpResponder *lpPost);
    void onHttpRequest(HttpConnection *connection, const HttpRequest &request, HttpResponder responder);
    void onWsUpgrade(HttpConnection *connection, const HttpRequest &request);
    void notePing() { ++_pingCount; }
    void noteTextFrame() { ++_textFrames; }
    void noteFault(const QString &fault) { _faults.append(fault); }

Q_SIGNALS:
    void requestReceived(const tavo::v1::Envelope &request);
    void peerConnected(tavo::testserver::Peer *peer);

private:
    friend class LpPeer;
    friend struct ExchangeState;
    void installDefaultHandlers();
    void installLongPollRoutes();
    void onIncoming();
    Handler handlerFor(BodyCase bodyCase);
    void handleLpPost(const HttpRequest &request, HttpResponder responder);
    void handleLpPoll(const HttpRequest &request, HttpResponder responder);
    void handleLpClose(const HttpRequest &request, HttpResponder responder);
    class LpPeer *lpPeer(const QByteArray &session) const;

    QTcpServer _listener;
    quint64 _nextPeerId = 0;
    QList<QPointer<Peer>> _peers;
    QHash<QByteArray, class LpPeer *> _lpSessions;

    std::map<int, Handler> _handlers;
    std::map<int, std::deque<Handler>> _onceHandlers;
    Handler _fallback;
    tavo::v1::HelloAck _helloAck;

    struct Route {
        QByteArray method;
        QString path;
        bool prefix = false;
        HttpHandler handler;
    };
    QList<Route> _routes;

    WsOptions _ws;
    LpOptions _lp;
    std::deque<PollScript> _pollScripts;
    std::optional<std::pair<BodyCase, qint64>> _replyHold; // the next reply to hold, after how many bytes
    std::optional<HttpResponder> _heldReply;               // the reply held now

    QList<Received> _received;
    bool _recording = true;
    int _pollCount = 0;
    int _lpCloseCount = 0;
    QList<QByteArray> _pollSessions;
    int _pingCount = 0;
    int _textFrames = 0;
    QStringList _faults;

    ServerState _state;
};

} // namespace tavo::testserver
