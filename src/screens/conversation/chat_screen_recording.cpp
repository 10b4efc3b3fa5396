// The conversation screen's side of recording: it owns the composer's recording controls
// (ComposerRecording) and gives them what they need of the screen: the error line and the
// permission banner, the outbox, the full-screen round-video recorder (pushed by the view), the
// list's scroll, and whether this machine can record. Leaving the foreground (the window hidden
// or minimised), a call and the screen's end reach the recording from here.

#include "screens/conversation/chat_screen.h"

#include "media/circle_recorder.h"
#include "screens/recording/composer_recording.h"
#include "session/session.h"

#include <QCoro/QCoroSignal>

#include <QMetaMethod>
#include <QQuickWindow>

namespace tavo {

namespace chat_screen_recording_local {

QString permissionName(std::optional<RecordPermission> permission)
{
    if (!permission)
        return QString();
    switch (*permission) {
    case RecordPermission::microphone:
        return QStringLiteral("microphone");
    case RecordPermission::camera:
        return QStringLiteral("camera");
    case RecordPermission::cameraAndMicrophone:
        break;
    }
    return QStringLiteral("cameraAndMicrophone");
}

} // namespace chat_screen_recording_local

void ChatScreenController::_makeRecording()
{
    ComposerRecording::Env env;
    env.supported = [this] { return _recordingSupported; };
    env.setError = [this](const std::optional<QString> &text) { setError(text.value_or(QString())); };
    env.setMissingPermission = [this](std::optional<RecordPermission> permission) {
        setMissingPermission(chat_screen_recording_local::permissionName(permission));
    };
    env.friendlyError = [](std::exception_ptr error) { return TavoSession::friendlyError(error); };
    env.enqueue = [this](ReviewSend row) -> QCoro::Task<void> {
        QPointer<TavoSession> session = _session;
        if (!session)
            throw std::runtime_error("no session");
        const QList<qint64> waveform(row.waveform.cbegin(), row.waveform.cend());
        co_await session->enqueuePendingMedia(_chatId, row.path, v1::MessageKind(row.kind), row.mime, row.name,
                                              row.width, row.height, row.durationMs, waveform);
    };
    env.openCircleScreen = [this](CircleRecorder *recorder) -> QCoro::Task<std::optional<QVariantMap>> {
        // Without a view to show it (a screen with no page) there is no recorder screen: no result.
        if (!isSignalConnected(QMetaMethod::fromSignal(&ChatScreenController::circleScreenRequested)))
            co_return std::nullopt;
        QPointer<ChatScreenController> self(this);
        auto answer = qCoro(this, &ChatScreenController::_circleScreenResult);
        Q_EMIT circleScreenRequested(recorder);
        const QVariant result = co_await std::move(answer);
        if (!self || !result.canConvert<QVariantMap>() || result.toMap().isEmpty())
            co_return std::nullopt;
        co_return result.toMap();
    };
    env.scrollDown = [this] { _scrollDown(); };
    env.recordMode = [this] { return _recordMode; };
    _recording = new ComposerRecording(std::move(env), this);
    connect(_recording, &ComposerRecording::changed, this, [this] {
        // A camera the views dropped is closed once this window has drawn a frame without it.
        if (_recording->hasCircle())
            _recording->_circle()->setWindow(qobject_cast<QQuickWindow *>(_window.data()));
        Q_EMIT recordingChanged();
        const bool uploading = _recording->uploading();
        if (uploading != _recordingUploading) {
            const bool before = this->uploading();
            _recordingUploading = uploading;
            if (before != this->uploading())
                Q_EMIT uploadingChanged();
        }
    });
}

void ChatScreenController::_askRecordingSupported()
{
    const bool supported = VoiceRecorder::isSupported();
    if (supported != _recordingSupported) {
        _recordingSupported = supported;
        Q_EMIT recordingSupportedChanged();
    }
}

QString ChatScreenController::recordingKind() const
{
    return _recording->recordingKind();
}

bool ChatScreenController::cameraReady() const
{
    return _recording->cameraReady();
}

bool ChatScreenController::reviewActive() const
{
    return _recording->reviewActive();
}

bool ChatScreenController::recLocked() const
{
    return _recording->recLocked();
}

bool ChatScreenController::uploading() const
{
    return _uploading || _recordingUploading;
}

void ChatScreenController::circleScreenClosed(const QVariant &result)
{
    Q_EMIT _circleScreenResult(result);
}

QCoro::Task<void> ChatScreenController::_closeCameraReady()
{
    if (_recording->cameraReady())
        co_await _recording->_closeCameraReady();
}

QCoro::Task<void> ChatScreenController::_cancelRecording()
{
    if (_recordingForCall())
        co_await _recording->_cancelRecording();
}

bool ChatScreenController::_windowHidden() const
{
    const auto *window = qobject_cast<const QWindow *>(_window.data());
    return window && (!window->isVisible() || window->visibility() == QWindow::Minimized
                      || window->visibility() == QWindow::Hidden);
}

void ChatScreenController::_onLeftForeground()
{
    _recording->leaveForeground();
}

} // namespace tavo
