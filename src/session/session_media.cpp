// Media transfer: uploads to and downloads from the server's media storage over HTTP, through
// the media cache, with one shared download per file id, and the automatic download of
// incoming attachments.
//
// Storage URLs come from the server. They are used only when their scheme is https, or http to
// this computer; redirects are followed only to a URL that passes the same rule with the same
// scheme. A download body streams into a ".part" file of the cache folder under the client's own
// size cap (the attachment limit, plus the sealing overhead for a sealed body; never the size the
// sender declares) and a stall limit, opened piece by piece, never held whole in memory; only a
// complete, authentic body becomes a cache file. Qt reads no further ahead of the reader than a
// small buffer, so a body over the cap stops on the wire, not only in the client.

#include "session/session.h"

#include "media/cache.h"
#include "media/crypto.h"
#include "protocol/await_util.h"
#include "store/auto_download.h"
#include "diag/traffic.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

namespace tavo {

namespace {

void mediaLog(const QString &line)
{
    qInfo().noquote() << QStringLiteral("tavo.media: ") + line;
}

// The one HTTP client of every media transfer, made on first use.
QNetworkAccessManager &mediaHttp()
{
    static QNetworkAccessManager *client = nullptr;
    if (!client)
        client = new QNetworkAccessManager(QCoreApplication::instance());
    return *client;
}

QString refusedUrlText() { return QStringLiteral("адрес хранилища отклонён"); }

// A storage URL: https anywhere, http only to this computer; nothing else (file:, qrc:, data:).
QUrl checkedStorageUrl(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        throw TavoStateError(refusedUrlText());
    try {
        TavoConnection::checkEndpoint(text, false);
    } catch (const TavoStateError &) {
        throw TavoStateError(refusedUrlText());
    }
    return url;
}

struct ReplyDeleter {
    void operator()(QNetworkReply *reply) const
    {
        if (!reply)
            return;
        // Abort before anything is disconnected: the abort reaches Qt's HTTP thread through the
        // reply's own signals, and without it that thread goes on reading the socket.
        if (reply->isRunning())
            reply->abort();
        reply->disconnect();
        reply->deleteLater();
    }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// Lets a redirect through only to a URL of the same scheme that passes the storage rule.
void guardRedirects(QNetworkReply *reply, const QUrl &original, std::shared_ptr<bool> refused)
{
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, original, refused](const QUrl &target) {
        bool ok = false;
        try {
            ok = checkedStorageUrl(target.toString(QUrl::FullyEncoded)).scheme().toLower()
                 == original.scheme().toLower();
        } catch (const TavoStateError &) {
        }
        if (ok) {
            Q_EMIT reply->redirectAllowed();
        } else {
            *refused = true;
            reply->abort();
        }
    });
}

// How much of a storage answer Qt may hold before it is read. Unbounded (Qt's default), Qt
// reads the socket as fast as the storage sends, also past the moment the client gave up: an
// abort() is seen only after what was already taken in. Bounded, a reader that stops reading
// stops the transfer on the wire (the system's buffers fill and the storage must wait).
constexpr qint64 kStorageReadBuffer = 256 * 1024;

// Bounds what Qt holds of a storage answer before it is read (see kStorageReadBuffer).
QNetworkReply *boundedStorageReply(QNetworkReply *reply)
{
    reply->setReadBufferSize(kStorageReadBuffer);
    return reply;
}

QNetworkRequest storageRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    return request;
}

int httpStatusOf(QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// Waits for the response head (or the end); throws the time-out error at the limit.
QCoro::Task<void> awaitHead(QNetworkReply *reply, std::chrono::milliseconds limit)
{
    if (reply->isFinished() || httpStatusOf(reply) != 0)
        co_return;
    detail::SignalRace race(limit);
    race.on(reply, &QNetworkReply::metaDataChanged).on(reply, &QNetworkReply::finished);
    const int which = co_await race;
    if (which < 0 && !reply->isFinished() && httpStatusOf(reply) == 0) {
        reply->abort();
        throw TavoTimeoutError(limit);
    }
}

// Counts media bytes without delaying the transfer.
void countTraffic(TrafficCategory category, qint64 bytes)
{
    [](TrafficCategory c, qint64 n) -> QCoro::Task<void> {
        try {
            co_await TrafficMeter::I().record(c, n);
        } catch (const std::exception &error) {
            mediaLog(QStringLiteral("traffic not counted: ") + QString::fromUtf8(error.what()));
        }
    }(category, bytes);
}

TavoStateError tooLargeError()
{
    return TavoStateError(QStringLiteral("скачивание из хранилища: файл больше допустимого"));
}

void checkFileId(const QString &fileId)
{
    if (!isValidFileId(fileId))
        throw MediaCacheError(QStringLiteral("кэш: недопустимый идентификатор файла"));
}

} // namespace

// ---- Upload -------------------------------------------------------------------------------

QCoro::Task<void> TavoSession::_putStorageBody(QUrl url, QByteArray body)
{
    QPointer<TavoSession> self(this);
    QNetworkRequest request = storageRequest(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    ReplyPtr reply(boundedStorageReply(mediaHttp().put(request, body)));
    auto refused = std::make_shared<bool>(false);
    guardRedirects(reply.get(), url, refused);
    co_await awaitHead(reply.get(), _env.storageHead);
    // Only the answer's status counts. Its body is never read: once a final status is in, the
    // reply ends, so a storage that keeps sending is cut off after what the bounded buffer and
    // the system's socket buffers hold.
    int status = httpStatusOf(reply.get());
    const bool finalStatus = status != 0 && (status < 300 || status >= 400);
    if (!reply->isFinished() && finalStatus) {
        reply->abort();
    } else if (!reply->isFinished()) {
        detail::SignalRace race(_env.storageBody);
        race.on(reply.get(), &QNetworkReply::finished);
        const int which = co_await race;
        if (which < 0 && !reply->isFinished()) {
            reply->abort();
            throw TavoTimeoutError(_env.storageBody);
        }
        status = httpStatusOf(reply.get());
    }
    if (!self)
        throw TavoStateError(stateText::connectionClosed());
    if (*refused)
        throw TavoStateError(refusedUrlText());
    if (status == 0)
        throw TavoNetworkError(reply->errorString());
    if (status != 200)
        throw MediaStorageError(QStringLiteral("загрузка в хранилище: HTTP %1").arg(status), status);
}

QCoro::Task<tavo::v1::Attachment> TavoSession::uploadMedia(qint64 chatId, QByteArray bytes, QString mime,
                                                          QString name, qint32 width, qint32 height,
                                                          qint32 durationMs, QList<quint32> waveform, bool encrypt)
{
    _requireConn();
    QPointer<TavoSession> self(this);
    const ConnectionPtr connection = _conn;
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    const tavo::v1::FileUpload slot = co_await connection->requestUpload(chatId, bytes.size(), mime, digest);
    if (!self)
        throw TavoStateError(stateText::connectionClosed());
    const QUrl url = checkedStorageUrl(QString::fromStdString(slot.upload_url()));

    QByteArray body;
    QString key;
    if (encrypt) {
        SealedMedia sealed = MediaCrypto::encrypt(bytes);
        body = std::move(sealed.blob);
        key = sealed.keyB64;
    } else {
        body = bytes;
    }

    co_await _putStorageBody(url, body);
    if (!self)
        throw TavoStateError(stateText::connectionClosed());

    countTraffic(trafficCategoryOf(mediaKindOf(mime, !waveform.isEmpty())), body.size());

    tavo::v1::Attachment attachment;
    attachment.set_file_id(slot.file_id());
    attachment.set_name(name.toStdString());
    attachment.set_mime(mime.toStdString());
    attachment.set_size(bytes.size());
    attachment.set_width(width);
    attachment.set_height(height);
    attachment.set_duration_ms(durationMs);
    attachment.set_key(key.toStdString());
    for (const quint32 v : std::as_const(waveform))
        attachment.add_waveform(v);
    co_return attachment;
}

QCoro::Task<QString> TavoSession::uploadAvatar(qint64 chatId, QByteArray bytes)
{
    if (bytes.size() > kAttachmentLimitBytes)
        throw AttachmentTooLargeError(bytes.size(), kAttachmentLimitBytes, false);
    const ConnectionPtr conn = _onlineConn();
    QPointer<TavoSession> self(this);
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    const v1::FileUpload slot = co_await conn->requestUpload(chatId, bytes.size(), QStringLiteral("image/jpeg"), digest);
    if (!self)
        throw TavoStateError(stateText::connectionClosed());
    const QUrl url = checkedStorageUrl(QString::fromStdString(slot.upload_url()));
    // Pictures of groups and channels are public to their members: stored in the clear, and not
    // counted as media traffic.
    co_await _putStorageBody(url, bytes);
    QString fileId = QString::fromStdString(slot.file_id());
    co_return fileId;
}


// ---- Download -----------------------------------------------------------------------------

QCoro::Task<MediaRef> TavoSession::_fetchStorageBody(QString fileId, QString key, MediaKind kind, qint64 cap)
{
    _requireConn();
    QPointer<TavoSession> self(this);
    const ConnectionPtr connection = _conn;
    const tavo::v1::FileDownload file = co_await connection->requestDownload(fileId);
    if (!self)
        throw TavoStateError(stateText::connectionClosed());
    const QUrl url = checkedStorageUrl(QString::fromStdString(file.download_url()));

    // The body goes to a ".part" file of the cache as it comes, opened piece by piece; only a
    // complete body whose tag matches becomes the cache file. Any failure on the way (this
    // coroutine ends by an exception) drops the ".part".
    MediaOpener opener(key);
    const std::unique_ptr<MediaCacheWrite> target = MediaCache::instance().begin(fileId, kind);

    ReplyPtr reply(boundedStorageReply(mediaHttp().get(storageRequest(url))));
    auto refused = std::make_shared<bool>(false);
    guardRedirects(reply.get(), url, refused);
    co_await awaitHead(reply.get(), _env.storageHead);
    if (!self)
        throw TavoStateError(stateText::connectionClosed());

    // The limit is the client's own (the largest attachment it accepts, sealed), whatever the
    // sender declared; a head announcing more fails before a byte of the body is read.
    qint64 received = 0;
    for (;;) {
        if (*refused)
            throw TavoStateError(refusedUrlText());
        const int status = httpStatusOf(reply.get());
        if (status != 0 && status != 200 && !(status >= 300 && status < 400 && !reply->isFinished()))
            throw MediaStorageError(QStringLiteral("скачивание из хранилища: HTTP %1").arg(status), status);
        if (status == 200) {
            const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
            if (announced.isValid() && announced.toLongLong() > cap)
                throw tooLargeError();
        }
        const qint64 available = reply->bytesAvailable();
        if (available > 0) {
            if (received + available > cap)
                throw tooLargeError();
            const QByteArray chunk = reply->read(available);
            received += chunk.size();
            target->write(opener.update(chunk));
        }
        if (reply->isFinished() && reply->bytesAvailable() == 0)
            break;
        detail::SignalRace race(_env.storageStall);
        race.on(reply.get(), &QNetworkReply::readyRead).on(reply.get(), &QNetworkReply::finished);
        const int which = co_await race;
        if (!self)
            throw TavoStateError(stateText::connectionClosed());
        if (which < 0 && reply->bytesAvailable() == 0 && !reply->isFinished()) {
            reply->abort();
            throw TavoTimeoutError(_env.storageStall);
        }
    }
    if (*refused)
        throw TavoStateError(refusedUrlText());
    const int status = httpStatusOf(reply.get());
    if (status != 200 || reply->error() != QNetworkReply::NoError) {
        if (status != 0 && status != 200)
            throw MediaStorageError(QStringLiteral("скачивание из хранилища: HTTP %1").arg(status), status);
        throw TavoNetworkError(reply->errorString());
    }
    // The whole body came: counted, whether or not it opens.
    countTraffic(trafficCategoryOf(kind), received);
    opener.finish();
    co_return target->commit();
}

QCoro::Task<MediaRef> TavoSession::downloadAttachment(tavo::v1::Attachment attachment,
                                                      std::optional<MediaKind> cacheKind)
{
    const QString fileId = QString::fromStdString(attachment.file_id());
    checkFileId(fileId);
    if (const std::optional<MediaRef> cached = MediaCache::instance().get(fileId))
        co_return *cached;
    _requireConn();
    QPointer<TavoSession> self(this);
    const QString key = QString::fromStdString(attachment.key());
    const MediaKind kind =
        cacheKind.value_or(mediaKindOf(QString::fromStdString(attachment.mime()), attachment.waveform_size() > 0));
    // The declared size is the sender's word; the cap is the client's own attachment limit.
    const qint64 cap = _env.downloadCapBytes + (key.isEmpty() ? 0 : MediaCrypto::kNonceBytes + MediaCrypto::kTagBytes);
    const MediaRef ref = co_await _fetchStorageBody(fileId, key, kind, cap);
    if (!self)
        throw TavoStateError(stateText::connectionClosed());
    co_return ref;
}

// The pending or finished download of one file, shared by every attachmentFile call.
struct TavoSession::SharedDownload {
    bool done = false;
    std::optional<MediaRef> ref;
    std::exception_ptr error;
    QList<std::coroutine_handle<>> waiters;

    void finish()
    {
        done = true;
        for (const auto handle : std::exchange(waiters, {}))
            detail::resumeLater(handle);
    }

    struct Wait {
        std::shared_ptr<SharedDownload> shared;
        bool await_ready() const noexcept { return shared->done; }
        void await_suspend(std::coroutine_handle<> handle) { shared->waiters.append(handle); }
        void await_resume() const noexcept {}
    };
};

QCoro::Task<MediaRef> TavoSession::attachmentFile(tavo::v1::Attachment attachment, std::optional<MediaKind> cacheKind)
{
    const QString fileId = QString::fromStdString(attachment.file_id());
    // Only downloads under way are in the map; a finished one is looked up in the cache.
    std::shared_ptr<SharedDownload> shared = _downloads.value(fileId);
    if (!shared) {
        shared = std::make_shared<SharedDownload>();
        _downloads.insert(fileId, shared);
        [](QPointer<TavoSession> self, std::shared_ptr<SharedDownload> job, tavo::v1::Attachment a,
           std::optional<MediaKind> kind) -> QCoro::Task<void> {
            const QString id = QString::fromStdString(a.file_id());
            try {
                if (!self)
                    throw TavoStateError(stateText::connectionClosed());
                job->ref = co_await self->downloadAttachment(a, kind);
            } catch (...) {
                job->error = std::current_exception();
            }
            // The download leaves the map once it has ended: a later request finds the file in
            // the cache, and after a failure it tries again.
            if (self && self->_downloads.value(id) == job)
                self->_downloads.remove(id);
            job->finish();
        }(QPointer<TavoSession>(this), shared, attachment, cacheKind);
    }
    SharedDownload::Wait wait{shared};
    co_await wait;
    if (shared->error)
        std::rethrow_exception(shared->error);
    // A copy: the shared result stays for every other waiter.
    MediaRef result = *shared->ref;
    co_return result;
}

QCoro::Task<QByteArray> TavoSession::attachmentBytes(tavo::v1::Attachment attachment)
{
    const QString fileId = QString::fromStdString(attachment.file_id());
    if (std::optional<QByteArray> cached = MediaCache::instance().getBytes(fileId))
        co_return std::move(*cached);
    co_await downloadAttachment(attachment);
    std::optional<QByteArray> bytes = MediaCache::instance().getBytes(fileId);
    if (!bytes)
        throw MediaCacheError(QStringLiteral("кэш: файл не найден после скачивания"));
    co_return std::move(*bytes);
}

QCoro::Task<QByteArray> TavoSession::fetchAvatarBytes(QString fileId)
{
    checkFileId(fileId);
    if (std::optional<QByteArray> cached = MediaCache::instance().getBytes(fileId))
        co_return std::move(*cached);
    _requireConn();
    QPointer<TavoSession> self(this);
    // Pictures are stored in the clear: the cap is the attachment limit itself. Counted as
    // "other" traffic, the category of their cache kind.
    co_await _fetchStorageBody(fileId, QString(), MediaKind::other, _env.downloadCapBytes);
    if (!self)
        throw TavoStateError(stateText::connectionClosed());
    std::optional<QByteArray> bytes = MediaCache::instance().getBytes(fileId);
    if (!bytes)
        throw MediaCacheError(QStringLiteral("кэш: файл не найден после скачивания"));
    co_return std::move(*bytes);
}

// ---- Automatic download -------------------------------------------------------------------

void TavoSession::_maybeAutoDownload(const tavo::v1::Message &message)
{
    if (!_me || message.sender_id() == _me->id() || !message.has_attachment())
        return;
    [](QPointer<TavoSession> self, tavo::v1::Attachment attachment, ConnectivityProbe probe) -> QCoro::Task<void> {
        try {
            const MediaKind kind =
                mediaKindOf(QString::fromStdString(attachment.mime()), attachment.waveform_size() > 0);
            ConnectivityKinds kinds;
            if (probe)
                kinds = co_await probe();
            else
                kinds = co_await probeConnectivity();
            if (!self || !AutoDownloadPolicy::I().allows(kind, attachment.size(), kinds))
                co_return;
            co_await self->attachmentFile(attachment);
        } catch (const std::exception &error) {
            mediaLog(QStringLiteral("auto-download failed: ") + QString::fromUtf8(error.what()));
        }
    }(QPointer<TavoSession>(this), message.attachment(), _env.connectivity);
}

} // namespace tavo
