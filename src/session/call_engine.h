#pragma once

// What the session and the application frame use of the call engine. The engine itself
// (`CallService`) lives in calls/ and is made through `setFactory`; without one the session runs
// with an engine that never has a call and refuses to start one.

#include "contracts/envelope.pb.h"
#include "media/recording_errors.h"
#include "protocol/errors.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace tavo {

class TavoConnection;
class TavoSession;

enum class CallPhase { idle, outgoing, incoming, active, ended };

class CallEngine {
public:
    virtual ~CallEngine() = default;

    // Set once by the session that owns the engine, right after construction.
    virtual void setSession(TavoSession *session) = 0;
    // A pushed call event; returns without waiting and never fails.
    virtual void handlePush(const tavo::v1::Envelope &envelope) = 0;
    // Called after every connect; the session does not wait for it.
    virtual void onSignalingRestored(TavoConnection *connection) = 0;
    // Stops any ringing, tells the server (without waiting) and ends the call locally.
    virtual QCoro::Task<void> hangUp() = 0;
    virtual CallPhase phase() const = 0;

    // The current call's id; none without a call.
    virtual std::optional<qint64> callId() const { return std::nullopt; }
    // What the application frame tells the native shell about a running call.
    virtual bool isVideo() const { return false; }
    virtual QString peerName() const { return QStringLiteral("…"); }
    // A screen share runs or is being started.
    virtual bool screenShareActive() const { return false; }
    // Answers the ringing incoming call; a failure on the way hangs the call up. Never throws.
    virtual QCoro::Task<void> accept() { co_return; }
    // Starts a call in the chat (a group chat makes a group call). Refuses with the state error
    // "уже на звонке" while a call is under way and with "Сервис временно недоступен, попробуйте
    // позже" when the session is not online. An engine without calls then fails with
    // PlatformUnsupportedError.
    virtual QCoro::Task<void> startCall(qint64 chatId, tavo::v1::CallType type);

    // Idle and ended count as no call under way.
    bool callUnderWay() const { return phase() != CallPhase::idle && phase() != CallPhase::ended; }

    // Makes the engine of each new session; by default one that never has a call.
    using Factory = std::function<std::unique_ptr<CallEngine>()>;
    static void setFactory(Factory factory);
    static std::unique_ptr<CallEngine> create();
};

} // namespace tavo
