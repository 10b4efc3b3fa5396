// The conversation's side of calls: the call buttons start a call of this chat, and the listener
// on the call engine frees the camera and the microphone for a call that starts or runs anywhere.
// The call itself, its page and its banner belong to the calls family.

#include "screens/conversation/chat_screen.h"

#include "calls/call_service.h"
#include "media/record_machine.h"
#include "screens/recording/composer_recording.h"
#include "contracts/calls.pb.h"
#include "session/session.h"

#include <QPointer>

namespace tavo {

namespace chat_screen_calls {

void fire(QCoro::Task<void> task) { Q_UNUSED(task); }

// Runs one stop (the camera's or the recording's) and then, while the screen is there, leaves
// its line.
QCoro::Task<void> stopThenSay(QPointer<ChatScreenController> self, QCoro::Task<void> stop, QString line)
{
    try {
        co_await std::move(stop);
    } catch (...) {
        // The stops swallow their own failures; the line is left all the same.
    }
    if (self)
        self->setError(line);
}

} // namespace chat_screen_calls

void ChatScreenController::_connectCalls()
{
    if (auto *engine = _session ? dynamic_cast<CallService *>(&_session->calls()) : nullptr)
        connect(engine, &CallService::changed, this, &ChatScreenController::_onCallStateChanged);
}

void ChatScreenController::startCall(bool video)
{
    chat_screen_calls::fire(_startCall(video ? v1::CALL_TYPE_VIDEO : v1::CALL_TYPE_AUDIO));
}

QCoro::Task<void> ChatScreenController::_startCall(v1::CallType type)
{
    QPointer<ChatScreenController> self(this);
    QPointer<TavoSession> session(_session);
    if (!session)
        co_return;
    try {
        co_await session->calls().startCall(_chatId, type);
    } catch (const std::exception &error) {
        if (self)
            Q_EMIT self->callStartFailed(TavoSession::friendlyError(error));
    }
}

void ChatScreenController::_onCallStateChanged()
{
    if (!_session || !_session->calls().callUnderWay())
        return;
    QPointer<ChatScreenController> self(this);
    if (_recording->cameraReady())
        chat_screen_calls::fire(
            chat_screen_calls::stopThenSay(self, _closeCameraForCall(), QStringLiteral("камера закрыта: идёт звонок")));
    if (_recordingForCall())
        chat_screen_calls::fire(chat_screen_calls::stopThenSay(self, _cancelRecordingForCall(),
                                                               QStringLiteral("запись отменена: идёт звонок")));
}

QCoro::Task<void> ChatScreenController::_closeCameraForCall() { co_await _closeCameraReady(); }

QCoro::Task<void> ChatScreenController::_cancelRecordingForCall() { co_await _cancelRecording(); }

bool ChatScreenController::_recordingForCall() const
{
    const RecordStage stage = _recording->machine().stage();
    return stage == RecordStage::preparingAudio || stage == RecordStage::preparingVideo || isRecording(stage);
}

} // namespace tavo
