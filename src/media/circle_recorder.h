#pragma once

// The round-video recorder, shared by the composer's camera pill, its recording controls and the
// full-screen recorder: it opens a camera (the first listed counts as the front lens) with or
// without sound, records one video at a time with pause and continue, keeps pauses out of the
// recorded time, switches lenses while no unpaused recording runs, takes photos and closes the
// camera. Camera faults become the recording errors (`_mapError`) and opening or starting faults
// are kept as "camera.exception" diagnostic events. A dropped camera is first taken away from the
// views (`controllerVersion`) and closed only after the next frame has been drawn.

#include "capture_source.h"

#include <QCoro/QCoroTask>

#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QQuickWindow;

namespace tavo {

class CameraCapture;
class CircleEncoder;

class CircleRecorder : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<qint64()>;
    static constexpr qint64 minimumBytes = 1024;

    explicit CircleRecorder(CaptureSources *sources = nullptr, Clock clock = {}, QObject *parent = nullptr);
    ~CircleRecorder() override;

    // The open camera, or null.
    CameraCapture *controller() const { return _controller.get(); }
    int controllerVersion() const { return _controllerVersion; }
    // Dropped cameras are closed after this window's next frame (none: at the next event loop).
    void setWindow(QQuickWindow *window);

    QCoro::Task<void> openCamera(bool front, bool muted);
    QCoro::Task<void> start(bool muted);
    QCoro::Task<void> startRecording();
    QCoro::Task<void> pause();
    QCoro::Task<void> resume();
    // Virtual so that a test's recorder can fail where this one answers nothing.
    virtual QCoro::Task<std::optional<QString>> stop();
    QCoro::Task<void> cancel();
    QCoro::Task<bool> flipCamera();
    QCoro::Task<std::optional<QString>> takePhoto();
    void closeCamera();

    qint64 elapsedMs() const;
    bool recording() const { return _startedAt.has_value(); }
    bool isPaused() const { return _pausedAt.has_value(); }
    bool muted() const { return _muted; }
    // Pictures that reached the current recording's encoder (0 when none runs).
    qint64 framesRecorded() const;
    const QList<CameraDevice> &cameras() const { return _cameras; }
    bool front() const { return _front; }

    // A camera error as a recording error: permission for the camera, the microphone or both;
    // RecordingUnsupported and other errors as they are.
    static std::exception_ptr _mapError(std::exception_ptr error);
    // `path` when it is at least 1024 bytes long; else the file is deleted and nothing answered.
    static std::optional<QString> _keepRecording(const QString &path);

Q_SIGNALS:
    void controllerVersionChanged();

private:
    std::unique_ptr<CameraCapture> _open(bool front);
    void _disposeController();
    void _dispose(std::unique_ptr<CameraCapture> camera);
    void _raiseVersion();
    qint64 _now() const { return _clock(); }
    CaptureSources &_src() const;

    CaptureSources *_sources;
    Clock _clock;
    std::unique_ptr<CameraCapture> _controller;
    std::unique_ptr<CircleEncoder> _encoder;
    int _controllerVersion = 0;
    std::optional<qint64> _startedAt;
    std::optional<qint64> _pausedAt;
    qint64 _pausedMs = 0;
    QList<CameraDevice> _cameras;
    bool _front = true;
    bool _muted = false;
    QPointer<QQuickWindow> _window;
};

} // namespace tavo
