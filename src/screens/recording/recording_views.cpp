// The recording views' controllers (see recording_views.h).

#include "recording_views.h"

#include "media/capture.h"
#include "media/circle_recorder.h"
#include "media/message_player.h"
#include "protocol/error_text.h"
#include "media/fire.h"

#include <QPainter>
#include <QPainterPath>

namespace tavo {

namespace recording_views_local {

// Serves three recording views: a round live camera preview, the controls of a running round-video
// recording, and playback of a voice file under review. The preview follows its recorder to the
// current camera and repaints as frames arrive. The recording controller holds the same kind of
// recorder by guarded pointer, passes presses on to it as coroutines and reports the outcome
// through `finished`, where an empty value means there is nothing to send. The voice controller
// makes its player on the first toggle and drops it when the path or duration changes.
QString twoDigits(qint64 value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace recording_views_local

using media::fire;
using recording_views_local::twoDigits;

// ---- RoundPreview ---------------------------------------------------------------------------------

RoundPreview::RoundPreview(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

QObject *RoundPreview::recorder() const
{
    return _recorder.data();
}

void RoundPreview::setRecorder(QObject *recorder)
{
    // An object of another type casts to null, so it clears the preview just as null does.
    auto *circle = qobject_cast<CircleRecorder *>(recorder);
    if (circle == _recorder)
        return;
    if (_recorder)
        disconnect(_recorder, nullptr, this, nullptr);
    _recorder = circle;
    if (_recorder)
        connect(_recorder, &CircleRecorder::controllerVersionChanged, this, &RoundPreview::_follow);
    Q_EMIT recorderChanged();
    // The signal only tells of later changes, so a camera that is already open has to be picked up
    // here.
    _follow();
}

// A camera opened, dropped or switched: its pictures from now on.
void RoundPreview::_follow()
{
    CameraCapture *camera = _recorder ? _recorder->controller() : nullptr;
    if (camera != _camera) {
        // Drops only the old camera's frame connection; the one to the recorder stays, as it
        // brings the next switch.
        disconnect(_frames);
        _camera = camera;
        // A preview out of sight (a page under the full-screen recorder) draws nothing; it
        // catches up as it shows again (itemChange).
        if (camera)
            _frames = connect(camera, &CameraCapture::frameArrived, this, [this] {
                if (isVisible())
                    update();
            });
    }
    // Ready means that a camera exists, not that a picture has come: paint() still draws nothing
    // while the image is null.
    const bool ready = bool(_camera);
    if (ready != _ready) {
        _ready = ready;
        Q_EMIT readyChanged();
    }
    update();
}

void RoundPreview::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickPaintedItem::itemChange(change, value);
    if (change == ItemVisibleHasChanged && value.boolValue)
        update();
}

void RoundPreview::paint(QPainter *painter)
{
    if (!_camera)
        return;
    // Drawn straight from the camera's buffer, which stays held until the drawing is done.
    const QImage image = _camera->latestView();
    if (image.isNull() || width() <= 0 || height() <= 0)
        return;
    const QRectF box(0, 0, width(), height());
    // Covering the circle: the picture's middle square, scaled to the item.
    const qreal side = std::min(image.width(), image.height());
    // A 640x480 picture gives side 480 and a source starting at x 80, y 0, so 80 columns are cut
    // on the left and on the right.
    const QRectF source((image.width() - side) / 2, (image.height() - side) / 2, side, side);
    QPainterPath circle;
    circle.addEllipse(box);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // The clip must be set before the image is drawn, or the corners of the square would show.
    painter->setClipPath(circle);
    painter->drawImage(box, image, source);
}

// ---- CircleRecordController -------------------------------------------------------------------------

CircleRecordController::CircleRecordController(QObject *parent) : QObject(parent)
{
    // Only sets the pace; setRunning() starts the timer. Each timeout emits `changed`, which makes
    // QML read the elapsed time again.
    _refresh.setInterval(refreshMs);
    connect(&_refresh, &QTimer::timeout, this, &CircleRecordController::changed);
}

QObject *CircleRecordController::recorder() const
{
    return _recorder.data();
}

void CircleRecordController::setRecorder(QObject *recorder)
{
    auto *circle = qobject_cast<CircleRecorder *>(recorder);
    if (circle == _recorder)
        return;
    _recorder = circle;
    Q_EMIT recorderChanged();
    Q_EMIT changed();
}

void CircleRecordController::setRunning(bool running)
{
    // The timer's own active state is the running flag, so repeating a value neither restarts the
    // interval nor emits.
    if (running == _refresh.isActive())
        return;
    if (running)
        _refresh.start();
    else
        _refresh.stop();
    Q_EMIT runningChanged();
}

QString CircleRecordController::timerTextOf(qint64 ms)
{
    ms = std::max<qint64>(ms, 0);
    // Tenths are cut off, not rounded: 65432 ms gives 1 minute, 5 seconds and 4 tenths, "01:05,4".
    // Minutes are not wrapped into hours.
    return twoDigits(ms / 60000) + QLatin1Char(':') + twoDigits((ms / 1000) % 60) + QLatin1Char(',')
           + QString::number((ms % 1000) / 100);
}

QString CircleRecordController::timerText() const
{
    return timerTextOf(_recorder ? _recorder->elapsedMs() : 0);
}

bool CircleRecordController::paused() const
{
    return _recorder && _recorder->isPaused();
}

void CircleRecordController::togglePause()
{
    fire(_togglePause());
}

void CircleRecordController::flip()
{
    fire(_flip());
}

void CircleRecordController::cancel()
{
    fire(_cancel());
}

void CircleRecordController::send()
{
    fire(_send());
}

QCoro::Task<void> CircleRecordController::_togglePause()
{
    // The controller can be destroyed during the wait below, so `self` is checked before any
    // member is touched again.
    QPointer<CircleRecordController> self(this);
    QPointer<CircleRecorder> recorder = _recorder;
    if (!recorder)
        co_return;
    if (recorder->isPaused())
        co_await recorder->resume();
    else
        co_await recorder->pause();
    if (self)
        Q_EMIT changed();
}

QCoro::Task<void> CircleRecordController::_flip()
{
    QPointer<CircleRecordController> self(this);
    QPointer<CircleRecorder> recorder = _recorder;
    if (!recorder || !canFlip())
        co_return;
    co_await recorder->flipCamera();
    if (self)
        Q_EMIT changed();
}

QCoro::Task<void> CircleRecordController::_cancel()
{
    // Once sending has begun, _send() reports the result itself; a cancel now would interfere with
    // its stop() and emit a second `finished`.
    if (_sending)
        co_return;
    QPointer<CircleRecordController> self(this);
    QPointer<CircleRecorder> recorder = _recorder;
    if (recorder)
        co_await recorder->cancel();
    // Also reached without a recorder, so that whoever waits for the result still gets an answer.
    if (self)
        Q_EMIT finished(QVariant());
}

QCoro::Task<void> CircleRecordController::_send()
{
    if (_sending)
        co_return;
    QPointer<CircleRecordController> self(this);
    // Set before the first wait, so a second press while stop() is running returns at the check
    // above.
    _sending = true;
    Q_EMIT changed();
    QPointer<CircleRecorder> recorder = _recorder;
    if (!recorder) {
        Q_EMIT finished(QVariant());
        co_return;
    }
    // Read before stop(), so the reported length does not depend on what the recorder says once it
    // has ended.
    const qint64 duration = recorder->elapsedMs();
    std::optional<QString> path;
    try {
        path = co_await recorder->stop();
    } catch (...) {
        if (self) {
            const QString text = errorTextOf(std::current_exception()).value_or(QString());
            // The error text goes out before `finished`, so a listener has it before it learns
            // that the recording is over.
            Q_EMIT failedToFinish(QStringLiteral("Не удалось завершить запись: ") + text);
            Q_EMIT finished(QVariant());
        }
        co_return;
    }
    if (!self)
        co_return;
    // Stopping without an error can still yield no file; this ends like a cancel.
    if (!path) {
        Q_EMIT finished(QVariant());
        co_return;
    }
    Q_EMIT finished(QVariantMap{{QStringLiteral("path"), *path}, {QStringLiteral("durationMs"), duration}});
}

// ---- VoiceReviewController --------------------------------------------------------------------------

VoiceReviewController::VoiceReviewController(QObject *parent) : QObject(parent) {}

// Defined here, where MessagePlayer is a complete type, which the owning pointer needs to delete
// it.
VoiceReviewController::~VoiceReviewController() = default;

void VoiceReviewController::setPath(const QString &path)
{
    if (path == _path)
        return;
    _path = path;
    _messagePlayer.reset(); // a new file gets a new player
    Q_EMIT inputChanged();
    Q_EMIT changed();
}

void VoiceReviewController::setDurationMs(qint64 ms)
{
    if (ms == _durationMs)
        return;
    _durationMs = ms;
    // The player got the old duration in its constructor, so it is destroyed, and playback and
    // position go with it. The next toggle() makes a new one.
    _messagePlayer.reset();
    Q_EMIT inputChanged();
    Q_EMIT changed();
}

MessagePlayer *VoiceReviewController::_player()
{
    if (!_messagePlayer) {
        _messagePlayer = std::make_unique<MessagePlayer>(_path, _durationMs, false);
        connect(_messagePlayer.get(), &MessagePlayer::changed, this, &VoiceReviewController::changed);
    }
    return _messagePlayer.get();
}

bool VoiceReviewController::playing() const
{
    // The getters only look at an existing player, so reading a property does not create one.
    return _messagePlayer && _messagePlayer->state() == MessagePlayer::State::playing;
}

bool VoiceReviewController::starting() const
{
    return _messagePlayer && _messagePlayer->starting();
}

double VoiceReviewController::fraction() const
{
    return _messagePlayer ? _messagePlayer->fraction() : 0.0;
}

qint64 VoiceReviewController::total() const
{
    // Until there is a player, the duration set from outside stands in for the total.
    return _messagePlayer ? _messagePlayer->total() : _durationMs;
}

QString VoiceReviewController::clockText(qint64 ms)
{
    ms = std::max<qint64>(ms, 0);
    return twoDigits((ms / 60000) % 60) + QLatin1Char(':') + twoDigits((ms / 1000) % 60);
}

QString VoiceReviewController::title() const
{
    return QStringLiteral("Голосовое · ") + clockText(total());
}

QString VoiceReviewController::positionText() const
{
    return clockText(_messagePlayer ? _messagePlayer->position() : 0);
}

QString VoiceReviewController::error() const
{
    return _messagePlayer ? _messagePlayer->error() : QString();
}

void VoiceReviewController::toggle()
{
    _player()->toggle();
}

void VoiceReviewController::seek(double fraction)
{
    // Before the first toggle() there is no player, and the seek is dropped rather than
    // remembered.
    if (_messagePlayer)
        _messagePlayer->seek(fraction);
}

} // namespace tavo
