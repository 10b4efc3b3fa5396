// The video player of a local file over Qt Multimedia (its GStreamer backend on Linux), given the
// file once GStreamer has read it on a worker thread.

#include "media/video_controller.h"

#include "media/recording_errors.h"
#include "media/video_probe.h"
#include "protocol/errors.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QCoro/QCoroSignal>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QMediaPlayer>
#include <QTimer>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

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

VideoController::VideoController(MediaRef ref, QObject *parent) : QObject(parent), _ref(std::move(ref))
{
    ++alive();
}

void VideoController::_makePlayer()
{
    _player = std::make_unique<QMediaPlayer>();
    _sink = std::make_unique<QVideoSink>();
    // Sound only where it can be heard: on a machine that lists no audio output, GStreamer's
    // automatic sink would try each sink it knows in turn (tens of milliseconds) before the
    // first picture, to end in none.
    if (!QMediaDevices::audioOutputs().isEmpty()) {
        _audio = std::make_unique<QAudioOutput>();
        _player->setAudioOutput(_audio.get());
    }
    _player->setVideoSink(_sink.get());
    connect(_sink.get(), &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame &frame) {
        ++_frames;
        if (_viewSink)
            _viewSink->setVideoFrame(frame);
        // A picture drawn while playing proves the file plays: the load is over. The first one is
        // the preroll's, drawn before the pipeline has gone on to playing (see initialise).
        if (!_playingLoad || _playOn || _frames > 1)
            _settle();
        Q_EMIT frameShown();
    });
    connect(_player.get(), &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        switch (status) {
        case QMediaPlayer::LoadedMedia:
        case QMediaPlayer::BufferedMedia:
            // Reported at the end of the preroll, which a playing load passes on its way (see
            // initialise): it ends there only for a file without pictures.
            if (!_playingLoad || !_player->hasVideo())
                _settle();
            break;
        case QMediaPlayer::InvalidMedia:
            _settle();
            break;
        case QMediaPlayer::EndOfMedia:
            _settle();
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

QCoro::Task<void> VideoController::initialiseAndPlay(std::chrono::milliseconds limit)
{
    if (_released || _player || _loading)
        throw TavoStateError(QStringLiteral("видео закрыто"));
    _playOn = true;
    co_await initialise(limit);
    // Loaded without a picture (a file of sound alone): it plays from here.
    play();
}

QCoro::Task<void> VideoController::initialise(std::chrono::milliseconds limit)
{
    if (_released || _player || _loading)
        throw TavoStateError(QStringLiteral("видео закрыто"));
    if (!QFileInfo(_ref.path).isFile())
        throw TavoError(QStringLiteral("файл не найден"));
    QPointer<VideoController> self(this);
    QElapsedTimer spent;
    spent.start();
    _loading = true;
    QCoro::Task<VideoProbe> reading = probeVideoFile(_ref.path, limit);
    // While the worker reads the file, the player is made here, its sink and audio output with
    // it (attaching the audio output opens the sound device: 10 to 35 ms of this thread), with
    // no source: the file reaches it only once read. Not on the first load of the process, whose
    // probe does the backend's first-time work that making a player would do here.
    if (videoBackendPrepared())
        _makePlayer();
    const VideoProbe probe = co_await std::move(reading);
    // Released (or gone) while the file was read: the caller no longer wants it.
    if (!self || _released)
        throw TavoStateError(QStringLiteral("видео закрыто"));
    _loading = false;
    if (!probe.readable)
        throw TavoError(probe.error.isEmpty() ? QStringLiteral("видео не открывается") : probe.error);
    Q_EMIT fileRead();
    if (!self || _released)
        throw TavoStateError(QStringLiteral("видео закрыто"));
    if (!_player)
        _makePlayer();
    if (!platformPlaysVideo(*_player))
        throw PlatformUnsupportedError();
    _player->setSource(QUrl::fromLocalFile(_ref.path));
    const auto status = _player->mediaStatus();
    bool settled = status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia ||
                   status == QMediaPlayer::InvalidMedia || _player->error() != QMediaPlayer::NoError;
    if (!settled) {
        _loading = true;
        // Qt 6.4's GStreamer backend reports an idle file as loaded only after about 600 ms of
        // preroll, while a playing one shows its pictures in tens of milliseconds: the load plays
        // silently up to its second picture, then pauses there. Not at the first, nor at the
        // loaded status: both come as the preroll ends, while GStreamer is about to carry the
        // pipeline on to playing, and a pause just then cancels that step yet leaves the pipeline
        // waiting for it: it stays paused with its play pending, and plays no further picture
        // whatever is asked later. The second picture is drawn in the playing state. A load
        // that plays on (initialiseAndPlay) pauses nowhere: it ends at the first picture.
        if (_audio)
            _audio->setMuted(true);
        _playingLoad = true;
        _player->play();
        const auto left = std::max(limit - std::chrono::milliseconds(spent.elapsed()), std::chrono::milliseconds(1));
        const auto result = co_await qCoro(this, &VideoController::_settled, left);
        // Released (or gone) while loading: the caller no longer wants it.
        if (self) {
            _loading = false;
            _playingLoad = false;
        }
        if (!self || !_player)
            throw TavoStateError(QStringLiteral("видео закрыто"));
        if (!result)
            throw TavoTimeoutError(limit);
    }
    if (_player->error() != QMediaPlayer::NoError || _player->mediaStatus() == QMediaPlayer::InvalidMedia) {
        // Not stopped: the caller releases it (see the header).
        const QString message = _player->errorString();
        throw TavoError(message.isEmpty() ? QStringLiteral("видео не открывается") : message);
    }
    if (_player->playbackState() == QMediaPlayer::PlayingState && !_playOn)
        _player->pause();
    if (_audio)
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
    if (_released)
        return;
    _released = true;
    --alive();
    // Taken out first, so that a load still awaited resumes to a released controller.
    std::unique_ptr<QMediaPlayer> player = std::move(_player);
    std::unique_ptr<QAudioOutput> audio = std::move(_audio);
    std::unique_ptr<QVideoSink> sink = player ? std::move(_sink) : nullptr;
    _initialised = false;
    _settle();
    if (!player)
        return;
    player->disconnect(this);
    sink->disconnect(this);
    // Never stopped, and not freed while it plays (see the header): paused, it is freed a moment
    // later, once the picture on its way to this thread has come in, the sink and the output
    // after it (each would detach itself from a player still there).
    player->pause();
    QMediaPlayer *paused = player.release();
    QTimer::singleShot(kReleaseDelay, paused, [paused, audio = audio.release(), sink = sink.release()] {
        delete paused;
        delete sink;
        delete audio;
    });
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

bool VideoController::fileGiven() const
{
    return _player && !_player->source().isEmpty();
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

QFuture<void> giveSinkRhi(QVideoSink *sink, QRhi *rhi)
{
    return QtConcurrent::run([sink, rhi] {
        try {
            sink->setRhi(rhi);
        } catch (...) {
        }
    });
}

} // namespace tavo
