// The video page: load, play once, one error text.

#include "screens/media/video_player_screen.h"

#include "contracts/model.pb.h"
#include "media/video_controller.h"
#include "screens/conversation/message_list_model.h"
#include "session/session.h"
#include "text/file_names.h"

#include <QCoro/QCoroFuture>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QVideoSink>

#include <utility>

namespace tavo {

VideoPlayerController::VideoPlayerController(QObject *parent) : QObject(parent) {}

VideoPlayerController::~VideoPlayerController()
{
    if (_player)
        _player->release();
    // Closed while a worker prepares the view's sink (the tenth of a second it takes): the worker
    // ends first, then the view goes, before the page's window can.
    if (_preparing) {
        _preparing->future.waitForFinished();
        delete std::exchange(_preparing->output, nullptr);
    }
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

QString VideoPlayerController::title() const
{
    const QString name = shownFileName(_attachment.value(QStringLiteral("name")).toString());
    return _attachment.isEmpty() || name.isEmpty() ? QStringLiteral("Видео") : name;
}

QCoro::Task<void> VideoPlayerController::_makeOutput()
{
    if (_outputMade || !_outputComponent || !_outputBox)
        co_return;
    _outputMade = true;
    QPointer<VideoPlayerController> self(this);
    QQuickItem *output = qobject_cast<QQuickItem *>(_outputComponent->create(qmlContext(this)));
    if (!output) {
        qWarning("tavo.media: the video page's output was not made: %s", qPrintable(_outputComponent->errorString()));
        co_return;
    }
    // Not in a window yet, and owned here until it is in the box.
    QQmlEngine::setObjectOwnership(output, QQmlEngine::CppOwnership);
    QQuickWindow *window = _outputBox->window();
    auto *sink = output->property("videoSink").value<QVideoSink *>();
    if (window && sink && window->rendererInterface()->graphicsApi() == QSGRendererInterface::OpenGL) {
        if (auto *rhi = static_cast<QRhi *>(
                window->rendererInterface()->getResource(window, QSGRendererInterface::RhiResource))) {
            auto prep = std::make_shared<OutputPrep>();
            prep->output = output;
            prep->future = giveSinkRhi(sink, rhi);
            _preparing = prep;
            co_await QFuture<void>(prep->future);
            // Closed meanwhile: the destructor waited for the worker and took the output.
            if (!self)
                co_return;
            _preparing.reset();
            if (!_outputBox) {
                delete output;
                co_return;
            }
        }
    }
    output->setParent(_outputBox);
    output->setParentItem(_outputBox);
    _videoOutput = output;
    _attachOutput();
    Q_EMIT stateChanged();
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
        // The picture's view is made while the player loads, once no first-time work of the
        // backend is left for it to do on this thread.
        connect(loading, &VideoController::fileRead, this, [this] { _makeOutput(); }, Qt::SingleShotConnection);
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
