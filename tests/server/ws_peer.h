#pragma once

// The server side of one WebSocket connection, written directly on the TCP socket (RFC 6455)
// instead of QWebSocketServer, which answers every ping itself: here a test can withhold pongs,
// send text frames and undecodable frames, and close with any status or without a close frame.

#include "test_server.h"

#include <QTcpSocket>

namespace tavo::testserver {

class WsPeer : public Peer {
    Q_OBJECT

public:
    // Takes the upgraded socket; the 101 answer has been written. `leftover`: bytes already read.
    WsPeer(quint64 id, QTcpSocket *socket, const QByteArray &leftover, bool answerPings, TestServer *server);

    bool isOpen() const override;
    void sendBinary(const QByteArray &bytes) override;
    void sendText(const QString &text) override;
    void closeWith(int status, const QString &reason = {}) override;
    void dropTcp() override;

    // False: pings are received and counted but never answered.
    void setAnswerPings(bool on) { _answerPings = on; }
    // Writes bytes straight onto the TCP connection (a malformed frame, say).
    void writeRaw(const QByteArray &bytes);
    // Sends a binary message split into `parts` frames (continuation frames).
    void sendFragmented(const QByteArray &bytes, int parts);

    // The Sec-WebSocket-Accept value for a client key.
    static QByteArray acceptKey(const QByteArray &clientKey);

private:
    void onReadyRead();
    void handleFrame(int opcode, bool fin, QByteArray payload);
    void writeFrame(int opcode, const QByteArray &payload, bool fin = true);

    QTcpSocket *_socket;
    TestServer *_server;
    QByteArray _buffer;
    QByteArray _message;     // a fragmented message being collected
    int _messageOpcode = 0;
    bool _answerPings;
    bool _closeSent = false;
    bool _open = true;
};

} // namespace tavo::testserver
