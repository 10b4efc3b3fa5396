/*
 * Reads HTTP/1.1 requests off one socket and writes their answers, one request at a time. Bytes
 * gather in _buffer; processBuffer() cuts out a whole request, sets _busy and hands the server an
 * HttpResponder. Copies of a responder share one state, so the first answer given through any of
 * them wins, at once or later. finishResponse() then clears _busy and has whatever arrived
 * meanwhile processed. An upgrade leaves this path: takeSocket() gives away the socket together
 * with the bytes not yet used.
 */
#include "http_io.h"

#include <QTimer>

#include <algorithm>

namespace tavo::testserver {

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Checked only while the end of the head has not been found, so a body may be larger than this.
constexpr qsizetype maxHead = 64 * 1024;

} // namespace

// ---- HttpResponder ----------------------------------------------------------------------

void HttpResponder::send(int status, const QByteArray &body, const Headers &headers)
{
    if (!_state || _state->answered)
        return;
    // Set before the connection is looked at: an answer that comes after the connection is gone
    // writes nothing but still counts as given.
    _state->answered = true;
    if (_state->connection)
        _state->connection->respond(status, body, headers);
}

void HttpResponder::sendHeadThenStall(int status, qint64 contentLength, const QByteArray &partialBody,
                                      const Headers &headers)
{
    if (!_state || _state->answered)
        return;
    _state->answered = true;
    if (_state->connection)
        _state->connection->respondHeadThenStall(status, contentLength, partialBody, headers);
}

void HttpResponder::sendFirstPart(int status, const QByteArray &body, qint64 firstBytes, const Headers &headers)
{
    if (!_state || _state->answered)
        return;
    _state->answered = true;
    if (_state->connection)
        _state->connection->respondFirstPart(status, body, firstBytes, headers);
}

bool HttpResponder::sendMore(qint64 bytes)
{
    // `answered` is not checked here, because sendFirstPart() has already set it. True means there
    // is nothing left to write, which includes a lost connection, so a caller looping until true
    // comes to an end.
    return !_state || !_state->connection || _state->connection->respondMore(bytes);
}

void HttpResponder::dropTcp()
{
    if (!_state || _state->answered)
        return;
    _state->answered = true;
    if (_state->connection)
        _state->connection->drop();
}

bool HttpResponder::answered() const { return !_state || _state->answered; }

bool HttpResponder::alive() const
{
    // True only while an answer is still owed and could be written; it turns false with the first
    // answer, even if the TCP connection stays open.
    return _state && !_state->answered && _state->connection && _state->connection->isConnected();
}

// ---- HttpConnection ---------------------------------------------------------------------

HttpConnection::HttpConnection(QTcpSocket *socket, TestServer *server) : QObject(server), _socket(socket), _server(server)
{
    _socket->setParent(this);
    QObject::connect(_socket, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
    // deleteLater() rather than delete, because abort() in drop() can emit this signal while a
    // method of this object is still running.
    QObject::connect(_socket, &QTcpSocket::disconnected, this, [this] {
        if (!_upgraded)
            deleteLater();
    });
    // Bytes that came before readyRead was connected may bring no further signal, so they are read
    // from the event loop once the constructor has returned.
    if (_socket->bytesAvailable())
        QTimer::singleShot(0, this, &HttpConnection::onReadyRead);
}

bool HttpConnection::isConnected() const { return _socket && _socket->state() == QAbstractSocket::ConnectedState; }

QTcpSocket *HttpConnection::takeSocket(QByteArray *leftover)
{
    _upgraded = true;
    // With _socket null, the loop in processBuffer() and any late respond() stop by themselves.
    // Disconnecting then keeps later socket signals away from this object.
    QTcpSocket *socket = std::exchange(_socket, nullptr);
    socket->disconnect(this);
    *leftover = std::exchange(_buffer, {});
    // The socket is still a child of this object, so the caller has to give it another parent
    // before the deferred delete runs, or it is deleted too.
    deleteLater();
    return socket;
}

void HttpConnection::onReadyRead()
{
    if (!_socket)
        return;
    _buffer.append(_socket->readAll());
    processBuffer();
}

void HttpConnection::processBuffer()
{
    // A handler that answers at once clears _busy before onHttpRequest() returns, and the loop
    // goes on with the next pipelined request. Otherwise the loop ends here and finishResponse()
    // starts it again.
    while (_socket && !_busy && !_stalled && !_upgraded) {
        const qsizetype end = _buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            if (_buffer.size() > maxHead)
                drop();
            return;
        }
        const QList<QByteArray> lines = _buffer.left(end).split('\n');
        HttpRequest request;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        // "GET /a?b=1 HTTP/1.1" gives the three parts needed; the version is not looked at.
        if (first.size() < 3) {
            drop();
            return;
        }
        request.method = first[0];
        const QUrl target(QString::fromLatin1(first[1]));
        request.path = target.path();
        request.query = QUrlQuery(target.query());
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
        }
        qsizetype length = 0;
        if (request.headers.contains("content-length")) {
            length = request.headers.value("content-length").toLongLong();
        } else if (request.headers.value("transfer-encoding").toLower().contains("chunked")) {
            respond(411, {}, {});
            drop();
            return;
        }
        // The 4 is the blank line's "\r\n\r\n". With a head of 100 bytes and a length of 20 the
        // total is 124; at 110 buffered bytes nothing is consumed, and the head is parsed again
        // when more arrives.
        const qsizetype total = end + 4 + length;
        if (_buffer.size() < total)
            return; // the body is still coming
        request.body = _buffer.mid(end + 4, length);
        // Removed before the request is handed on, so that what stays in _buffer belongs to the
        // next request or, after an upgrade, is the leftover for takeSocket().
        _buffer.remove(0, total);

        const bool upgrade = request.header("upgrade").toLower() == "websocket";
        if (upgrade) {
            _server->onWsUpgrade(this, request);
            return;
        }
        // Has to come before the call: a handler may answer inside it, and setting the flag
        // afterwards would block the connection for good.
        _busy = true;
        HttpResponder responder;
        responder._state = std::make_shared<HttpResponderState>();
        responder._state->connection = this;
        _server->onHttpRequest(this, request, responder);
    }
}

QByteArray HttpConnection::head(int status, const HttpResponder::Headers &headers, qint64 contentLength) const
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    // 1xx, 204 and 304 answers carry no body, so they announce no length.
    if (status != 204 && status != 304 && status >= 200)
        out += "Content-Length: " + QByteArray::number(contentLength) + "\r\n";
    for (const auto &[name, value] : headers)
        out += name + ": " + value + "\r\n";
    out += "\r\n";
    return out;
}

void HttpConnection::respond(int status, const QByteArray &body, const HttpResponder::Headers &headers)
{
    if (!_socket)
        return;
    _socket->write(head(status, headers, body.size()) + (status == 204 ? QByteArray() : body));
    finishResponse();
}

void HttpConnection::respondHeadThenStall(int status, qint64 contentLength, const QByteArray &partial,
                                          const HttpResponder::Headers &headers)
{
    if (!_socket)
        return;
    _socket->write(head(status, headers, contentLength) + partial);
    _socket->flush();
    // finishResponse() is not called, so later requests on this connection stay unread in _buffer.
    _stalled = true;
}

void HttpConnection::respondFirstPart(int status, const QByteArray &body, qint64 firstBytes,
                                      const HttpResponder::Headers &headers)
{
    if (!_socket)
        return;
    // For a body of 10 bytes, 25 becomes 10 and -1 becomes 0.
    const qsizetype first = qsizetype(std::clamp<qint64>(firstBytes, 0, body.size()));
    // The head announces the whole body, so the client keeps waiting for what respondMore()
    // writes.
    _socket->write(head(status, headers, body.size()));
    _socket->write(body.constData(), first);
    _socket->flush();
    _rest = body;
    _restFrom = first;
}

bool HttpConnection::respondMore(qint64 bytes)
{
    if (!_socket || _rest.isNull())
        return true;
    const qsizetype left = _rest.size() - _restFrom;
    // With 10 bytes of which 4 are out, 6 are left: respondMore(5) writes 5 and returns false,
    // then respondMore(-1) writes the last one and returns true.
    const qsizetype more = bytes < 0 ? left : qsizetype(std::min<qint64>(bytes, left));
    _socket->write(_rest.constData() + _restFrom, more);
    _socket->flush();
    _restFrom += more;
    if (_restFrom < _rest.size())
        return false;
    _rest = {};
    _restFrom = 0;
    finishResponse();
    return true;
}

void HttpConnection::drop()
{
    // abort() closes at once and discards what has not been written yet.
    if (_socket)
        _socket->abort();
}

void HttpConnection::finishResponse()
{
    _busy = false;
    // Queued, not called directly: respond() may be running inside processBuffer(), whose loop
    // would otherwise be entered a second time.
    if (!_buffer.isEmpty())
        QTimer::singleShot(0, this, &HttpConnection::processBuffer);
}

} // namespace tavo::testserver
