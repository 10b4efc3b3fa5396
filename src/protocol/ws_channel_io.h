#pragma once

// The platform half of the WebSocket transport: one QWebSocket with the keep-alive ping, binary
// frames in and out. Text frames never leave this class. The connection (connection.h) owns
// one channel per attempt and decides what a frame, an end or an error means.
//
// Incoming messages and frames are capped (64 MiB by default, as long-poll frames are): the
// socket stops reading a frame whose header announces more, or a message that grows past the
// cap, closes itself (status 1009), records a fault and reports `failed`.

#include "protocol/long_poll.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>


namespace tavo {

class WsChannel : public QObject {
    Q_OBJECT

public:
    // `pingInterval`: a ping this long after the socket opened and after each pong;
    // `pongWait`: a ping without a pong for this long closes the socket with status 1001;
    // `maxMessageBytes`: the largest message (and frame) accepted.
    WsChannel(std::chrono::milliseconds pingInterval, std::chrono::milliseconds pongWait,
              qint64 maxMessageBytes = lpMaxFrameBytes, QObject *parent = nullptr);
    ~WsChannel() override;

    // Sets Qt's TLS support up on a worker thread, once per process: its backend and library
    // and the default configuration, which every socket reads as it is made (the first one
    // would otherwise pay for all of it on its own thread).
    static void prepareTlsAhead();

    // Opens the socket to `url` (no subprotocols, no extra headers) and waits until it is ready,
    // at most `limit`. Throws TavoTimeoutError when the time runs out and TavoNetworkError when
    // the client fails (refused, reset, handshake rejected).
    QCoro::Task<void> open(QUrl url, std::chrono::milliseconds limit);

    // Writes one binary frame. Without an open socket the frame is dropped.
    void send(const QByteArray &frame);

    // Sends the close frame and waits for the socket to end, at most `limit`; never throws.
    QCoro::Task<void> close(std::chrono::milliseconds limit);

    // Closes in the background (at most `limit`) and deletes the channel afterwards. Signals
    // stop at once.
    void abandon(std::chrono::milliseconds limit);

    // The close code the ended socket reported: the status of the server's close frame, 1001
    // when the keep-alive ping went unanswered, none when there was no close frame or the
    // channel closed the socket itself (a message over the cap).
    std::optional<int> closeCode() const;

    bool isOpen() const { return _open; }
    // Whether the socket closed itself because a message was over the cap.
    bool overCap() const { return _tooLarge; }
    // The largest message (and frame) accepted from now on.
    void setMessageCap(qint64 bytes);

    // Hands every binary frame straight to `receiver` (no hop through this channel's signals).
    template <typename Receiver, typename Slot>
    void onBinaryFrame(Receiver *receiver, Slot slot)
    {
        QObject::connect(_socket, &QWebSocket::binaryMessageReceived, receiver, slot);
    }
    // Stops every signal of the channel and its socket to `receiver`.
    void detach(QObject *receiver);

Q_SIGNALS:
    // The socket ended after it had opened (server close, keep-alive failure, network lost).
    void ended();
    // The client reported an error after the socket had opened (`ended` may follow), or the
    // socket ended because a message was over the cap (instead of `ended`).
    void failed(const QString &error);

private:
    void onConnected();
    void onDisconnected();
    void onError();
    void onPong();
    void onPingDue();
    void onPongOverdue();
    void onAboutToClose();

    QWebSocket *_socket;
    qint64 _maxMessageBytes;
    QTimer _pingTimer;
    QTimer _pongTimer;
    bool _open = false;
    bool _ended = false;
    bool _pingTimedOut = false;
    bool _closing = false;
    bool _serverClosed = false;
    bool _tooLarge = false; // closed by the socket itself: a message over the cap
};

} // namespace tavo
