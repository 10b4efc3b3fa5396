#pragma once

// The platform half of the WebSocket transport: a WebSocket client (RFC 6455) of our own over one
// TCP socket (TLS for wss://), with the keep-alive ping, binary messages in and out. The
// connection (connection.h) owns one channel per attempt and decides what a message, an end or an
// error means.
//
// Incoming binary messages are handed on as their bytes arrive, in pieces of at most 256 KiB, to a
// sink (WsMessageSink): a server message of hundreds of MiB is never held whole here. The reading
// can be paused; the socket then reads no further than its small buffer, so the server's sending
// stops on TCP's window. Text messages are read and dropped as they come. The framing itself lives
// apart (ws_frames.h) so that it is tested and fuzzed on bytes alone.

#include "protocol/ws_frames.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

class QTcpSocket;

namespace tavo {

// Receives the payload of each incoming binary message, in pieces, in order. A callback may call
// the channel's pause(), setSink(nullptr), detach() or abandon(); the channel checks after each
// callback before it goes on, and never calls a sink again after setSink(nullptr)/abandon().
class WsMessageSink {
public:
    virtual ~WsMessageSink() = default;
    virtual void messageBegins() = 0;
    virtual void messageData(const char *data, qsizetype size) = 0; // never empty
    virtual void messageEnds() = 0;
};

class WsChannel : public QObject, private WsFrameEvents {
    Q_OBJECT

public:
    // `pingInterval`: a ping this long after the socket opened and after each pong;
    // `pongWait`: a ping without a pong for this long closes the socket with status 1001 (the
    // wait starts again while bytes keep arriving, and stands still while reading is paused).
    WsChannel(std::chrono::milliseconds pingInterval, std::chrono::milliseconds pongWait, QObject *parent = nullptr);
    ~WsChannel() override;

    // Sets Qt's TLS support up on a worker thread, once per process: its backend and library
    // and the default configuration, which every socket reads as it is made (the first one
    // would otherwise pay for all of it on its own thread).
    static void prepareTlsAhead();

    // Opens the socket to `url` (ws:// or wss://; http:// and https:// are taken as those; no
    // subprotocols, no extensions, no extra headers) and waits until the server has accepted the
    // upgrade, at most `limit`. Throws TavoTimeoutError when the time runs out and
    // TavoNetworkError when the client fails (refused, reset, TLS error, handshake rejected).
    QCoro::Task<void> open(QUrl url, std::chrono::milliseconds limit);

    // Writes one binary frame. Without an open socket, or once a close frame has been sent, the
    // frame is dropped.
    void send(const QByteArray &frame);

    // Sends a close frame without a status and waits for the socket to end, at most `limit`;
    // never throws. Nothing is handed on afterwards.
    QCoro::Task<void> close(std::chrono::milliseconds limit);

    // Closes in the background (at most `limit`) and deletes the channel afterwards. Signals and
    // the sink stop at once.
    void abandon(std::chrono::milliseconds limit);

    // The close code of the ended socket: the status of the server's close frame (1005 for one
    // without a status), 1001 when the keep-alive ping went unanswered, none when there was no
    // close frame or the channel closed first (close(), a protocol error).
    std::optional<int> closeCode() const;

    // The upgrade was accepted and the socket has not ended.
    bool isOpen() const { return _open; }

    // How long the channel waits for the server to end the TCP connection once both close frames
    // have been sent (after the server's close, a protocol error); then it drops the connection.
    // 2 s unless set.
    void setCloseLimit(std::chrono::milliseconds limit) { _closeLimit = limit; }

    // The receiver of incoming binary messages; none: they are read and dropped.
    void setSink(WsMessageSink *sink);
    // Stops handing on bytes once the current callback returns; the socket is not read further
    // than its small read buffer (256 KiB), so the server's sending stops.
    void pause();
    // Hands on again, from the event loop (never inside this call): first what was already read.
    void resume();
    bool isPaused() const { return _paused; }

    // Stops every signal of the channel to `receiver`.
    void detach(QObject *receiver);

Q_SIGNALS:
    // The socket ended after it had opened (server close, keep-alive failure, network lost).
    void ended();
    // The socket failed after it had opened: a TCP or TLS error, or a protocol error (closed
    // with status 1002). Instead of `ended`.
    void failed(const QString &error);

    // The open attempt has its outcome (_openError empty: accepted).
    void openSettled(QPrivateSignal);

private:
    // WsFrameEvents: what the reader finds.
    void binaryBegins() override;
    // The sink takes a message's payload as it comes: where its frames begin makes no difference.
    void binaryFrame(quint64) override {}
    void binaryData(const char *data, qsizetype size) override;
    void binaryEnds() override;
    void ping(const QByteArray &payload) override;
    void pong(const QByteArray &payload) override;
    void closed(std::optional<quint16> code, const QString &reason) override;
    void protocolError(const QString &detail) override;
    bool keepReading() override;

    void onSocketReady();
    void onReadyRead();
    void onDisconnected();
    void onSocketError();
    void onPingDue();
    void onPongOverdue();
    void onCloseOverdue();

    void readHandshake();
    QString checkHandshake(const QByteArray &head) const;
    void settleOpen(const QString &error);
    void pump();
    void postPump();
    bool handingOn() const { return !_closeSent && !_abandoned && !_finished; }
    void writeFrame(WsOpcode opcode, QByteArrayView payload);
    void sendClose(std::optional<quint16> code);
    void abortNow();
    void finish();
    void reportFailed(const QString &text);

    QTcpSocket *_socket = nullptr;
    WsFrameReader _reader{*this};
    QTimer _pingTimer;
    QTimer _pongTimer;
    QTimer _closeTimer;
    std::chrono::milliseconds _closeLimit{2000};

    // The upgrade: the key sent and the answer's head as it comes.
    QByteArray _key;
    QByteArray _hostHeader;
    QByteArray _target;
    QByteArray _head;
    QString _openError;
    bool _openSettled = false;

    // Bytes taken off the socket and not yet read by the reader (at most one chunk).
    QByteArray _inbox;
    qsizetype _inboxAt = 0;

    WsMessageSink *_sink = nullptr;
    WsMessageSink *_messageSink = nullptr; // the sink that saw the current message begin

    std::optional<int> _serverCode; // the status of the server's close frame
    bool _handshook = false;   // the upgrade was accepted
    bool _open = false;        // and the socket has not ended
    bool _paused = false;
    bool _pongAwaited = false; // a ping is out without its pong
    bool _pumpPosted = false;
    bool _pumping = false;
    bool _pumpAgain = false;
    bool _tcpEnded = false;    // the socket ended; what it had read is still read
    bool _aborting = false;
    bool _finished = false;    // ended: nothing more is read or reported
    bool _reported = false;    // `ended` or `failed` was emitted
    bool _abandoned = false;
    bool _closeSent = false;
    bool _serverClosed = false; // the server's close frame came first
    bool _pingTimedOut = false;
    bool _broken = false;      // closed by the channel itself: a protocol error
};

} // namespace tavo
