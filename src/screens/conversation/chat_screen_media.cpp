// The conversation's memory of media downloads: what the photo, video and post bodies show is
// fetched once per file id for as long as the screen lives, and pictures that did not decode
// stay broken until tapped.

#include "screens/conversation/chat_screen.h"

#include "contracts/model.pb.h"
#include "media/cache.h"
#include "session/session.h"

#include <QDateTime>

namespace tavo {

ChatScreenController::AttachmentDownload ChatScreenController::_attachmentFuture(const v1::Attachment &attachment)
{
    const QString fileId = QString::fromStdString(attachment.file_id());
    const qint64 now = _mediaClock ? _mediaClock() : QDateTime::currentMSecsSinceEpoch();
    const auto known = _attachmentFutures.constFind(fileId);
    if (known != _attachmentFutures.constEnd()
        && (known->state != DownloadState::failed || now - known->failedAtMs < kDownloadRetryMs))
        return *known;
    TavoSession *s = session();
    if (!s || fileId.isEmpty())
        return AttachmentDownload{DownloadState::failed, QString(), now};
    // A file already in the cache is answered at once: the body is made with its picture, which
    // starts decoding while the rest of the page is still being made.
    if (const std::optional<MediaRef> cached = MediaCache::instance().get(fileId)) {
        const AttachmentDownload done{DownloadState::done, cached->path, 0};
        _attachmentFutures.insert(fileId, done);
        return done;
    }
    _attachmentFutures.insert(fileId, AttachmentDownload{});
    [](QPointer<ChatScreenController> self, QPointer<TavoSession> session, v1::Attachment a) -> QCoro::Task<void> {
        const QString id = QString::fromStdString(a.file_id());
        AttachmentDownload result;
        try {
            const MediaRef ref = co_await session->downloadAttachment(a);
            result.state = DownloadState::done;
            result.path = ref.path;
        } catch (...) {
            result.state = DownloadState::failed;
        }
        // A screen gone, or a download forgotten meanwhile (a retry started another), drops it.
        if (!self || !self->_attachmentFutures.contains(id) || self->_attachmentFutures.value(id).state != DownloadState::running)
            co_return;
        if (result.state == DownloadState::failed)
            result.failedAtMs = self->_mediaClock ? self->_mediaClock() : QDateTime::currentMSecsSinceEpoch();
        self->_attachmentFutures.insert(id, result);
        Q_EMIT self->attachmentChanged(id);
    }(this, s, attachment);
    return _attachmentFutures.value(fileId);
}

void ChatScreenController::markBrokenImage(const QString &fileId)
{
    if (fileId.isEmpty() || _brokenImages.contains(fileId))
        return;
    _brokenImages.insert(fileId);
    Q_EMIT attachmentChanged(fileId);
}

void ChatScreenController::_retryBrokenImage(const QString &fileId)
{
    _brokenImages.remove(fileId);
    _attachmentFutures.remove(fileId);
    Q_EMIT attachmentChanged(fileId);
}

} // namespace tavo
