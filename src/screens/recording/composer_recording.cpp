// The conversation's recording controls, camera pill and review (see composer_recording.h).
// Every continuation after an await checks that this object and its screen are still there.

#include "composer_recording.h"

#include "contracts/model.pb.h"
#include "media/capture.h"
#include "media/circle_recorder.h"
#include "protocol/error_text.h"
#include "media/fire.h"
#include "store/model.h"

#include <QDebug>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <cmath>

namespace tavo {

namespace {

// Shown when a recording ends below 800 ms: for a release during preparation, for a voice
// recording just under that length and for a circle that gave no file.
const QString kTooShort = QStringLiteral("запись не успела начаться — удерживайте кнопку");

using media::fire;

// The timer used when the environment supplies none. It starts in the constructor and stops when
// the object is destroyed, so resetting the owning pointer is how this class cancels a timer.
class QtRecTimer : public RecTimer {
public:
    QtRecTimer(int ms, bool repeat, std::function<void()> fire)
    {
        _timer.setInterval(ms);
        _timer.setSingleShot(!repeat);
        // No context object is given: the connection lives as long as its sender, the member
        // `_timer`, and so ends with this object.
        QObject::connect(&_timer, &QTimer::timeout, [fire = std::move(fire)] { fire(); });
        _timer.start();
    }

private:
    QTimer _timer;
};

} // namespace

ComposerRecording::ComposerRecording(Env env, QObject *parent) : QObject(parent), _env(std::move(env)) {}

ComposerRecording::~ComposerRecording()
{
    dispose();
}

// Made at first use and then kept. Code that just tears down tests `_voiceRecorder` itself, so
// that closing does not create a recorder.
VoiceRecorder *ComposerRecording::_voice()
{
    if (!_voiceRecorder)
        _voiceRecorder = std::make_unique<VoiceRecorder>(_env.sources, _env.clock);
    return _voiceRecorder.get();
}

QObject *ComposerRecording::circleRecorder()
{
    // Null until a circle or the camera was first used; unlike `_circle()`, asking here creates
    // nothing.
    return _circleRecorder.get();
}

CircleRecorder *ComposerRecording::_circle()
{
    if (!_circleRecorder)
        _circleRecorder = std::make_unique<CircleRecorder>(_env.sources, _env.clock);
    return _circleRecorder.get();
}

void ComposerRecording::_setError(const std::optional<QString> &text)
{
    if (_env.setError)
        _env.setError(text);
}

void ComposerRecording::_setPermission(std::optional<RecordPermission> permission)
{
    if (_env.setMissingPermission)
        _env.setMissingPermission(permission);
}

// The environment's wording wins. Otherwise the exception is rethrown to learn its type, as an
// exception_ptr cannot be inspected directly, and an error without a known text gives the empty
// string.
QString ComposerRecording::_friendly(std::exception_ptr error) const
{
    if (_env.friendlyError)
        return _env.friendlyError(error);
    try {
        std::rethrow_exception(error);
    } catch (const RecordingUnsupported &) {
        return PlatformUnsupportedError().text();
    } catch (...) {
    }
    return errorTextOf(error).value_or(QString());
}

std::unique_ptr<RecTimer> ComposerRecording::_timer(int ms, bool repeat, std::function<void()> fire)
{
    if (_env.timers)
        return _env.timers(ms, repeat, std::move(fire));
    return std::make_unique<QtRecTimer>(ms, repeat, std::move(fire));
}

// Clears just what the recording pill shows. The stage machine is separate, and callers move
// `_rec` themselves.
void ComposerRecording::_clearRecording()
{
    _recordingKind.reset();
    _recSeconds = 0;
    _recLevel = 0;
}

void ComposerRecording::_failRecording(const QString &text)
{
    // The stage and the pill are reset even when the screen is not shown; just the error text
    // depends on that.
    _rec.fail();
    _clearRecording();
    if (_shown())
        _setError(text);
    _rebuild();
}

void ComposerRecording::setCameraPhotoMode(bool photo)
{
    if (photo == _cameraPhotoMode)
        return;
    _cameraPhotoMode = photo;
    _rebuild();
}

// ---- The press ----------------------------------------------------------------------------------

void ComposerRecording::_onRecPointerDown(QPointF position)
{
    // A second finger, or a press while the machine is busy, is ignored and leaves the first
    // press's origin and flags untouched.
    if (isBusy(_rec.stage()) || _pointerDown)
        return;
    _pointerDown = true;
    _pressOrigin = position;
    _lockPending = false;
    _cancelArmed = false;
    // The number returned marks this press. The hold timer and the release carry it, so that late
    // work for an old press can be told from the current one.
    const std::optional<int> generation = _rec.press();
    if (!generation) {
        // The press was refused, so its release must find no pointer down and do nothing.
        _pointerDown = false;
        return;
    }
    _pressGeneration = generation;
    _rebuild();
    _pressTimer.reset();
    const int g = *generation;
    // Recording begins once the hold time has passed; a release before that drops the timer and
    // with it the start.
    _pressTimer = _timer(holdMs, false, [this, g] { fire(_beginRecording(g)); });
}

QCoro::Task<void> ComposerRecording::_beginRecording(int generation, bool handsFree)
{
    QPointer<ComposerRecording> self(this);
    _pressTimer.reset();
    // A press that was released or replaced in the meantime ends here. A timer set for generation
    // 4 does nothing when the machine is at 5.
    if (generation != _rec.generation() || _rec.stage() != RecordStage::pressPending)
        co_return;
    const bool supported = _env.supported ? _env.supported() : VoiceRecorder::isSupported();
    if (!supported) {
        _rec.advance(RecordStage::idle, generation);
        _setError(PlatformUnsupportedError().text());
        _rebuild();
        co_return;
    }
    const QString kind = _env.recordMode ? _env.recordMode() : QStringLiteral("voice");
    const bool circle = kind == QLatin1String("circle");
    // The stage moves to preparing before the first await, so a release or a cancel arriving
    // during the start sees the right stage. If the machine refuses, nothing shown has been
    // touched yet.
    if (!_rec.advance(circle ? RecordStage::preparingVideo : RecordStage::preparingAudio, generation))
        co_return;
    _recordingKind = kind;
    _recSeconds = 0;
    _recLevel = 0;
    _cancelArmed = false;
    _limitReached = false;
    // Leftovers of an earlier attempt go now, so a message visible afterwards belongs to this
    // recording.
    _setError(std::nullopt);
    _setPermission(std::nullopt);
    _rebuild();

    try {
        if (!circle) {
            co_await _voice()->start();
        } else if (_cameraReady) {
            // The camera is already open from the pill, so recording starts on it instead of
            // through `start`. The flags go first because the pill gives way to the recording.
            _cameraReady = false;
            _cameraPhotoMode = false;
            co_await _circle()->startRecording();
        } else {
            co_await _circle()->start(_cameraMicMuted);
        }
    } catch (const RecordingPermissionDenied &error) {
        // A missing permission is reported through `_setPermission` with the error text cleared,
        // which is why this branch does not use `_failRecording`.
        if (!self)
            co_return;
        _rec.fail();
        _clearRecording();
        if (_shown()) {
            _setPermission(error.permission());
            _setError(std::nullopt);
        }
        _rebuild();
        co_return;
    } catch (...) {
        if (self)
            _failRecording(_friendly(std::current_exception()));
        co_return;
    }
    if (!self)
        co_return;
    // During the start the press may have been cancelled or replaced, or the finger may have slid
    // to the cancel side. The recorder is running by now, so a plain return would leave it
    // capturing.
    if (generation != _rec.generation() || !preparing() || _cancelArmed) {
        co_await _cancelRecording();
        co_return;
    }
    _rec.advance(circle ? RecordStage::recordingVideo : RecordStage::recordingAudio, generation);
    // The screen may have gone during the start, and a recording nobody can see is dropped.
    if (!_shown()) {
        co_await _cancelRecording();
        co_return;
    }
    _rebuild();
    _startRecTicker();
    // A circle goes straight to its full-screen recorder, whether or not the finger is still down.
    // Locking and release below concern voice alone.
    if (circle) {
        co_await _openCircleFullScreen();
    } else if (handsFree || _lockPending) {
        // A slide up during preparation had nothing to lock yet and was just remembered; it takes
        // effect here. A start without a finger is locked too, as no release would end it.
        _lockRecording();
        _lockPending = false;
    } else if (!_pointerDown) {
        // The finger was lifted while the recorder was starting, and `_onRecPointerUp` left the
        // decision to this point. With 900 ms captured the recording ends normally; with 350 ms it
        // is cancelled and the hint is shown.
        const qint64 elapsed = _voice()->elapsedMs();
        if (elapsed > 799) {
            co_await _endRecording(_cancelArmed);
        } else {
            co_await _cancelRecording();
            if (self && _shown())
                _setError(kTooShort);
        }
    }
}

void ComposerRecording::_onRecPointerMove(QPointF offset, double width)
{
    // Screen coordinates grow down and to the right, so the signs are turned: an offset of (-30,
    // -80) means 30 to the left and 80 up.
    const double up = -offset.y();
    const double left = -offset.x();
    const double distance = recordCancelDistance(width);
    const RecordStage stage = _rec.stage();
    if (stage == RecordStage::preparingAudio || stage == RecordStage::preparingVideo) {
        // The lock request stays once made, even if the finger comes back down. The cancel flag
        // below follows the finger both ways and is read when the start completes.
        if (up >= lockDistance)
            _lockPending = true;
        const bool armed = left >= distance;
        if (armed != _cancelArmed) {
            _cancelArmed = armed;
            _rebuild();
        }
        return;
    }
    if (!isRecording(stage))
        return;
    if (_rec.isCapturing() && up >= lockDistance) {
        _lockRecording();
        return;
    }
    // A locked recording no longer follows the finger, so sliding left cannot arm the cancel.
    if (recLocked())
        return;
    const double lift = std::clamp(up, 0.0, lockDistance);
    // Small movements are not redrawn: from a drawn lift of 10, moving to 12 changes nothing and
    // 12.5 redraws. The clamp keeps the lift between 0 and the lock distance.
    if (std::abs(lift - _lockDrag) > 2) {
        _lockDrag = lift;
        _rebuild();
    }
    const bool armed = left >= distance;
    if (armed != _cancelArmed) {
        _cancelArmed = armed; // (a haptic tap where the platform has one)
        _rebuild();
    }
}

void ComposerRecording::_lockRecording()
{
    if (!_rec.isCapturing())
        return;
    if (_rec.advance(RecordStage::lockedRecording)) {
        // Locking withdraws an armed cancel, because the release that would have carried it out no
        // longer ends the recording.
        _cancelArmed = false;
        _lockDrag = 0;
        _rebuild();
    }
}

void ComposerRecording::_onRecPointerUp()
{
    // Releases without an accepted press end here, as does the release after `_cancelRecording`
    // has cleared the flag under a finger still down.
    if (!_pointerDown)
        return;
    _pointerDown = false;
    if (_lockDrag > 0) {
        _lockDrag = 0;
        _rebuild();
    }
    // Taken and cleared in one step, so this press's number cannot be used by a later release.
    const std::optional<int> generation = std::exchange(_pressGeneration, std::nullopt);
    switch (_rec.stage()) {
    case RecordStage::pressPending:
        // Released before the hold time: without the timer no recording begins, and the machine
        // goes back to idle.
        _pressTimer.reset();
        _rec.advance(RecordStage::idle, generation);
        _rebuild();
        // A short tap in round-video mode opens the camera.
        if (_env.recordMode && _env.recordMode() == QLatin1String("circle"))
            fire(_openCameraReady());
        break;
    case RecordStage::preparingAudio:
    case RecordStage::preparingVideo:
    case RecordStage::lockedRecording:
    case RecordStage::paused:
        // Letting go ends none of these. A preparing recording is settled by `_beginRecording`
        // once the recorder has started, and a locked or paused one waits for its buttons.
        _rebuild();
        break;
    case RecordStage::recordingAudio:
    case RecordStage::recordingVideo:
        // The last move decided the flag: armed discards the recording, otherwise it goes on to
        // review.
        fire(_endRecording(_cancelArmed));
        break;
    default:
        break;
    }
}

// The system took the pointer away, which is not the user's release. A recording under way is
// therefore kept by locking it, one in preparation is marked for locking, and just a press still
// waiting for the hold time is dropped.
void ComposerRecording::_onRecPointerCancel()
{
    _pointerDown = false;
    _pressGeneration.reset();
    switch (_rec.stage()) {
    case RecordStage::pressPending:
        _pressTimer.reset();
        _rec.reset();
        _rebuild();
        break;
    case RecordStage::preparingAudio:
    case RecordStage::preparingVideo:
        _lockPending = true;
        _rebuild();
        break;
    case RecordStage::recordingAudio:
    case RecordStage::recordingVideo:
        _lockRecording();
        _rebuild();
        break;
    default:
        break;
    }
}

// ---- Ticker, limit, pause ------------------------------------------------------------------------

void ComposerRecording::_startRecTicker()
{
    // The old ticker goes first, so starting again after a pause leaves one running.
    _recTicker.reset();
    _recTicker = _timer(tickMs, true, [this] { _tick(); });
}

void ComposerRecording::_tick()
{
    if (!_shown() || !_rec.isRecording())
        return;
    const bool circle = _recordingKind == QStringLiteral("circle");
    const qint64 elapsed = circle ? _circle()->elapsedMs() : _voice()->elapsedMs();
    const int seconds = int(elapsed / 1000);
    const double level = circle ? 0.0 : _voice()->currentLevel();
    // The level is compared with the one last shown, so slow drift adds up until it counts: from
    // 12.0, a level of 13.2 is not drawn and 13.6 is. A new whole second is drawn regardless.
    if (seconds != _recSeconds || std::abs(level - _recLevel) > 1.5) {
        _recSeconds = seconds;
        _recLevel = level;
        _rebuild();
    }
    // For whole milliseconds this is the same as having reached the limit. The flag is set before
    // the pause is started, so the ticks that come while it is awaited do not start another.
    if (circle && !_limitReached && _circle()->elapsedMs() > circleLimitMs - 1) {
        _limitReached = true;
        fire(_pauseForLimit());
    }
}

QCoro::Task<void> ComposerRecording::_pauseForLimit()
{
    QPointer<ComposerRecording> self(this);
    // `_toggleRecPause` ignores a recording that is not locked, so the lock comes first. The stage
    // test after it matters because toggling a paused recording would resume it.
    if (!recLocked())
        _lockRecording();
    if (_rec.stage() != RecordStage::paused)
        co_await _toggleRecPause();
    if (self && _shown()) {
        _limitReached = true;
        _rebuild();
    }
}

QCoro::Task<void> ComposerRecording::_toggleRecPause()
{
    if (!recLocked())
        co_return;
    QPointer<ComposerRecording> self(this);
    const bool circle = _recordingKind == QStringLiteral("circle");
    // In both directions the recorder acts first and the stage follows. If the recorder throws,
    // the stage stays as it was.
    if (_rec.stage() == RecordStage::paused) {
        if (circle)
            co_await _circle()->resume();
        else
            co_await _voice()->resume();
        if (!self)
            co_return;
        // The stage may have moved during the await, so the ticker restarts just when the machine
        // accepts the change.
        if (_rec.advance(RecordStage::lockedRecording)) {
            _startRecTicker();
            _rebuild();
        }
    } else {
        if (circle)
            co_await _circle()->pause();
        else
            co_await _voice()->pause();
        if (!self)
            co_return;
        if (_rec.advance(RecordStage::paused)) {
            // Without the ticker the time and level shown stand still until the recording is
            // resumed.
            _recTicker.reset();
            _rebuild();
        }
    }
}

// ---- The end of a recording ----------------------------------------------------------------------

void ComposerRecording::_enterReview(const QString &kind, const QString &path, qint64 durationMs,
                                     std::optional<VoiceRecording> recording)
{
    _clearRecording(); // whatever the machine answers, the pill goes
    // When the machine refuses or the screen is gone, the review fields keep their old values. The
    // redraw is left to the caller.
    if (!_rec.advance(RecordStage::review) || !_shown())
        return;
    _reviewKind = kind;
    _reviewPath = path;
    _reviewRecording = std::move(recording);
    // A voice or circle duration of 0 becomes 1, so a recording does not enter review with no
    // length; a photo keeps 0.
    _reviewDurationMs = std::max<qint64>(durationMs, kind == QLatin1String("photo") ? 0 : 1);
}

QCoro::Task<void> ComposerRecording::_endRecording(bool cancel)
{
    if (!_rec.isRecording())
        co_return;
    if (_recordingKind == QStringLiteral("circle") && _circleScreenOpen)
        co_return; // the full-screen recorder owns that recording
    if (cancel) {
        co_await _cancelRecording();
        co_return;
    }
    QPointer<ComposerRecording> self(this);
    _pressTimer.reset();
    _recTicker.reset();
    // Copied now, because `_clearRecording` resets the member before the later steps are done with
    // it.
    const QString kind = _recordingKind.value_or(QString());
    // The stage leaves recording before the recorder is awaited, so moves of the finger no longer
    // affect it while the file is being finished.
    _rec.advance(RecordStage::finalizing);
    if (_shown()) {
        _cancelArmed = false;
        _lockPending = false;
        _limitReached = false;
        _rebuild();
    }
    if (kind != QLatin1String("circle")) {
        std::optional<VoiceRecording> recording;
        try {
            recording = co_await _voice()->stop();
        } catch (...) {
            if (self)
                _failRecording(_friendly(std::current_exception()));
            co_return;
        }
        if (!self)
            co_return;
        if (!recording) {
            // The recorder gave nothing back: the composer returns to rest without a message.
            _rec.reset();
            _clearRecording();
        } else if (recording->durationMs > 799) {
            // Both are copied before the call that moves `recording` away. The order in which
            // arguments are evaluated is not fixed, so reading them inside that call could meet a
            // moved-from value.
            const QString path = recording->file;
            const qint64 duration = recording->durationMs;
            _enterReview(QStringLiteral("voice"), path, duration, std::move(recording));
        } else {
            // 700 to 799 ms: too short all the same; that file stays in the capture folder.
            _rec.reset();
            _clearRecording();
            _setError(kTooShort);
        }
        _rebuild();
        co_return;
    }
    // Read before `stop`, while the recording still runs. It is the duration used in review and
    // decides the message if no file comes back.
    const qint64 elapsed = _circle()->elapsedMs();
    std::optional<QString> path;
    try {
        path = co_await _circle()->stop();
    } catch (...) {
        if (self)
            _failRecording(_friendly(std::current_exception()));
        co_return;
    }
    if (!self)
        co_return;
    if (!path) {
        // Without a file the length tells the cause shown: 5000 ms gives the failure text, 600 ms
        // the one about holding the button.
        _failRecording(elapsed > 799 ? QStringLiteral("запись не удалась, попробуйте снова") : kTooShort);
        co_return;
    }
    qInfo().noquote() << QStringLiteral("MREC: circle finalized (%1 ms, %2 bytes)").arg(elapsed).arg(QFileInfo(*path).size());
    _enterReview(QStringLiteral("circle"), *path, elapsed, std::nullopt);
    _rebuild();
}

QCoro::Task<void> ComposerRecording::_cancelRecording()
{
    QPointer<ComposerRecording> self(this);
    _pressTimer.reset();
    _recTicker.reset();
    // The kind is taken out before the await, as it picks the recorder to cancel. With no kind
    // set, the voice recorder is asked.
    const std::optional<QString> kind = std::exchange(_recordingKind, std::nullopt);
    try {
        if (kind == QStringLiteral("circle"))
            co_await _circle()->cancel();
        else
            co_await _voice()->cancel();
    } catch (...) {
    }
    if (!self)
        co_return;
    // An error from the recorder was swallowed above, so the controls return to rest either way.
    // Everything a press or a recording sets is cleared here; a flag left over would leak into the
    // next press.
    _rec.reset();
    _pressGeneration.reset();
    _pointerDown = false;
    _cancelArmed = false;
    _lockPending = false;
    _limitReached = false;
    _clearRecording();
    _lockDrag = 0;
    _rebuild();
}

QCoro::Task<void> ComposerRecording::_openCircleFullScreen()
{
    if (_circleScreenOpen)
        co_return;
    QPointer<ComposerRecording> self(this);
    // While this is set, `_endRecording` leaves the circle alone and `leaveForeground` pauses the
    // recorder directly.
    _circleScreenOpen = true;
    std::optional<QVariantMap> result;
    try {
        // Without such a screen the result stays empty, which is handled below like a closed one:
        // the recording is cancelled.
        if (_env.openCircleScreen)
            result = co_await _env.openCircleScreen(_circle());
    } catch (...) {
        // Cleared before the error goes on; otherwise `_endRecording` would keep refusing to end a
        // circle.
        if (self)
            _circleScreenOpen = false;
        throw;
    }
    if (!self)
        co_return;
    _circleScreenOpen = false;
    if (!_shown())
        co_return;
    if (!result) {
        co_await _cancelRecording();
        co_return;
    }
    // The full-screen recorder delivers a finished file, so the stage passes through finalizing
    // without a stop here, the same path to review that `_endRecording` takes.
    _rec.advance(RecordStage::finalizing);
    const QString path = result->value(QStringLiteral("path")).toString();
    const qint64 duration = result->value(QStringLiteral("durationMs")).toLongLong();
    _enterReview(QStringLiteral("circle"), path, duration, std::nullopt);
    _limitReached = false;
    _rebuild();
}

// ---- The camera pill -------------------------------------------------------------------------------

QCoro::Task<void> ComposerRecording::_openCameraReady(bool photo)
{
    if (_cameraReady) {
        // The camera is open already, so a repeated call just switches between photo and circle
        // mode.
        _cameraPhotoMode = photo;
        _rebuild();
        co_return;
    }
    const bool supported = _env.supported ? _env.supported() : VoiceRecorder::isSupported();
    if (!supported) {
        _setError(QStringLiteral("на этой платформе камера пока недоступна"));
        _rebuild();
        co_return;
    }
    QPointer<ComposerRecording> self(this);
    try {
        // Opened with the front camera and with the microphone as the user last set it.
        co_await _circle()->openCamera(true, _cameraMicMuted);
    } catch (const RecordingPermissionDenied &error) {
        if (self && _shown()) {
            _setPermission(error.permission());
            _rebuild();
        }
        co_return;
    } catch (...) {
        if (self && _shown()) {
            _setError(_friendly(std::current_exception()));
            _rebuild();
        }
        co_return;
    }
    if (!self || !_shown())
        co_return;
    // Set once the camera has really opened: `_beginRecording` takes this flag to mean that it can
    // record without opening one.
    _cameraReady = true;
    _cameraPhotoMode = photo;
    _setError(std::nullopt);
    _rebuild();
}

QCoro::Task<void> ComposerRecording::_closeCameraReady()
{
    _cameraReady = false;
    _cameraPhotoMode = false;
    // The pointer is tested instead of calling `_circle()`, which would create a recorder just to
    // close it.
    if (_circleRecorder)
        _circleRecorder->closeCamera();
    if (_shown())
        _rebuild();
    co_return;
}

QCoro::Task<void> ComposerRecording::_takePhoto()
{
    QPointer<ComposerRecording> self(this);
    const std::optional<QString> path = co_await _circle()->takePhoto();
    if (!self)
        co_return;
    // A failed shot leaves the camera open and the pill in place, so the user can try again at
    // once.
    if (!path) {
        if (_shown()) {
            _setError(QStringLiteral("снимок не удался, попробуйте ещё раз"));
            _rebuild();
        }
        co_return;
    }
    // Closed before the test for a visible screen, so the camera does not stay on when the screen
    // went away during the shot.
    _circle()->closeCamera();
    if (!_shown())
        co_return;
    _cameraReady = false;
    _cameraPhotoMode = false;
    _rebuild();
    _enterReview(QStringLiteral("photo"), *path, 0, std::nullopt);
    _rebuild();
}

void ComposerRecording::_startRecordingFromCamera()
{
    // A new recording may not begin over one that occupies the composer, nor while a review is
    // being sent.
    if (occupiesComposer(_rec.stage()) || _rec.stage() == RecordStage::uploading)
        return;
    const std::optional<int> generation = _rec.press();
    if (!generation)
        return;
    _pressGeneration = generation;
    // There is no finger here, hence no hold timer and the hands-free start. Without that flag a
    // voice start would find no pointer down and treat it as already released.
    fire(_beginRecording(*generation, true));
}

QCoro::Task<void> ComposerRecording::_toggleCameraMic()
{
    QPointer<ComposerRecording> self(this);
    const bool muted = !_cameraMicMuted;
    CircleRecorder *circle = _circle();
    // Muting is chosen when the camera opens, so the camera is closed and opened again. The side
    // in use is read first, to come back with the same one.
    const bool front = circle->front();
    try {
        circle->closeCamera();
        co_await circle->openCamera(front, muted);
        if (!self)
            co_return;
        // Changed after the reopening succeeded, so a failed attempt keeps the earlier setting for
        // the next opening.
        _cameraMicMuted = muted;
    } catch (...) {
        if (!self)
            co_return;
        // Without a camera the pill has no shutter: it closes, silently.
        if (!circle->controller()) {
            _cameraReady = false;
            _cameraPhotoMode = false;
        }
    }
    if (_shown())
        _rebuild();
}

QCoro::Task<void> ComposerRecording::_flipCamera()
{
    QPointer<ComposerRecording> self(this);
    const bool flipped = co_await _circle()->flipCamera();
    if (!self || !_shown())
        co_return;
    // The reason shown depends on the state: with the pill open and nothing recorded the flip
    // itself failed, otherwise the user is told that the camera can be changed during a pause.
    if (!flipped)
        _setError(_cameraReady && !_rec.isRecording() ? QStringLiteral("камеру сменить не удалось")
                                                      : QStringLiteral("сменить камеру можно на паузе"));
    _rebuild();
}

// ---- Review ----------------------------------------------------------------------------------------

ReviewSend ComposerRecording::reviewRow(const QString &kind, const QString &path, qint64 durationMs,
                                        const QList<int> &waveform)
{
    // The kind alone decides the type, the MIME type and the name sent; the name in `path` plays
    // no part. Kinds other than voice and photo count as a circle: one of 12000 ms gives a 480 by
    // 480 video note of 12000 ms with no waveform.
    if (kind == QLatin1String("voice"))
        return {path, v1::MESSAGE_KIND_AUDIO, QStringLiteral("audio/mp4"), QStringLiteral("voice.m4a"), 0, 0, durationMs,
                waveform};
    if (kind == QLatin1String("photo"))
        return {path, v1::MESSAGE_KIND_PHOTO, QStringLiteral("image/jpeg"), QStringLiteral("photo.jpg"), 0, 0, 0, {}};
    return {path, v1::MESSAGE_KIND_VIDEO_NOTE, QStringLiteral("video/mp4"), QStringLiteral("circle.mp4"), 480, 480,
            durationMs, {}};
}

QCoro::Task<void> ComposerRecording::_sendReview()
{
    // A second tap finds the path already taken and ends here. The path is tested first, so
    // without one the stage is not moved.
    if (!_reviewPath || !_rec.advance(RecordStage::uploading))
        co_return;
    QPointer<ComposerRecording> self(this);
    // The review is moved from the members into this coroutine: it leaves the screen while
    // sending, yet can be put back if that fails.
    std::optional<VoiceRecording> recording = std::exchange(_reviewRecording, std::nullopt);
    const QString kind = _reviewKind;
    const qint64 duration = kind == QLatin1String("photo") ? 0 : _reviewDurationMs;
    const QString path = *std::exchange(_reviewPath, std::nullopt);
    _reviewDurationMs = 0;
    _uploading = true;
    _rebuild();
    const ReviewSend row = reviewRow(kind, path, duration, recording ? recording->waveform : QList<int>());
    std::exception_ptr failure;
    bool tooLarge = false;
    try {
        if (_env.enqueue)
            co_await _env.enqueue(row);
    } catch (const AttachmentTooLargeError &) {
        failure = std::current_exception();
        // Kept apart because sending the same file again would meet the same limit; such a review
        // is not restored.
        tooLarge = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!failure) {
        _rec.advance(RecordStage::sent);
        if (_env.scrollDown)
            _env.scrollDown();
        _rec.reset();
    } else {
        _rec.fail();
        if (_shown())
            _setError(_friendly(failure));
        if (!tooLarge && _shown()) {
            // The file is still here (a full disk, a closed store): back to review, not lost.
            _reviewKind = kind;
            // The fields are filled before the redraw below, so the user gets the same review
            // back, waveform included, and can send it again.
            _reviewPath = path;
            _reviewDurationMs = duration;
            _reviewRecording = std::move(recording);
            _rec.advance(RecordStage::review);
        } else {
            _rec.reset();
        }
    }
    if (_shown()) {
        _uploading = false;
        _rebuild();
    }
}

QCoro::Task<void> ComposerRecording::_discardReview()
{
    if (!_reviewPath)
        co_return;
    _rec.advance(RecordStage::cancelled);
    // The file goes together with the review; the stage then passes from cancelled back to rest.
    removeQuietly(*_reviewPath);
    _rec.reset();
    if (_shown()) {
        _reviewPath.reset();
        _reviewDurationMs = 0;
        _reviewRecording.reset();
        _rebuild();
    }
}

QCoro::Task<void> ComposerRecording::_retakeReview()
{
    const bool photo = _reviewKind == QLatin1String("photo");
    _rec.advance(RecordStage::cancelled);
    // Unlike discarding, a retake goes on without a file and still opens the camera.
    if (_reviewPath)
        removeQuietly(*_reviewPath);
    _rec.reset();
    _reviewPath.reset();
    _reviewDurationMs = 0;
    _reviewRecording.reset();
    if (_shown())
        _rebuild();
    // After a photo the camera comes back in photo mode, after another kind in circle mode.
    co_await _openCameraReady(photo);
}

// ---- QML's entries -----------------------------------------------------------------------------------

void ComposerRecording::toggleRecPause() { fire(_toggleRecPause()); }
// These entries start the coroutine and return without its outcome, which reaches the view later
// through `_rebuild` and the error text.
void ComposerRecording::endRecording(bool cancel) { fire(_endRecording(cancel)); }
void ComposerRecording::cancelRecording() { fire(_cancelRecording()); }
void ComposerRecording::openCameraReady(bool photo) { fire(_openCameraReady(photo)); }
void ComposerRecording::closeCameraReady() { fire(_closeCameraReady()); }
void ComposerRecording::takePhoto() { fire(_takePhoto()); }
void ComposerRecording::toggleCameraMic() { fire(_toggleCameraMic()); }
void ComposerRecording::flipCamera() { fire(_flipCamera()); }
void ComposerRecording::sendReview() { fire(_sendReview()); }
void ComposerRecording::discardReview() { fire(_discardReview()); }
void ComposerRecording::retakeReview() { fire(_retakeReview()); }

QString ComposerRecording::hint() const
{
    if (preparing())
        return _rec.stage() == RecordStage::preparingVideo ? QStringLiteral("Готовим камеру…")
                                                           : QStringLiteral("Готовим микрофон…");
    // This comes before the pause text because the limit itself pauses the recording; the other
    // way round, the limit would not be mentioned.
    if (_limitReached)
        return QStringLiteral("Достигнут предел 1:00");
    if (recPaused())
        return QStringLiteral("Пауза — продолжайте или отмените");
    if (_rec.stage() == RecordStage::lockedRecording)
        return QStringLiteral("Зафиксировано: стрелка — отправить");
    // Reached just while the finger still holds the recording: the locked and paused cases have
    // returned above.
    if (_cancelArmed)
        return QStringLiteral("Отпустите — отмена");
    return QStringLiteral("Свайп вверх — зафиксировать");
}

// ---- The screen's hooks ----------------------------------------------------------------------------

void ComposerRecording::leaveForeground()
{
    if (_cameraReady)
        fire(_closeCameraReady());
    if (!_rec.isRecording())
        return;
    if (_recordingKind == QStringLiteral("circle") && _circleScreenOpen) {
        // The full-screen recorder's own pause: camera and microphone do not run on hidden.
        fire(_circle()->pause());
        return;
    }
    if (recLocked()) {
        // The call is a toggle, so without this test a recording already paused would start again
        // in the background.
        if (!recPaused())
            fire(_toggleRecPause());
    } else {
        // A recording held by the finger is discarded, since the release that would end it may not
        // arrive once the screen is hidden.
        fire(_endRecording(true));
    }
}

void ComposerRecording::callStarted()
{
    const RecordStage stage = _rec.stage();
    // Preparation counts too, as the recorder may be about to start. The text is set after the
    // cancel has been started, and the cancel does not clear it.
    if (stage == RecordStage::preparingAudio || stage == RecordStage::preparingVideo || isRecording(stage)) {
        fire(_cancelRecording());
        _setError(QStringLiteral("запись отменена: идёт звонок"));
    }
    if (_cameraReady) {
        fire(_closeCameraReady());
        _setError(QStringLiteral("камера закрыта: идёт звонок"));
    }
}

void ComposerRecording::dispose()
{
    // Both the screen and the destructor may call this; the second call does nothing.
    if (_disposed)
        return;
    _disposed = true;
    _pressTimer.reset();
    _recTicker.reset();
    // A review that was not sent has no further owner, so its file is removed.
    if (_reviewPath)
        removeQuietly(*std::exchange(_reviewPath, std::nullopt));
    // Recorders that were not used do not exist and are not created here.
    if (_voiceRecorder)
        fire(_voiceRecorder->dispose());
    if (_circleRecorder)
        _circleRecorder->closeCamera();
}

} // namespace tavo
