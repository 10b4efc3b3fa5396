#pragma once

// One TCP connection of the test server: HTTP/1.1 requests one after another (keep-alive), or
// the WebSocket upgrade, after which the socket belongs to a WsPeer.

#include "test_server.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>

#include <memory>

namespace tavo::testserver {

struct HttpResponderState {
    QPointer<HttpConnection> connection;
    bool answered = false;
};

class HttpConnection : public QObject {
    Q_OBJECT

public:
    HttpConnection(QTcpSocket *socket, TestServer *server);

    // Hands the socket over (after an upgrade) and deletes this object later. `leftover`: bytes
    // already read past the request head.
    QTcpSocket *takeSocket(QByteArray *leftover);

    // Writes a response for the request in progress.
    void respond(int status, const QByteArray &body, const HttpResponder::Headers &headers);
    void respondHeadThenStall(int status, qint64 contentLength, const QByteArray &partial,
                              const HttpResponder::Headers &headers);
    // The head and the body's first `firstBytes` bytes; respondMore() writes the rest.
    void respondFirstPart(int status, const QByteArray &body, qint64 firstBytes,
                          const HttpResponder::Headers &headers);
    // `bytes` more of that body (all the rest when negative); whether the whole body is out.
    bool respondMore(qint64 bytes);
    void drop();
    bool isConnected() const;

private:
    void onReadyRead();
    void processBuffer();
    void finishResponse();
    QByteArray head(int status, const HttpResponder::Headers &headers, qint64 contentLength) const;

    QTcpSocket *_socket;
    TestServer *_server;
    QByteArray _buffer;
    bool _busy = false;      // a request waits for its answer
    bool _stalled = false;   // the answer stopped after its head: nothing more on this connection
    bool _upgraded = false;
    QByteArray _rest;        // a body written up to _restFrom, the rest to come (respondFirstPart)
    qsizetype _restFrom = 0;
};

} // namespace tavo::testserver
