#pragma once

// The GStreamer pipelines of recording, in small classes that live on the UI thread:
// - `MediaPipeline` owns one pipeline and brings its bus messages (levels, end of stream,
//   errors) to the UI thread as signals;
// - `VoiceCapture`: microphone → 44100 Hz mono → level every 80 ms → AAC-LC 64 kbit/s → m4a;
// - `CameraCapture`: one open camera at the size nearest 640 × 480, split by a tee into a preview
//   (the newest frame, shown in a QVideoSink, kept for photos) and a recording branch;
// - `CircleEncoder`: the pictures of a `CameraCapture` (cropped square, 480 × 480, H.264 about
//   1 Mbit/s) and the microphone unless muted (AAC) into an mp4.
// A live pipeline paused as a whole keeps the pause out of its file, so pausing a recording is
// pausing its pipeline (a round video's encoder instead drops what comes while paused and moves
// later timestamps back). Stopping sends end-of-stream and waits for it, 5 s at most.

#include "capture_source.h"

#include <QCoro/QCoroTask>

#include <QImage>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>

typedef struct _GstElement GstElement;
typedef struct _GstMessage GstMessage;
typedef struct _GstSample GstSample;
class QVideoSink;

namespace tavo {

// The error a recorder throws for a pipeline's error message: a missing element or plugin is
// RecordingUnsupported; a refused video device "CameraAccessDenied", a vanished one
// "CameraNotFound"; a sound source without a server "AudioAccessDenied"; else the element's
// message as a CameraError with `fallbackCode`.
std::exception_ptr gstFault(GstMessage *error, const QString &fallbackCode);

class MediaPipeline : public QObject {
    Q_OBJECT

public:
    // Takes ownership of `pipeline` (floating or not).
    explicit MediaPipeline(GstElement *pipeline, QObject *parent = nullptr);
    ~MediaPipeline() override;

    GstElement *element() const { return _pipeline; }
    GstElement *child(const char *name) const;

    // Starts the pipeline; a failure to open its devices throws the bus's error (gstFault) or a
    // CameraError with `fallbackCode`.
    void setPlaying(const QString &fallbackCode);
    void setPaused();
    // Sends end-of-stream and waits for it to reach the sinks, at most `limit`; answers whether it
    // did. The pipeline is stopped afterwards either way.
    QCoro::Task<bool> finish(std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
    void stop();

Q_SIGNALS:
    void levelReported(double dBFS);
    void endOfStream();
    void failed(const QString &code, const QString &text);

private:
    void _onMessage(GstMessage *message);

    GstElement *_pipeline = nullptr;
    std::shared_ptr<std::atomic<bool>> _alive;
};

class VoiceCapture : public QObject {
    Q_OBJECT

public:
    explicit VoiceCapture(CaptureSources &sources, QObject *parent = nullptr);
    ~VoiceCapture() override;

    // Records to `path` (throws RecordingUnsupported, CameraError("AudioAccessDenied"), ...).
    void start(const QString &path);
    void pause();
    void resume();
    // Ends the file; answers its path, or nothing when the end did not come in time.
    QCoro::Task<QString> stop();
    // Drops the pipeline at once; the file stays as far as it came (the caller deletes it).
    void cancel();
    bool running() const { return bool(_pipeline); }
    const QString &path() const { return _path; }

Q_SIGNALS:
    // Every 80 ms: the loudest channel's peak in dBFS.
    void level(double dBFS);
    void failed(const QString &code, const QString &text);

private:
    CaptureSources &_sources;
    std::unique_ptr<MediaPipeline> _pipeline;
    QString _path;
};

class CircleEncoder;

class CameraCapture : public QObject {
    Q_OBJECT

public:
    static constexpr QSize preferredSize{640, 480};

    CameraCapture(CaptureSources &sources, CameraDevice camera, QObject *parent = nullptr);
    ~CameraCapture() override;

    // Opens the camera and waits until it runs; throws CameraError or RecordingUnsupported.
    void open();
    const CameraDevice &camera() const { return _camera; }
    // The size pictures come in; empty until the first one.
    QSize frameSize() const;
    // Whether a picture has arrived since opening.
    bool hasFrame() const;
    // The newest picture, a copy of its own (null before the first).
    QImage latestImage() const;
    // The newest picture without a copy: the image reads the camera's buffer, which stays held as
    // long as the image or a copy of it lives (null before the first). For drawing it at once.
    QImage latestView() const;
    // Shows the pictures in `sink` too (null: nowhere). Each picture is copied into its frame on
    // the camera's streaming thread, and only while a sink is set.
    void setDisplaySink(QVideoSink *sink);
    // Pictures of the recording branch go to `encoder` (null: dropped).
    void setEncoder(CircleEncoder *encoder);
    qint64 framesShown() const { return _framesShown; }

Q_SIGNALS:
    // A new picture reached the preview (at most one signal waits in the queue).
    void frameArrived();
    void failed(const QString &code, const QString &text);

private:
    struct Shared;
    void _deliverPreview();

    CaptureSources &_sources;
    CameraDevice _camera;
    std::unique_ptr<MediaPipeline> _pipeline;
    std::shared_ptr<Shared> _shared;
    QPointer<QVideoSink> _display;
    qint64 _framesShown = 0;
};

class CircleEncoder : public QObject {
    Q_OBJECT

public:
    static constexpr int side = 480;
    static constexpr int videoBitRate = 1000000;

    CircleEncoder(CaptureSources &sources, bool muted, QObject *parent = nullptr);
    ~CircleEncoder() override;

    // Starts the file at `path`; pictures come from a camera's recording branch.
    void start(const QString &path);
    void pause();
    void resume();
    bool paused() const
    {
        QMutexLocker locked(&_lock);
        return _paused;
    }
    QCoro::Task<QString> stop();
    void cancel();
    // Pictures that reached the encoder since the start.
    qint64 framesIn() const { return _framesIn->load(); }

    // From the camera's streaming thread: one picture for the file (dropped while paused).
    void pushSample(GstSample *sample);

Q_SIGNALS:
    void failed(const QString &code, const QString &text);
    // The first picture reached the encoder (posted to the UI thread).
    void firstFrame();

private:
    CaptureSources &_sources;
    bool _muted;
    std::unique_ptr<MediaPipeline> _pipeline;
    GstElement *_appsrc = nullptr;
    quint64 _runningNs() const;

    mutable QMutex _lock;
    bool _paused = false;
    quint64 _pausedNs = 0;
    quint64 _pauseStartedNs = 0;
    std::atomic<bool> _accepting{false};
    std::shared_ptr<std::atomic<qint64>> _framesIn;
    std::shared_ptr<std::atomic<bool>> _alive;
    QString _path;
};

// A JPEG of `image` at `path`; false when it cannot be written.
bool writeJpeg(const QImage &image, const QString &path);

} // namespace tavo
