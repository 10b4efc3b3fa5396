#include "media_storage.h"

#include <QTimer>

namespace tavo::testserver {

MediaStorage::MediaStorage(TestServer &server) : _server(server)
{
    server.handle(Envelope::kUploadFile, [this](Exchange &e) {
        _uploadRequests.append(e.request().upload_file());
        const QString fileId = QStringLiteral("file%1").arg(_nextFile++);
        Envelope out;
        auto *slot = out.mutable_file_upload();
        slot->set_file_id(fileId.toStdString());
        slot->set_upload_url(_uploadUrl.value_or(urlOf(fileId)).toStdString());
        e.reply(std::move(out));
    });
    server.handle(Envelope::kGetFile, [this](Exchange &e) {
        const QString fileId = QString::fromStdString(e.request().get_file().file_id());
        Envelope out;
        auto *file = out.mutable_file_download();
        file->set_file_id(fileId.toStdString());
        file->set_download_url(_downloadUrl.value_or(urlOf(fileId)).toStdString());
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
    if (fault.stallHead)
        return;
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
    if (fault.status == 200 && it == _server.state().blobs.constEnd())
        return responder.send(404);
    if (fault.status != 200)
        return responder.send(fault.status);
    const QByteArray &stored = *it;
    const HttpResponder::Headers headers{{"content-type", "application/octet-stream"}};
    if (fault.truncated || fault.stallBody) {
        responder.sendHeadThenStall(200, stored.size(), stored.left(stored.size() / 2), headers);
        if (fault.truncated)
            QTimer::singleShot(20, [responder]() mutable { responder.dropTcp(); });
        return;
    }
    responder.send(200, stored, headers);
}

} // namespace tavo::testserver
