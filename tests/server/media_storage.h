#pragma once

// Media storage for the test server: `uploadFile` is answered with a new file id and a loopback
// upload URL ("http://127.0.0.1:<port>/media/<id>"), `getFile` with the download URL of the
// same path; PUT and GET of those paths keep the bodies in ServerState::blobs. Tests script
// faults per request (a status, a stalled head, a truncated body) and may hand out other URLs.
//
//   MediaStorage storage(server);              // installs the handlers and the routes
//   storage.scriptPut(StorageFault::status(201));
//   storage.scriptGet(StorageFault::truncated());
//   storage.setDownloadUrl(storage.unsizedUrlOf("f1")); // the body without a length
//   storage.setDownloadUrl(storage.streamedUrl(200 << 20)); // an endless-looking chunked body

#include "chunked_stream.h"
#include "test_server.h"

#include "contracts/media.pb.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <deque>
#include <memory>
#include <optional>

namespace tavo::testserver {

struct StorageFault {
    int status = 200;
    bool stallHead = false;  // never answered
    bool truncated = false;  // the head announces the whole body; half comes, then TCP ends
    bool stallBody = false;  // the head and half the body, then nothing

    static StorageFault withStatus(int s) { return StorageFault{s, false, false, false}; }
    static StorageFault stalledHead() { return StorageFault{200, true, false, false}; }
    static StorageFault truncatedBody() { return StorageFault{200, false, true, false}; }
    static StorageFault stalledBody() { return StorageFault{200, false, false, true}; }
};

class MediaStorage {
public:
    explicit MediaStorage(TestServer &server);

    // The next PUT or GET gets this answer instead of the normal one (queued, in order).
    void scriptPut(StorageFault fault) { _putFaults.push_back(fault); }
    void scriptGet(StorageFault fault) { _getFaults.push_back(fault); }
    // Every later uploadFile/getFile hands out this URL instead (none: back to the normal one).
    void setUploadUrl(std::optional<QString> url) { _uploadUrl = std::move(url); }
    void setDownloadUrl(std::optional<QString> url) { _downloadUrl = std::move(url); }

    // A URL of the same stored body on a bare HTTP listener of its own that answers GET without
    // Content-Length (the body ends with the connection), so that a client learns the length
    // only as the body comes. Counted in gets().
    QString unsizedUrlOf(const QString &fileId);

    // A URL on a bare HTTP listener of its own that answers GET with `totalBytes` of made-up
    // body in chunked transfer encoding (no length), written only as fast as the client takes
    // it: a storage that streams without end, for the client's cap. Counted in gets().
    QString streamedUrl(qint64 totalBytes);
    // The bytes of the streamed answers that the sockets handed to the system so far (head and
    // chunk framing included): at most what the client could have received.
    qint64 streamedBytes() const { return _streamed->written; }
    // Whether a streamed answer is still being written.
    bool streaming() const { return _streamed->open > 0; }

    QString pathOf(const QString &fileId) const { return QStringLiteral("/media/") + fileId; }
    QString urlOf(const QString &fileId) const { return _server.httpUrl() + pathOf(fileId); }
    // The stored body of a file, empty when none.
    QByteArray body(const QString &fileId) const { return _server.state().blobs.value(pathOf(fileId)); }
    void store(const QString &fileId, const QByteArray &body) { _server.state().blobs.insert(pathOf(fileId), body); }

    int puts() const { return _puts; }
    int gets() const { return _gets; }
    const QList<tavo::v1::UploadFileRequest> &uploadRequests() const { return _uploadRequests; }
    // The content type of the last PUT.
    QByteArray lastPutContentType() const { return _lastPutContentType; }

private:
    void onPut(const HttpRequest &request, HttpResponder responder);
    void onGet(const HttpRequest &request, HttpResponder responder);
    // A bare listener of its own on 127.0.0.1 (made on first use) handing each request to
    // `onRequest`; its "http://127.0.0.1:<port>".
    QString listenOn(std::unique_ptr<QTcpServer> &listener, void (MediaStorage::*onRequest)(QTcpSocket *));
    void onUnsizedRequest(QTcpSocket *socket);
    void onStreamedRequest(QTcpSocket *socket);

    TestServer &_server;
    std::unique_ptr<QTcpServer> _unsized;
    std::unique_ptr<QTcpServer> _streamer;
    qint64 _streamTotal = 0;
    std::shared_ptr<StreamTally> _streamed = std::make_shared<StreamTally>();
    std::deque<StorageFault> _putFaults;
    std::deque<StorageFault> _getFaults;
    std::optional<QString> _uploadUrl;
    std::optional<QString> _downloadUrl;
    QList<tavo::v1::UploadFileRequest> _uploadRequests;
    QByteArray _lastPutContentType;
    int _nextFile = 1;
    int _puts = 0;
    int _gets = 0;
};

} // namespace tavo::testserver
