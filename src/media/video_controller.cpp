// The video player of a local file over Qt Multimedia (its GStreamer backend on Linux).

#include "media/video_controller.h"

#include "media/recording_errors.h"
#include "protocol/errors.h"

#include <QAudioOutput>
#include <QCoro/QCoroSignal>
#include <QFileInfo>
#include <QMediaFormat>
#include <QMediaPlayer>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

namespace tavo {

namespace {

// Whether the platform's backend can decode video at all (no backend, or GStreamer without a
// single video decoder, is a missing platform component rather than a bad file).
bool platformPlaysVideo(const QMediaPlayer &player)
{
    // The backend's codec list is built by asking every decoder; it does not change while the
    // process runs.
    static const bool decodes = !QMediaFormat().supportedVideoCodecs(QMediaFormat::Decode).isEmpty();
    return player.isAvailable() && decodes;
}

int &alive()
{
    static int count = 0;
    return count;
}

} // namespace

int VideoController::playersAlive()
{
    return alive();
}

VideoController::VideoController(MediaRef ref, QObject *parent)
    : QObject(parent), _ref(std::move(ref)), _player(std::make_unique<QMediaPlayer>()),
      _audio(std::make_unique<QAudioOutput>()), _sink(std::make_unique<QVideoSink>())
{
    ++alive();
    _player->setAudioOutput(_audio.get());
    _player->setVideoSink(_sink.get());
    connect(_sink.get(), &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame &frame) {
        ++_frames;
        if (_viewSink)
            _viewSink->setVideoFrame(frame);
        // A decoded picture proves the file plays: the load is over.
        _settle();
        Q_EMIT frameShown();
    });
    connect(_player.get(), &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        switch (status) {
        case QMediaPlayer::LoadedMedia:
        case QMediaPlayer::BufferedMedia:
        case QMediaPlayer::InvalidMedia:
            _settle();
            break;
        case QMediaPlayer::EndOfMedia:
            Q_EMIT finished();
            break;
        default:
            break;
        }
    });
    connect(_player.get(), &QMediaPlayer::errorOccurred, this, [this] { _settle(); });
}

VideoController::~VideoController()
{
    release();
}

QCoro::Task<void> VideoController::initialise(std::chrono::milliseconds limit)
{
    if (!_player)
        throw TavoStateError(QStringLiteral("видео закрыто"));
    if (!platformPlaysVideo(*_player))
        throw PlatformUnsupportedError();
    if (!QFileInfo(_ref.path).isFile())
        throw TavoError(QStringLiteral("файл не найден"));
    QPointer<VideoController> self(this);
    _player->setSource(QUrl::fromLocalFile(_ref.path));
    const auto status = _player->mediaStatus();
    bool settled = status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia ||
                   status == QMediaPlayer::InvalidMedia || _player->error() != QMediaPlayer::NoError;
    if (!settled) {
        _loading = true;
        // Qt 6.4's GStreamer backend reports an idle file as loaded only after about 600 ms of
        // preroll, while a playing one shows its first picture in tens of milliseconds: the load
        // plays silently up to its first picture (or the loaded status), then pauses there.
        _audio->setMuted(true);
        _player->play();
        const auto result = co_await qCoro(this, &VideoController::_settled, limit);
        // Released (or gone) while loading: the caller no longer wants it.
        if (self)
            _loading = false;
        if (!self || !_player)
            throw TavoStateError(QStringLiteral("видео закрыто"));
        if (!result) {
            _player->stop();
            throw TavoTimeoutError(limit);
        }
    }
    if (_player->error() != QMediaPlayer::NoError || _player->mediaStatus() == QMediaPlayer::InvalidMedia) {
        const QString message = _player->errorString();
        _player->stop();
        throw TavoError(message.isEmpty() ? QStringLiteral("видео не открывается") : message);
    }
    if (_player->playbackState() == QMediaPlayer::PlayingState)
        _player->pause();
    _audio->setMuted(false);
    _initialised = true;
}

void VideoController::setLooping(bool looping)
{
    if (_player)
        _player->setLoops(looping ? QMediaPlayer::Infinite : 1);
}

void VideoController::play()
{
    if (_player)
        _player->play();
}

void VideoController::pause()
{
    if (_player)
        _player->pause();
}

void VideoController::release()
{
    if (!_player)
        return;
    // Taken out first, so that a load still awaited resumes to a released controller.
    std::unique_ptr<QMediaPlayer> player = std::move(_player);
    --alive();
    player->disconnect(this);
    player->stop();
    player->setVideoSink(nullptr);
    player->setAudioOutput(nullptr);
    player.reset();
    _audio.reset();
    _initialised = false;
    _settle();
}

void VideoController::_settle()
{
    // Once per load: the player reports a failure both as an error and as a status, and a
    // second emission would reach a finished wait.
    if (!_loading)
        return;
    _loading = false;
    Q_EMIT _settled();
}

QVideoSink *VideoController::videoSink() const
{
    return _player ? _sink.get() : nullptr;
}

void VideoController::showIn(QVideoSink *viewSink)
{
    _viewSink = viewSink;
    if (_viewSink && _sink && _frames > 0)
        _viewSink->setVideoFrame(_sink->videoFrame());
}

std::unique_ptr<VideoController> videoControllerFor(const MediaRef &ref, QObject *parent)
{
    return std::make_unique<VideoController>(ref, parent);
}

} // namespace tavo
