#pragma once

// The voice recorder: one voice message at a time into "voice-<epoch ms>.m4a" of the capture
// folder, a level from 0 to 30 for every 80 ms amplitude event, pauses kept out of the recorded
// time (a monotonic clock, so a change of the wall clock cannot shorten a recording), and on stop
// a `VoiceRecording` with at most 48 bars. Recordings under 700 ms are dropped with their file.
// Also `pseudoWaveform`, the bars drawn for a voice message that came without any.

#include "capture_source.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tavo {

class VoiceCapture;

struct VoiceRecording {
    QString file;
    qint64 durationMs = 0;
    QList<int> waveform;
};

class VoiceRecorder : public QObject {
    Q_OBJECT

public:
    // Monotonic milliseconds.
    using Clock = std::function<qint64()>;
    static constexpr qint64 minimumMs = 700;
    static constexpr int maxBars = 48;

    // `sources` null: the process's (captureSources()); `clock` empty: a monotonic clock.
    explicit VoiceRecorder(CaptureSources *sources = nullptr, Clock clock = {}, QObject *parent = nullptr);
    ~VoiceRecorder() override;

    // Whether this machine records voice and round video: the elements exist. Found once per
    // process (the registry does not change while it runs); the first answer waits for it.
    static bool isSupported();
    // Starts finding that answer on a worker thread (loading GStreamer's registry takes tens of
    // milliseconds), so that a later isSupported() finds it ready. Once is enough.
    static void checkSupportAhead();

    // Throws RecordingPermissionDenied(microphone), RecordingUnsupported or the platform's error.
    QCoro::Task<void> start();
    qint64 elapsedMs() const;
    double currentLevel() const { return _levels.isEmpty() ? 0.0 : _levels.last(); }
    bool recording() const { return _startedAt.has_value(); }
    bool paused() const { return _pausedAt.has_value(); }
    QCoro::Task<void> pause();
    QCoro::Task<void> resume();
    QCoro::Task<std::optional<VoiceRecording>> stop();
    QCoro::Task<void> cancel();
    QCoro::Task<void> dispose();

    const QList<double> &levels() const { return _levels; }
    static double _levelOf(double dB);
    static QList<int> _resample(const QList<double> &levels);

Q_SIGNALS:
    void levelChanged();

private:
    void _ensureRecorder();
    void _onLevel(double dB);
    qint64 _now() const { return _clock(); }

    CaptureSources *_sources;
    Clock _clock;
    std::unique_ptr<VoiceCapture> _recorder;
    QMetaObject::Connection _amplitudeSub;
    std::optional<qint64> _startedAt;
    std::optional<qint64> _pausedAt;
    qint64 _pausedMs = 0;
    QList<double> _levels;
};

// 30 bars from 4 to 26, the same for the same seed.
QList<int> pseudoWaveform(const QString &seed);

// A monotonic clock in milliseconds, shared by the recorders.
qint64 monotonicMs();

// Deletes `path` when it exists; errors are ignored.
void removeQuietly(const QString &path);

} // namespace tavo
