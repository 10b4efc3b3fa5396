/*
 * Fetches a picture's bytes by session and file id, and paints picture bytes cropped to an
 * ellipse. GroupAvatarState passes its inputs to _request, whose answer comes back through
 * _answered as bytes or a failure. AvatarPicture decodes bytes when they change, so repainting
 * reuses the image. The fetch function is shared by the whole process.
 */
#include "group_avatar.h"

#include "session/session.h"

#include <QPainter>
#include <QPainterPath>

#include <stdexcept>

namespace tavo {

namespace {

// A coroutine, so a missing or foreign session surfaces as an exception when the task is awaited,
// not at the call.
QCoro::Task<QByteArray> fetchFromSession(QObject *session, QString fileId)
{
    auto *s = qobject_cast<TavoSession *>(session);
    if (!s)
        throw std::runtime_error("no session");
    co_return co_await s->fetchAvatarBytes(fileId);
}

GroupAvatarState::Fetcher &fetcher()
{
    static GroupAvatarState::Fetcher f = fetchFromSession;
    return f;
}

} // namespace

void GroupAvatarState::setFetcher(Fetcher f)
{
    // An empty function puts the session's own fetch back.
    fetcher() = f ? std::move(f) : Fetcher(fetchFromSession);
}

GroupAvatarState::GroupAvatarState(QObject *parent)
    : QObject(parent), _request(this, FetchOnce<QByteArray>::EmptyId::skip, fetcher,
                                [this](std::optional<QByteArray> bytes) { _answered(std::move(bytes)); })
{
}

void GroupAvatarState::setSession(QObject *session)
{
    if (!_request.setSession(session))
        return;
    Q_EMIT sessionChanged();
    _load();
}

void GroupAvatarState::setFileId(const QString &fileId)
{
    if (!_request.setFileId(fileId))
        return;
    Q_EMIT fileIdChanged();
    // Before completion the id is only stored; componentComplete starts the load once QML has set
    // the initial properties.
    if (!_request.complete())
        return;
    // Another picture: forget the old one and load again.
    _bytes.reset();
    _failed = false;
    Q_EMIT changed();
    _load();
}

void GroupAvatarState::componentComplete()
{
    _request.setComplete();
    _load();
}

void GroupAvatarState::_load()
{
    _request.load([this] { Q_EMIT changed(); });
}

void GroupAvatarState::_answered(std::optional<QByteArray> bytes)
{
    // No value means the fetch failed; an empty array still counts as an answer.
    if (bytes)
        _bytes = std::move(*bytes);
    else
        _failed = true;
    Q_EMIT changed();
}

AvatarPicture::AvatarPicture(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void AvatarPicture::setBytes(const QByteArray &bytes)
{
    if (bytes == _bytes)
        return;
    _bytes = bytes;
    // Bytes that cannot be decoded give a null image, for which paint draws nothing.
    _image = QImage::fromData(bytes);
    Q_EMIT bytesChanged();
    update();
}

void AvatarPicture::paint(QPainter *painter)
{
    if (_image.isNull() || width() <= 0 || height() <= 0)
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath circle;
    circle.addEllipse(QRectF(0, 0, width(), height()));
    painter->setClipPath(circle);
    // Scaled to fill: the shorter side fits, the longer one is cropped around the centre.
    const QSizeF target(width(), height());
    // A 200x100 picture in a 50x50 item scales to 100x50 and starts at x = -25, so the clip cuts
    // 25 from each side.
    const QSizeF scaled = QSizeF(_image.size()).scaled(target, Qt::KeepAspectRatioByExpanding);
    const QRectF rect((target.width() - scaled.width()) / 2, (target.height() - scaled.height()) / 2,
                      scaled.width(), scaled.height());
    painter->drawImage(rect, _image);
}

} // namespace tavo
