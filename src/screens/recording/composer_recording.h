#pragma once

// The recording side of the conversation screen: the record button's press-and-hold gesture
// (hold to record, up to lock, left to cancel), the voice and round-video recorders, the 200 ms
// ticker with the one-minute limit of round videos, pause and continue of a locked recording,
// the hand-over of a round video to the full-screen recorder, the camera pill, and the review of
// what was recorded or photographed until it is sent, discarded or taken again. Every step goes
// through the screen's RecordStateMachine. The chat screen owns one and gives it what it needs
// of the screen (`Env`): whether it is still shown, its error line and permission banner, the
// outbox, the full-screen recorder, the list's scroll; timers and the clock are injectable.

#include "media/record_machine.h"
#include "media/recording_errors.h"
#include "media/voice_recorder.h"

#include <QCoro/QCoroTask>

#include <QObject>
#include <QPointF>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace tavo {

class CaptureSources;
class CircleRecorder;

// A running timer; destroying it stops it.
class RecTimer {
public:
    virtual ~RecTimer() = default;
};
using RecTimerFactory = std::function<std::unique_ptr<RecTimer>(int intervalMs, bool repeat, std::function<void()> fire)>;

// One reviewed file handed to the outbox.
struct ReviewSend {
    QString path;
    int kind = 0; // the wire's MessageKind
    QString mime;
    QString name;
    int width = 0;
    int height = 0;
    qint64 durationMs = 0;
    QList<int> waveform;
};

class ComposerRecording : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the chat screen")
    Q_PROPERTY(QString recordingKind READ recordingKind NOTIFY changed)
    Q_PROPERTY(QString stage READ stageName NOTIFY changed)
    Q_PROPERTY(int recSeconds READ recSeconds NOTIFY changed)
    Q_PROPERTY(double recLevel READ recLevel NOTIFY changed)
    Q_PROPERTY(bool cancelArmed READ cancelArmed NOTIFY changed)
    Q_PROPERTY(double lockDrag READ lockDrag NOTIFY changed)
    Q_PROPERTY(bool locked READ recLocked NOTIFY changed)
    Q_PROPERTY(bool paused READ recPaused NOTIFY changed)
    Q_PROPERTY(bool preparing READ preparing NOTIFY changed)
    Q_PROPERTY(bool limitReached READ limitReached NOTIFY changed)
    Q_PROPERTY(bool cameraReady READ cameraReady NOTIFY changed)
    Q_PROPERTY(bool cameraPhotoMode READ cameraPhotoMode WRITE setCameraPhotoMode NOTIFY changed)
    Q_PROPERTY(bool cameraMicMuted READ cameraMicMuted NOTIFY changed)
    Q_PROPERTY(bool reviewActive READ reviewActive NOTIFY changed)
    Q_PROPERTY(QString reviewKind READ reviewKind NOTIFY changed)
    Q_PROPERTY(QString reviewPath READ reviewPath NOTIFY changed)
    Q_PROPERTY(qint64 reviewDurationMs READ reviewDurationMs NOTIFY changed)
    Q_PROPERTY(bool uploading READ uploading NOTIFY changed)
    Q_PROPERTY(bool circleScreenOpen READ circleScreenOpen NOTIFY changed)
    Q_PROPERTY(QString hint READ hint NOTIFY changed)
    // The round-video recorder once made (null before), for the previews.
    Q_PROPERTY(QObject *circleRecorder READ circleRecorder NOTIFY changed)

public:
    static constexpr int holdMs = 190;
    static constexpr int tickMs = 200;
    static constexpr double lockDistance = 57;
    static constexpr qint64 circleLimitMs = 60000;

    struct Env {
        CaptureSources *sources = nullptr;        // null: the process's
        std::function<qint64()> clock;            // monotonic ms; empty: the real one
        RecTimerFactory timers;                   // empty: Qt timers
        std::function<bool()> supported;          // empty: VoiceRecorder::isSupported
        std::function<bool()> shown;              // the screen is still shown
        std::function<void(const std::optional<QString> &)> setError;
        std::function<void(std::optional<RecordPermission>)> setMissingPermission;
        std::function<QString(std::exception_ptr)> friendlyError; // empty: the error's own text
        std::function<QCoro::Task<void>(ReviewSend)> enqueue;
        // Shows the full-screen recorder over `recorder` and answers its result ({"path",
        // "durationMs"}) or nothing.
        std::function<QCoro::Task<std::optional<QVariantMap>>(CircleRecorder *recorder)> openCircleScreen;
        std::function<void()> scrollDown;
        std::function<QString()> recordMode; // "voice" or "circle"
    };

    explicit ComposerRecording(Env env, QObject *parent = nullptr);
    ~ComposerRecording() override;

    // The recorders, made on first use.
    VoiceRecorder *_voice();
    CircleRecorder *_circle();
    bool hasVoice() const { return bool(_voiceRecorder); }
    bool hasCircle() const { return bool(_circleRecorder); }
    const RecordStateMachine &machine() const { return _rec; }
    RecordStateMachine &_machine() { return _rec; }

    QString recordingKind() const { return _recordingKind.value_or(QString()); }
    QString stageName() const { return tavo::stageName(_rec.stage()); }
    int recSeconds() const { return _recSeconds; }
    double recLevel() const { return _recLevel; }
    bool cancelArmed() const { return _cancelArmed; }
    double lockDrag() const { return _lockDrag; }
    bool recLocked() const { return _rec.stage() == RecordStage::lockedRecording || _rec.stage() == RecordStage::paused; }
    bool recPaused() const { return _rec.stage() == RecordStage::paused; }
    bool preparing() const
    {
        return _rec.stage() == RecordStage::preparingAudio || _rec.stage() == RecordStage::preparingVideo;
    }
    bool limitReached() const { return _limitReached; }
    bool cameraReady() const { return _cameraReady; }
    bool cameraPhotoMode() const { return _cameraPhotoMode; }
    void setCameraPhotoMode(bool photo);
    bool cameraMicMuted() const { return _cameraMicMuted; }
    bool reviewActive() const { return _rec.stage() == RecordStage::review && _reviewPath.has_value(); }
    QString reviewKind() const { return _reviewKind; }
    QString reviewPath() const { return _reviewPath.value_or(QString()); }
    qint64 reviewDurationMs() const { return _reviewDurationMs; }
    const std::optional<VoiceRecording> &reviewRecording() const { return _reviewRecording; }
    bool uploading() const { return _uploading; }
    bool pointerDown() const { return _pointerDown; }
    bool lockPending() const { return _lockPending; }
    bool circleScreenOpen() const { return _circleScreenOpen; }
    QObject *circleRecorder();

    // The record button's raw pointer: down at `position`, moved by `offset` from where it went
    // down on a screen `width` wide, up, taken away.
    Q_INVOKABLE void _onRecPointerDown(QPointF position);
    Q_INVOKABLE void _onRecPointerMove(QPointF offset, double width);
    Q_INVOKABLE void _onRecPointerUp();
    Q_INVOKABLE void _onRecPointerCancel();
    QCoro::Task<void> _beginRecording(int generation, bool handsFree = false);
    Q_INVOKABLE void _lockRecording();
    QCoro::Task<void> _toggleRecPause();
    QCoro::Task<void> _pauseForLimit();
    void _startRecTicker();
    QCoro::Task<void> _endRecording(bool cancel);
    QCoro::Task<void> _cancelRecording();
    QCoro::Task<void> _openCircleFullScreen();

    // The camera pill.
    QCoro::Task<void> _openCameraReady(bool photo = false);
    QCoro::Task<void> _closeCameraReady();
    QCoro::Task<void> _takePhoto();
    void _startRecordingFromCamera();
    QCoro::Task<void> _toggleCameraMic();
    QCoro::Task<void> _flipCamera();

    // The review bar.
    QCoro::Task<void> _sendReview();
    QCoro::Task<void> _discardReview();
    QCoro::Task<void> _retakeReview();

    // QML's entries to the tasks above (each runs detached).
    Q_INVOKABLE void toggleRecPause();
    Q_INVOKABLE void endRecording(bool cancel);
    Q_INVOKABLE void cancelRecording();
    Q_INVOKABLE void openCameraReady(bool photo);
    Q_INVOKABLE void closeCameraReady();
    Q_INVOKABLE void takePhoto();
    Q_INVOKABLE void startRecordingFromCamera() { _startRecordingFromCamera(); }
    Q_INVOKABLE void toggleCameraMic();
    Q_INVOKABLE void flipCamera();
    Q_INVOKABLE void sendReview();
    Q_INVOKABLE void discardReview();
    Q_INVOKABLE void retakeReview();
    // The pill's hint.
    QString hint() const;

    // The program left the foreground (its window hidden or minimised): the camera pill closes, a
    // held recording is cancelled and a locked one paused; a round video recorded full-screen is
    // paused as that screen's pause does.
    void leaveForeground();
    // A call started or runs: preparation and recording are cancelled, the camera pill closed.
    void callStarted();
    // The screen goes: timers stop, a file under review is deleted, the recorders are released.
    void dispose();

    // The review's outbox row for a kind ("voice", "photo", else a round video).
    static ReviewSend reviewRow(const QString &kind, const QString &path, qint64 durationMs, const QList<int> &waveform);

Q_SIGNALS:
    void changed();

private:
    bool _shown() const { return !_disposed && (!_env.shown || _env.shown()); }
    void _setError(const std::optional<QString> &text);
    void _setPermission(std::optional<RecordPermission> permission);
    QString _friendly(std::exception_ptr error) const;
    std::unique_ptr<RecTimer> _timer(int ms, bool repeat, std::function<void()> fire);
    void _tick();
    // Every end of a recording: the pill's fields go back.
    void _clearRecording();
    // A recording that failed: through failed to idle, its pill gone, `text` on the error line.
    void _failRecording(const QString &text);
    void _enterReview(const QString &kind, const QString &path, qint64 durationMs, std::optional<VoiceRecording> recording);
    void _rebuild() { Q_EMIT changed(); }

    Env _env;
    RecordStateMachine _rec;
    std::unique_ptr<VoiceRecorder> _voiceRecorder;
    std::unique_ptr<CircleRecorder> _circleRecorder;
    std::unique_ptr<RecTimer> _recTicker;
    std::unique_ptr<RecTimer> _pressTimer;
    std::optional<int> _pressGeneration;
    std::optional<QString> _recordingKind;
    int _recSeconds = 0;
    bool _cancelArmed = false;
    bool _pointerDown = false;
    QPointF _pressOrigin;
    bool _lockPending = false;
    bool _circleScreenOpen = false;
    double _recLevel = 0;
    bool _limitReached = false;
    std::optional<QString> _reviewPath;
    qint64 _reviewDurationMs = 0;
    QString _reviewKind = QStringLiteral("circle");
    std::optional<VoiceRecording> _reviewRecording;
    bool _cameraReady = false;
    bool _cameraPhotoMode = false;
    bool _cameraMicMuted = false;
    double _lockDrag = 0;
    bool _uploading = false;
    bool _disposed = false;
};

} // namespace tavo
