/*
 * Keeps file bodies in the server state's blobs, with the URL path as the key. The protocol
 * handlers give out file ids and URLs; PUT and GET on those URLs then store and read the bodies.
 * Each PUT or GET on the routes first takes one fault from the front of its own queue, and an
 * empty queue means the normal answer. Two further listeners, made on first use, write raw HTTP to
 * their sockets without HttpConnection, for bodies sent without a length.
 */
#include "media_storage.h"

#include <QTimer>

namespace tavo::testserver {

namespace {

// The one request a bare listener answers per connection: its head (with what came along), once
// the head has come whole; none before that, and none for what comes after it (dropped).
std::optional<QByteArray> requestHead(QTcpSocket *socket)
{
    // The mark lives on the socket itself, so it goes away with the connection. Later bytes are
    // read and thrown away so that they don't pile up.
    if (socket->property("answered").toBool()) {
        socket->readAll();
        return std::nullopt;
    }
    // peek() leaves the bytes in the socket, so a head that comes in two pieces is found whole on
    // a later readyRead.
    if (!socket->peek(socket->bytesAvailable()).contains("\r\n\r\n"))
        return std::nullopt;
    socket->setProperty("answered", true);
    return socket->readAll();
}

} // namespace

// The handlers and routes capture `this`, so the storage has to live as long as the server may
// call them.
MediaStorage::MediaStorage(TestServer &server) : _server(server)
{
    server.handle(Envelope::kUploadFile, [this](Exchange &e) {
        _uploadRequests.append(e.request().upload_file());
        const QString fileId = QStringLiteral("file%1").arg(_nextFile++);
        Envelope out;
        auto *slot = out.mutable_file_upload();
        slot->set_file_id(fileId.toStdString());
        // urlOf() is asked per request, since the server may start listening, and so get its port,
        // only after this object is built.
        slot->set_upload_url(_uploadUrl.value_or(urlOf(fileId)).toStdString());
        e.reply(std::move(out));
    });
    server.handle(Envelope::kGetFile, [this](Exchange &e) {
        const QString fileId = QString::fromStdString(e.request().get_file().file_id());
        Envelope out;
        auto *file = out.mutable_file_download();
        file->set_file_id(fileId.toStdString());
        file->set_download_url(_downloadUrl.value_or(urlOf(fileId)).toStdString());
        // An unknown file id still gets a URL, with size 0; the 404 comes only when that URL is
        // fetched.
        file->set_size(body(fileId).size());
        e.reply(std::move(out));
    });
    server.route("PUT", QStringLiteral("/media/*"),
                 [this](const HttpRequest &request, HttpResponder responder) { onPut(request, responder); });
    server.route("GET", QStringLiteral("/media/*"),
                 [this](const HttpRequest &request, HttpResponder responder) { onGet(request, responder); });
}

void MediaStorage::onPut(const HttpRequest &request, HttpResponder responder)
{
    ++_puts;
    _lastPutContentType = request.header("content-type");
    StorageFault fault;
    if (!_putFaults.empty()) {
        fault = _putFaults.front();
        _putFaults.pop_front();
    }
    // Returning without an answer leaves the connection busy, so it takes no further request.
    if (fault.stallHead)
        return;
    // Only 200 keeps the body. Any other scripted status is sent back and the blob stays as it
    // was.
    if (fault.status == 200)
        _server.state().blobs.insert(request.path, request.body);
    responder.send(fault.status);
}

void MediaStorage::onGet(const HttpRequest &request, HttpResponder responder)
{
    ++_gets;
    StorageFault fault;
    if (!_getFaults.empty()) {
        fault = _getFaults.front();
        _getFaults.pop_front();
    }
    if (fault.stallHead)
        return;
    const auto it = _server.state().blobs.constFind(request.path);
    // A scripted status goes before the lookup's result: 404 is sent only where the answer would
    // have been 200.
    if (fault.status == 200 && it == _server.state().blobs.constEnd())
        return responder.send(404);
    if (fault.status != 200)
        return responder.send(fault.status);
    const QByteArray &stored = *it;
    const HttpResponder::Headers headers{{"content-type", "application/octet-stream"}};
    if (fault.truncated || fault.stallBody) {
        // The head announces the full size: for 5 stored bytes it says 5, and 2 are sent.
        responder.sendHeadThenStall(200, stored.size(), stored.left(stored.size() / 2), headers);
        if (fault.truncated)
            QTimer::singleShot(20, [responder]() mutable { responder.dropTcp(); });
        return;
    }
    responder.send(200, stored, headers);
}

QString MediaStorage::listenOn(std::unique_ptr<QTcpServer> &listener, void (MediaStorage::*onRequest)(QTcpSocket *))
{
    // A second call returns the same address and ignores its `onRequest`. No port is given to
    // listen(), so the system picks a free one.
    if (!listener) {
        listener = std::make_unique<QTcpServer>();
        listener->listen(QHostAddress::LocalHost);
        QTcpServer *tcp = listener.get();
        QObject::connect(tcp, &QTcpServer::newConnection, tcp, [this, tcp, onRequest] {
            // One newConnection signal can stand for several waiting connections, hence the loop.
            while (QTcpSocket *socket = tcp->nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [this, socket, onRequest] { (this->*onRequest)(socket); });
            }
        });
    }
    return QStringLiteral("http://127.0.0.1:%1").arg(listener->serverPort());
}

QString MediaStorage::unsizedUrlOf(const QString &fileId)
{
    return listenOn(_unsized, &MediaStorage::onUnsizedRequest) + pathOf(fileId);
}

void MediaStorage::onUnsizedRequest(QTcpSocket *socket)
{
    // One request per connection: its head, then the answer until the connection closes.
    const std::optional<QByteArray> head = requestHead(socket);
    if (!head)
        return;
    const QList<QByteArray> line = head->left(head->indexOf("\r\n")).split(' ');
    ++_gets;
    // Taken as it stands, query included, so it has to equal the blob's key: "GET /media/file1
    // HTTP/1.1" looks up "/media/file1".
    const QString path = line.size() >= 2 ? QString::fromUtf8(line[1]) : QString();
    const auto it = _server.state().blobs.constFind(path);
    if (line.value(0) != "GET" || it == _server.state().blobs.constEnd()) {
        socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    } else {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n");
        socket->write(*it);
    }
    // Closes only after the pending bytes are written. The close also marks the end of the body,
    // as no length was announced.
    socket->disconnectFromHost();
}

QString MediaStorage::streamedUrl(qint64 totalBytes)
{
    // One total serves the whole listener: a later call changes it for requests still to come,
    // under the same URL.
    _streamTotal = totalBytes;
    return listenOn(_streamer, &MediaStorage::onStreamedRequest) + QStringLiteral("/stream");
}

void MediaStorage::onStreamedRequest(QTcpSocket *socket)
{
    // Only the arrival of a whole head matters; the method and path are not looked at.
    if (!requestHead(socket))
        return;
    ++_gets;
    streamChunked(socket,
                  "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n",
                  _streamTotal, _streamed);
}

} // namespace tavo::testserver
