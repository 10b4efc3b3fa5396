#pragma once

// What the session uses of the call engine. The engine itself lives with the call screens; until
// it is made, the session runs with an engine that never has a call.

#include "contracts/envelope.pb.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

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

    // Idle and ended count as no call under way.
    bool callUnderWay() const { return phase() != CallPhase::idle && phase() != CallPhase::ended; }

    // Makes the engine of each new session; by default one that never has a call.
    using Factory = std::function<std::unique_ptr<CallEngine>()>;
    static void setFactory(Factory factory);
    static std::unique_ptr<CallEngine> create();
};

} // namespace tavo
