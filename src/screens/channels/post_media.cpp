// The preview of a channel post's media.

#include "screens/channels/post_media.h"

#include "contracts/model.pb.h"
#include "screens/conversation/message_list_model.h"
#include "media/fire.h"
#include "session/session.h"

namespace tavo {

// Starts with no attachment and an incomplete component, so a _fetch at this stage changes nothing
// but the generation count.
PostMediaController::PostMediaController(QObject *parent) : SessionBoundController(parent) {}

void PostMediaController::setAttachment(const QVariantMap &attachment)
{
    if (attachment == _attachment)
        return;
    _attachment = attachment;
    Q_EMIT attachmentChanged();
    _fetch();
}

void PostMediaController::setKind(int kind)
{
    if (kind == _kind)
        return;
    _kind = kind;
    Q_EMIT attachmentChanged();
}

bool PostMediaController::isVideo() const
{
    return _kind == v1::MESSAGE_KIND_VIDEO || _attachment.value(QStringLiteral("mime")).toString().startsWith(
                                                  QLatin1String("video/"));
}

// QML assigns the initial properties before this call. Until then _fetch only counts, so one
// download starts, with the final attachment.
void PostMediaController::componentComplete()
{
    _complete = true;
    _fetch();
}

void PostMediaController::sessionReplaced() { _fetch(); }

void PostMediaController::_setState(const QString &state, const QUrl &source)
{
    if (state == _state && source == _source)
        return;
    _state = state;
    _source = source;
    Q_EMIT stateChanged();
}

void PostMediaController::_fetch()
{
    // The count rises before the early returns, so a cleared attachment or a lost session also
    // outdates a running download. With run 1 still waiting, clearing makes the count 2, and _run
    // drops the result of run 1.
    const int generation = ++_generation;
    if (!_complete)
        return;
    if (!attachmentFromVariant(_attachment)) {
        _setState(QStringLiteral("none"), {});
        return;
    }
    if (!_session) {
        _setState(QStringLiteral("failed"), {});
        return;
    }
    _setState(QStringLiteral("loading"), {});
    media::fire(_run(this, generation));
}

// Static with a guarded pointer, as the controller can be destroyed during the await. Afterwards
// self is tested before its members are read.
QCoro::Task<void> PostMediaController::_run(Self self, int generation)
{
    QPointer<TavoSession> session = self->_session;
    const v1::Attachment attachment = *attachmentFromVariant(self->_attachment);
    QUrl source;
    try {
        const MediaRef file = co_await session->attachmentFile(attachment);
        source = QUrl::fromLocalFile(file.path);
    } catch (...) {
    }
    if (!self || generation != self->_generation)
        co_return;
    // An exception and an empty path both leave the source empty, which selects "failed".
    self->_setState(source.isEmpty() ? QStringLiteral("failed") : QStringLiteral("ready"), source);
}

} // namespace tavo
