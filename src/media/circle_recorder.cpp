// The round-video recorder over the camera and encoder pipelines (capture.h); see
// circle_recorder.h.

#include "circle_recorder.h"

#include "capture.h"
#include "diag/diag_events.h"
#include "protocol/error_text.h"
#include "recording_errors.h"
#include "voice_recorder.h"

#include <QFileInfo>
#include <QQuickWindow>
#include <QTimer>

#include <QCoro/QCoroSignal>

namespace tavo {

namespace {

// The camera error's code, or `fallback` for any other error.
QString codeOf(std::exception_ptr error, const QString &fallback)
{
    // Rethrowing is how the type of an exception_ptr is found. The empty catch-all lets any other
    // error fall through to `fallback`.
    try {
        std::rethrow_exception(error);
    } catch (const CameraError &e) {
        return e.code();
    } catch (...) {
    }
    return fallback;
}

} // namespace

// A null `sources` is kept as null and looked up at each use (`_src`), so a later
// setCaptureSources still takes effect. An empty clock is replaced by monotonicMs, so `_now()` can
// call it unchecked.
CircleRecorder::CircleRecorder(CaptureSources *sources, Clock clock, QObject *parent)
    : QObject(parent), _sources(sources), _clock(clock ? std::move(clock) : Clock(monotonicMs))
{
}

CircleRecorder::~CircleRecorder()
{
    // The camera holds a plain pointer to the encoder, so it is detached before the encoder is
    // freed.
    if (_controller)
        _controller->setEncoder(nullptr);
    _encoder.reset();
    _controller.reset();
}

void CircleRecorder::setWindow(QQuickWindow *window)
{
    _window = window;
}

CaptureSources &CircleRecorder::_src() const
{
    return _sources ? *_sources : captureSources();
}

// "AudioAccessDenied" becomes a refusal for the microphone and "CameraNotFound" one for the
// camera; a code in neither list names both. Comparison is case-sensitive, hence the two spellings
// of the not-found code.
std::exception_ptr CircleRecorder::_mapError(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CameraError &e) {
        static const QStringList camera{"CameraAccessDenied", "CameraAccessDeniedWithoutPrompt", "CameraAccessRestricted",
                                        "cameraNotFound", "CameraNotFound"};
        static const QStringList audio{"AudioAccessDenied", "AudioAccessDeniedWithoutPrompt", "AudioAccessRestricted"};
        if (camera.contains(e.code()))
            return std::make_exception_ptr(RecordingPermissionDenied(RecordPermission::camera));
        if (audio.contains(e.code()))
            return std::make_exception_ptr(RecordingPermissionDenied(RecordPermission::microphone));
        return std::make_exception_ptr(RecordingPermissionDenied(RecordPermission::cameraAndMicrophone));
    } catch (...) {
    }
    return error;
}

std::optional<QString> CircleRecorder::_keepRecording(const QString &path)
{
    const QFileInfo file(path);
    // 1024 bytes are kept, 1023 are not. A file that doesn't exist takes the same path as one that
    // is too short.
    if (file.exists() && file.size() >= minimumBytes)
        return path;
    removeQuietly(path);
    return std::nullopt;
}

// Call it after `_controller` has changed: listeners read controller() again on the signal and
// must find the new camera or null.
void CircleRecorder::_raiseVersion()
{
    ++_controllerVersion;
    Q_EMIT controllerVersionChanged();
}

std::unique_ptr<CameraCapture> CircleRecorder::_open(bool front)
{
    QList<CameraDevice> cameras;
    try {
        cameras = _src().cameras();
    } catch (...) {
        std::rethrow_exception(_mapError(std::current_exception()));
    }
    if (cameras.isEmpty())
        throw RecordingPermissionDenied(RecordPermission::camera);
    // Stored before the camera is opened, so flipCamera picks from the same list this choice was
    // made from.
    _cameras = cameras;
    // Linux tells no lens direction: the first camera is the front lens, the others face back.
    const CameraDevice chosen = front || cameras.size() < 2 ? cameras.first() : cameras.at(1);
    auto camera = std::make_unique<CameraCapture>(_src(), chosen);
    try {
        camera->open();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        DiagEvents::record(QStringLiteral("camera.exception"), codeOf(error, QStringLiteral("init_failed")),
                           errorTextOf(error).value_or(QString()));
        // The failed camera is destroyed at once, without `_dispose`: it was never published
        // through controller(), so no view can be drawing it.
        camera.reset();
        std::rethrow_exception(_mapError(error));
    }
    return camera;
}

QCoro::Task<void> CircleRecorder::openCamera(bool front, bool muted)
{
    // A camera that is already open stays as it is, lens and `_muted` included; the arguments are
    // then ignored.
    if (_controller)
        co_return;
    _front = front;
    _controller = _open(front);
    _muted = muted;
    _raiseVersion();
}

QCoro::Task<void> CircleRecorder::start(bool muted)
{
    if (_startedAt)
        co_return;
    // Does nothing when a camera is open, so a recording begun from a preview keeps that preview's
    // lens and sound setting.
    co_await openCamera(true, muted);
    co_await startRecording();
}

QCoro::Task<void> CircleRecorder::startRecording()
{
    if (!_controller || _startedAt)
        co_return;
    try {
        auto encoder = std::make_unique<CircleEncoder>(_src(), _muted);
        encoder->start(capturePath(QStringLiteral("circle-"), QStringLiteral(".mp4")));
        // The encoder is stored and joined to the camera after its start has succeeded, so
        // pictures don't reach one that isn't running.
        _encoder = std::move(encoder);
        _controller->setEncoder(_encoder.get());
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        DiagEvents::record(QStringLiteral("camera.exception"), codeOf(error, QStringLiteral("exception")),
                           errorTextOf(error).value_or(QString()));
        _encoder.reset();
        // A failed start closes the camera too; the caller has to open it again before another
        // attempt.
        _disposeController();
        std::rethrow_exception(_mapError(error));
    }
    _pausedMs = 0;
    _pausedAt.reset();
    // Set last, because `_startedAt` is what marks a recording as running for the other methods.
    // The pause fields are cleared first so that elapsedMs starts from 0.
    _startedAt = _now();
}

QCoro::Task<void> CircleRecorder::pause()
{
    if (!_controller || !_startedAt || _pausedAt || !_encoder)
        co_return;
    try {
        _encoder->pause();
    } catch (const std::exception &) {
        // `_pausedAt` is still unset here, so when the encoder refuses, the recording counts as
        // running and its time goes on.
        co_return;
    }
    _pausedAt = _now();
}

QCoro::Task<void> CircleRecorder::resume()
{
    if (!_controller || !_pausedAt || !_encoder)
        co_return;
    try {
        _encoder->resume();
    } catch (const std::exception &) {
        co_return;
    }
    // The finished pause is added to the sum once the encoder runs again. If its resume throws,
    // the recording stays paused and this span keeps growing.
    _pausedMs += _now() - *_pausedAt;
    _pausedAt.reset();
}

qint64 CircleRecorder::framesRecorded() const
{
    return _encoder ? _encoder->framesIn() : 0;
}

qint64 CircleRecorder::elapsedMs() const
{
    if (!_startedAt)
        return 0;
    // During a pause the time stands still at `_pausedAt`. Started at 1000 and paused at 4000, it
    // gives 3000; resumed at 6000, `_pausedMs` is 2000, and at 9000 it gives 9000 - 1000 - 2000 =
    // 6000.
    return _pausedAt.value_or(_now()) - *_startedAt - _pausedMs;
}

QCoro::Task<std::optional<QString>> CircleRecorder::stop()
{
    if (!_controller || !_startedAt || !_encoder) {
        // Calling stop with no recording still closes an open camera.
        _disposeController();
        co_return std::nullopt;
    }
    const bool wasPaused = _pausedAt.has_value();
    // The recording state is cleared and the encoder moved into this coroutine before the wait
    // below. Meanwhile recording() is false, and a cancel() finds no encoder to discard.
    _startedAt.reset();
    _pausedAt.reset();
    _pausedMs = 0;
    std::unique_ptr<CircleEncoder> encoder = std::move(_encoder);
    // A paused encoder is set going again before it is asked to finish. A failure here is ignored,
    // and the stop is still tried.
    if (wasPaused) {
        try {
            encoder->resume();
        } catch (const std::exception &) {
        }
    }
    _controller->setEncoder(nullptr);
    // The recorder may be destroyed while the encoder finishes. The encoder lives in the
    // coroutine's frame, so it outlasts that, but no member may be touched until `self` has been
    // checked.
    QPointer<CircleRecorder> self(this);
    QString path;
    try {
        path = co_await encoder->stop();
    } catch (const std::exception &) {
        path.clear();
    }
    encoder.reset();
    if (!self)
        co_return std::nullopt;
    _disposeController();
    if (path.isEmpty())
        co_return std::nullopt;
    co_return _keepRecording(path);
}

QCoro::Task<void> CircleRecorder::cancel()
{
    if (!_controller)
        co_return;
    _startedAt.reset();
    _pausedAt.reset();
    _pausedMs = 0;
    if (_encoder) {
        _controller->setEncoder(nullptr);
        _encoder->cancel();
        _encoder.reset();
    }
    _disposeController();
}

QCoro::Task<bool> CircleRecorder::flipCamera()
{
    // A lens switch needs two cameras and either no recording or a paused one. It alternates
    // between the first two entries; a third is never chosen.
    if (!_controller || _cameras.size() < 2 || (_startedAt && !_pausedAt))
        co_return false;
    const CameraDevice wanted = _front ? _cameras.at(1) : _cameras.first();
    auto camera = std::make_unique<CameraCapture>(_src(), wanted);
    try {
        // The new camera is opened while the old one is still in place, so a failure leaves the
        // current picture and recording untouched.
        camera->open();
    } catch (const std::exception &) {
        co_return false;
    }
    // The same encoder passes from the old camera to the new one, so a paused recording continues
    // in the same file. With no recording the pointer is null.
    _controller->setEncoder(nullptr);
    camera->setEncoder(_encoder.get());
    std::unique_ptr<CameraCapture> old = std::exchange(_controller, std::move(camera));
    _front = !_front;
    _raiseVersion();
    _dispose(std::move(old));
    co_return true;
}

QCoro::Task<std::optional<QString>> CircleRecorder::takePhoto()
{
    if (!_controller || _startedAt)
        co_return std::nullopt;
    // The camera can be closed or flipped during the wait, so it is held weakly and checked again
    // before use.
    QPointer<CameraCapture> camera(_controller.get());
    if (!camera->hasFrame()) {
        co_await qCoro(camera.data(), &CameraCapture::frameArrived, std::chrono::milliseconds(3000));
        if (!camera)
            co_return std::nullopt;
    }
    const QString path = capturePath(QStringLiteral("photo-"), QStringLiteral(".jpg"));
    if (!writeJpeg(camera->latestImage(), path))
        co_return std::nullopt;
    co_return path;
}

void CircleRecorder::closeCamera()
{
    // Does cancel's work without a coroutine, for callers that can't await, and drops an encoder
    // even if no camera is left.
    _startedAt.reset();
    _pausedAt.reset();
    _pausedMs = 0;
    if (_encoder) {
        if (_controller)
            _controller->setEncoder(nullptr);
        _encoder->cancel();
        _encoder.reset();
    }
    _disposeController();
}

void CircleRecorder::_disposeController()
{
    if (!_controller)
        return;
    std::unique_ptr<CameraCapture> old = std::move(_controller);
    // Detached before the signal and the delayed deletion, since the camera outlives this call
    // while its encoder may not.
    old->setEncoder(nullptr);
    _raiseVersion();
    _dispose(std::move(old));
}

void CircleRecorder::_dispose(std::unique_ptr<CameraCapture> camera)
{
    // Ownership leaves the unique_ptr here; from now on deleteLater is what frees the camera.
    CameraCapture *raw = camera.release();
    if (_window) {
        // No view may draw a closed camera: close it once the next frame is on screen.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(_window, &QQuickWindow::frameSwapped, raw, [raw, connection] {
            // The handler disconnects itself, so later frames don't run it again. The connection
            // is shared because the lambda is created before connect returns it. With `raw` as
            // context it runs in the camera's thread, even when the frame is swapped on a render
            // thread.
            QObject::disconnect(*connection);
            raw->deleteLater();
        });
        // An idle window draws nothing, so a frame is requested; otherwise the signal might not
        // come.
        _window->update();
    } else {
        raw->deleteLater();
    }
}

} // namespace tavo
