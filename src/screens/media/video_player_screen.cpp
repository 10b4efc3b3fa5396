// The video page: load, play once, one error text.

#include "screens/media/video_player_screen.h"

#include "contracts/model.pb.h"
#include "media/video_controller.h"
#include "screens/conversation/message_list_model.h"
#include "session/session.h"
#include "text/file_names.h"

#include <QVideoSink>

namespace tavo {

VideoPlayerController::VideoPlayerController(QObject *parent) : QObject(parent) {}

VideoPlayerController::~VideoPlayerController()
{
    if (_player)
        _player->release();
}

VideoController *VideoPlayerController::player() const
{
    return _player ? _player.get() : _shownEarly.data();
}

QString VideoPlayerController::failureText()
{
    return QStringLiteral("Видео на десктопе пока не воспроизводится — откройте в мобильном приложении");
}

void VideoPlayerController::setSession(QObject *session)
{
    if (_session == session)
        return;
    _session = session;
    Q_EMIT inputChanged();
}

void VideoPlayerController::setVideoOutput(QObject *output)
{
    if (_videoOutput == output)
        return;
    _videoOutput = output;
    Q_EMIT inputChanged();
    _attachOutput();
}

QString VideoPlayerController::title() const
{
    const QString name = shownFileName(_attachment.value(QStringLiteral("name")).toString());
    return _attachment.isEmpty() || name.isEmpty() ? QStringLiteral("Видео") : name;
}

void VideoPlayerController::_attachOutput()
{
    if (!player())
        return;
    QVideoSink *sink = _videoOutput ? _videoOutput->property("videoSink").value<QVideoSink *>() : nullptr;
    player()->showIn(sink);
}

void VideoPlayerController::componentComplete()
{
    [](QPointer<VideoPlayerController> self) -> QCoro::Task<void> {
        try {
            co_await self->_load();
        } catch (...) {
        }
    }(this);
}

QCoro::Task<void> VideoPlayerController::_load()
{
    QPointer<VideoPlayerController> self(this);
    std::unique_ptr<VideoController> player;
    try {
        MediaRef ref;
        if (_source.isLocalFile()) {
            ref = MediaRef{_source.toLocalFile()};
        } else {
            auto *session = qobject_cast<TavoSession *>(_session);
            const std::optional<v1::Attachment> attachment = attachmentFromVariant(_attachment);
            if (!session || !attachment)
                throw TavoStateError(QStringLiteral("нет файла"));
            ref = co_await session->downloadAttachment(*attachment);
            if (!self)
                co_return;
        }
        player = videoControllerFor(ref);
        // The page may close while the player loads: it releases the player then.
        VideoController *loading = player.get();
        connect(this, &QObject::destroyed, loading, [loading] { loading->release(); });
        // Plays on from its first picture, which the page shows at once: that picture ends the
        // load, whose end comes back here one pass of the event loop later.
        connect(
            loading, &VideoController::frameShown, this,
            [this, loading] {
                if (_player || loading->released())
                    return;
                _shownEarly = loading;
                _attachOutput();
                Q_EMIT stateChanged();
            },
            Qt::SingleShotConnection);
        co_await loading->initialiseAndPlay();
        if (!self) {
            player->release();
            co_return;
        }
        const bool shown = _shownEarly == loading;
        _shownEarly = nullptr;
        _player = std::move(player);
        if (!shown) {
            _attachOutput();
            Q_EMIT stateChanged();
        }
    } catch (...) {
        if (player)
            player->release();
        if (!self)
            co_return;
        _shownEarly = nullptr;
        _error = failureText();
        Q_EMIT stateChanged();
    }
}

} // namespace tavo
